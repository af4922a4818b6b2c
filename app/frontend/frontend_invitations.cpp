// app/frontend/frontend_invitations.cpp
#include "app/frontend/frontend_invitations.h"

#include "app/frontend/invitations.h"
#include "app/roles/service_channel.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ui/executor.h"

namespace app {

frontend_invitations_t::frontend_invitations_t(base::config_store_t& store, ui::gui_executor_t* gui,
                                               base::thread_pool_t& pool)
    : pool_(pool),
      greeting_("invitations_channel", &store),
      channel_(std::make_unique<ipc::ipc_channel_t>(pool)),
      manager_(
          std::make_unique<invitation_manager_t>(invitation_manager_t::mode_events, store, gui)) {}

frontend_invitations_t::~frontend_invitations_t() {
    stop();
    // The manager keeps the channel as its sink until it ends.
    manager_.reset();
    channel_.reset();
}

bool frontend_invitations_t::start(const base::string_t& prefix, const base::process_handle_t& own,
                                   const base::process_handle_t& service,
                                   const base::string_t& language) {
    if (connected_)
        return true;
    if (service.pid <= 0) {
        logger_.warning("no service: invitations are not followed");
        return false;
    }
    // The manager's handlers go in before the channel starts.
    manager_->attach(*channel_, *channel_);
    greeting_.subscribe(*channel_);
    connected_ = open_service_channel(pool_, *channel_, prefix, own, service, language);
    if (!connected_) {
        logger_.warning("no channel to the service (pid %d): invitations are not followed",
                        int(service.pid));
        manager_->detach();
        return false;
    }
    logger_.info("following invitations on the service's channel");
    return true;
}

void frontend_invitations_t::stop() {
    if (!connected_)
        return;
    manager_->detach();
    stop_service_channel(pool_, *channel_);
    connected_ = false;
}

}  // namespace app
