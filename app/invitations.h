// app/invitations.h: the invitation check of the backend role. The backend
// keeps no invitation lists of its own: it reads the created list that the
// front end of the same user keeps in user.conf and uses up the invitation
// a connecting client presents the token of.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "session/backend/backend_app.h"

namespace base {
class config_store_t;
}

namespace app {

class invitation_checker_t final : public session::invitation_service_t {
public:
    explicit invitation_checker_t(base::config_store_t& store) : store_(store) {}
    // 1 when a valid created invitation with `token` for `client_id` was
    // found and removed from the list; 0 otherwise, the list unchanged.
    uint32_t check(uint32_t client_id, const base::shared_buffer_t& token) override;

private:
    base::config_store_t& store_;
};

}  // namespace app
