// app/frontend/gui_account.cpp
#include "app/frontend/gui_account.h"

#include "app/frontend/frontend_session_seams.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ui/account/message_store.h"

namespace app {

gui_account_t::gui_account_t(base::config_store_t& store, base::thread_pool_t& pool,
                             const char* name)
    : logger_(name),
      store_(store),
      pool_(pool),
      greeting_(name, service_greeting_t::hello_only_t{}),
      channel_(std::make_unique<ipc::ipc_channel_t>(pool)),
      manager_(std::make_unique<account::account_manager_t>(store)) {}

gui_account_t::~gui_account_t() {
    stop();
    // The manager keeps the channel as its sink until it ends.
    manager_.reset();
    channel_.reset();
}

bool gui_account_t::start(const base::string_t& prefix, const base::process_handle_t& own,
                          const base::process_handle_t& service, const base::string_t& language) {
    if (connected_)
        return true;
    if (service.pid <= 0) {
        logger_.warning("no service: the account manager keeps to the user's settings");
        return false;
    }
    // The handlers go in before the channel starts: the service's first
    // packets (the configuration hand-over) must find them.
    manager_->subscribe_handlers(*channel_);
    greeting_.subscribe(*channel_);
    connected_ = open_service_channel(pool_, *channel_, prefix, own, service, language);
    if (!connected_) {
        logger_.warning("no channel to the service (pid %d): the account manager sends nothing",
                        int(service.pid));
        greeting_.unsubscribe(*channel_);
        manager_->unsubscribe_handlers();
        return false;
    }
    logger_.info("the account manager follows the service on its channel");
    return true;
}

void gui_account_t::stop() {
    if (!connected_)
        return;
    manager_->unsubscribe_handlers();
    stop_service_channel(pool_, *channel_);
    greeting_.unsubscribe(*channel_);
    connected_ = false;
}

frontend_messages_t::frontend_messages_t(gui_account_t& account, base::thread_pool_t& pool,
                                         base::config_store_t& store, const options_t& options)
    : account_(account), pool_(pool) {
    account::message_store_t::options_t store_options;
    store_options.data_folder = options.data_folder;
    store_ =
        std::make_unique<account::message_store_t>(pool, store, account.manager(), store_options);
    store_->set_service_channel(account.channel(), account.channel());
    store_->set_language(options.language.empty() ? base::string_t("en") : options.language);
    store_->set_dpi(options.dpi);
    sessions_ = std::make_unique<frontend_inapp_messages_t>(*store_);
}

frontend_messages_t::~frontend_messages_t() {
    stop();
    sessions_.reset();
    store_.reset();
}

ui::message_source_t& frontend_messages_t::source() { return *store_; }

void frontend_messages_t::start() {
    if (started_.exchange(true))
        return;
    pool_.ctrl_executor().invoke([this] { store_->start(); });
    request_all();
    // Told the last known record at once; from then on every report.
    account_.manager().set_connector_listener(this);
}

void frontend_messages_t::stop() {
    if (!started_.exchange(false))
        return;
    account_.manager().set_connector_listener(nullptr);
    pool_.ctrl_executor().invoke([this] { store_->stop(); });
}

void frontend_messages_t::request_all() {
    for (uint32_t channel : account::front_end_channels())
        store_->request_channel(channel);
}

void frontend_messages_t::on_connector_record(const vexnet::connector_address_record_t& record) {
    const bool connected = record.state == vexnet::connector_state_t::connected;
    if (connected && !relay_connected_.exchange(true)) {
        // The service may have had no relay to ask when the store started.
        logger_.debug("the relay connection came up: asking for every message again");
        request_all();
    } else if (!connected) {
        relay_connected_ = false;
    }
}

}  // namespace app
