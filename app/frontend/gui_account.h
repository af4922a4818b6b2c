// app/frontend/gui_account.h: a GUI role's account manager on a service channel of
// its own, and the front end's in-app messages over it.
//
// Lifetime and threads: the role makes these objects on its GUI thread
// after its pool runs and destroys them there. The channel belongs to the
// pool's control thread (opened and stopped there, as every service
// channel of a GUI process); the manager's and the store's handlers run on
// the channel's workers; the store starts and stops on the control thread.
// stop() must come before the pool stops; the objects themselves may go
// after it.
#pragma once

#include <atomic>
#include <memory>

#include "app/roles/service_channel.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "ui/account/account_manager.h"

namespace base {
class config_store_t;
class executor_t;
class thread_pool_t;
}  // namespace base
namespace ipc {
class ipc_channel_t;
}
namespace account {
class message_store_t;
}
namespace ui {
class message_source_t;
}

namespace app {

class frontend_inapp_messages_t;

class gui_account_t {
public:
    // `store` and `pool` borrowed for the object's life; the pool must run
    // while the channel stands. `name` names the channel in the log.
    gui_account_t(base::config_store_t& store, base::thread_pool_t& pool, const char* name);
    gui_account_t(const gui_account_t&) = delete;
    gui_account_t& operator=(const gui_account_t&) = delete;
    // stop(), then the manager, then the channel.
    ~gui_account_t();

    // Before start: the layers the service rewrites are read again into
    // the store on `gui` (the store's watchers there touch the windows).
    void read_layers_on(base::executor_t& gui) { greeting_.read_layers_into(&store_, &gui); }
    // Subscribes the manager's handlers, opens the channel from `own` to
    // `service` in the namespace `prefix` and greets the service in
    // `language`. False, logged, when no channel stands: the manager then
    // works from the user's settings alone and sends nothing.
    bool start(const base::string_t& prefix, const base::process_handle_t& own,
               const base::process_handle_t& service, const base::string_t& language);
    // The manager lets go of the channel, then the channel closes.
    void stop();

    account::account_manager_t& manager() { return *manager_; }
    // Others that answer on this channel subscribe before start.
    ipc::ipc_channel_t& channel() { return *channel_; }
    bool connected() const { return connected_; }

private:
    base::logger_t logger_;
    base::config_store_t& store_;
    base::thread_pool_t& pool_;
    service_greeting_t greeting_;
    std::unique_ptr<ipc::ipc_channel_t> channel_;
    std::unique_ptr<account::account_manager_t> manager_;
    bool connected_ = false;
};

// The front end's in-app message store on the account's channel: it asks
// for every front-end channel when it starts and again whenever the relay
// connection becomes connected, and hands its messages to the main
// window (as a message source) and to the sessions.
class frontend_messages_t final : private account::connector_listener_t {
public:
    struct options_t {
        base::string_t data_folder;  // where "msg_thumbnails" lives
        base::string_t language;
        uint16_t dpi = 96;
    };
    // Subscribes on the account's channel: make it before account.start.
    // `account` and `pool` borrowed; the pool's control thread runs the
    // store.
    frontend_messages_t(gui_account_t& account, base::thread_pool_t& pool,
                        base::config_store_t& store, const options_t& options);
    frontend_messages_t(const frontend_messages_t&) = delete;
    frontend_messages_t& operator=(const frontend_messages_t&) = delete;
    // stop() first.
    ~frontend_messages_t() override;

    // Starts the store on the control thread and asks for every channel.
    void start();
    // Stops the store on the control thread (it saves its messages).
    void stop();

    account::message_store_t& store() { return *store_; }
    ui::message_source_t& source();
    frontend_inapp_messages_t& sessions() { return *sessions_; }

private:
    void on_connector_record(const vexnet::connector_address_record_t& record) override;
    void request_all();

    base::logger_t logger_{"frontend_messages"};
    gui_account_t& account_;
    base::thread_pool_t& pool_;
    std::unique_ptr<account::message_store_t> store_;
    std::unique_ptr<frontend_inapp_messages_t> sessions_;
    std::atomic<bool> started_{false};
    // Whether the last report said connected: a repeat asks nothing.
    std::atomic<bool> relay_connected_{false};
};

}  // namespace app
