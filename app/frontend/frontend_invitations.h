// app/frontend/frontend_invitations.h: the front end's share of session
// invitations. The front end keeps the user's invitation lists through an
// invitation manager that follows the service's events (mode 2) on a
// service channel of its own: without it, the invitations this user makes
// never enter the created list, and the backend could redeem no token.
// The channel belongs to the control thread of the front end's pool.
#pragma once

#include <memory>

#include "app/roles/service_channel.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string.h"

namespace base {
class config_store_t;
class thread_pool_t;
}  // namespace base
namespace ipc {
class ipc_channel_t;
}
namespace ui {
class gui_executor_t;
}

namespace app {

class invitation_manager_t;

class frontend_invitations_t {
public:
    // All borrowed for the object's life; `pool` must run. The observers
    // hear from `gui` (null: on the channel's worker).
    frontend_invitations_t(base::config_store_t& store, ui::gui_executor_t* gui,
                           base::thread_pool_t& pool);
    frontend_invitations_t(const frontend_invitations_t&) = delete;
    frontend_invitations_t& operator=(const frontend_invitations_t&) = delete;
    // stop(), then the manager, then the channel.
    ~frontend_invitations_t();

    // Opens the channel from `own` to `service` in the namespace named
    // `prefix` and greets the service in `language`; the manager listens and sends
    // on it from here on. False, logged, when no channel stands (the
    // manager then keeps only the lists).
    bool start(const base::string_t& prefix, const base::process_handle_t& own,
               const base::process_handle_t& service, const base::string_t& language);
    // The manager lets go of the channel, then the channel closes.
    void stop();

    invitation_manager_t& manager() { return *manager_; }
    bool connected() const { return connected_; }

private:
    base::logger_t logger_{"frontend_invitations"};
    base::thread_pool_t& pool_;
    // The service's greeting on this channel; outlives it.
    service_greeting_t greeting_{"invitations_channel"};
    std::unique_ptr<ipc::ipc_channel_t> channel_;
    std::unique_ptr<invitation_manager_t> manager_;
    bool connected_ = false;
};

}  // namespace app
