#include "app/invitations.h"

#include "base/log/log.h"
#include "collab/invitation_list.h"

namespace app {

uint32_t invitation_checker_t::check(uint32_t client_id, const base::shared_buffer_t& token) {
    // Read afresh: the front end may have added the invitation a moment ago.
    collab::invitation_list_t created(&store_, collab::created_list_key);
    created.load();
    const bool used = created.redeem(token, client_id);
    base::logger_t("invitations")
        .info("invitation token of client %u %s", client_id, used ? "used up" : "declined");
    return used ? 1 : 0;
}

}  // namespace app
