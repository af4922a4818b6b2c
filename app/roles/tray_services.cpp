// app/roles/tray_services.cpp
#include "app/roles/tray_services.h"

#include <chrono>
#include <thread>

#include "account/account_cache_host.h"
#include "base/config/config_store.h"
#include "ipc/channel.h"
#include "ipc/script_packets.h"
#include "prot/dispatch.h"
#include "session/tunnel/tcp_tunnel_script_runner.h"

namespace app {
namespace {

// The tray's pool: the channel's handlers and the control thread.
constexpr uint32_t tray_workers = 2;
// How long the start waits for the account cache to be published before
// its token work asks the service anything (the service's answer looks
// the cache up); a cache still unpublished then is logged.
constexpr uint32_t publish_wait_ms = 5000;
constexpr uint32_t publish_poll_ms = 10;

}  // namespace

file_transfer::switch_reader_t file_manager_switch_reader(const base::config_store_t& store) {
    return [&store](base::string_t& text) {
        return store.get_from(base::config_store_t::all_layers, "qx.features.file_manager", text,
                              nullptr, nullptr);
    };
}

tray_services_t::tray_services_t(base::config_store_t& store, const options_t& options)
    : logger_("tray services"),
      store_(store),
      options_(options),
      pool_(tray_workers),
      greeting_("tray channel", &store) {
    pool_.start();
    accounts_ = std::make_unique<account::account_info_cache_host_t>(pool_, store_);
    // Files a crashed run left behind go before any script runs.
    tunnel::remove_stale_scripts();
}

tray_services_t::~tray_services_t() {
    stop();
    accounts_.reset();
    pool_.stop();
}

bool tray_services_t::start(const base::string_t& prefix, const base::process_handle_t& own,
                            const base::process_handle_t& service) {
    {
        std::lock_guard lock(state_mutex_);
        if (started_ || stopped_)
            return connected_;
        started_ = true;
        prefix_ = prefix;
        own_ = own;
    }
    bool opened = false;
    if (!base::process_handle_valid(service)) {
        logger_.warning("no service: the sessions' files and scripts are not served yet");
    } else {
        std::lock_guard link(link_mutex_);
        opened = open_link(service);
    }
    if (opened)
        start_token_work();
    if (options_.find_service) {
        if (!opened) {
            // Looked for as after a loss: a service may start later.
            std::lock_guard lock(state_mutex_);
            lost_ = true;
        }
        watcher_ = std::thread([this] { watch_service(); });
    }
    return opened;
}

void tray_services_t::start_token_work() {
    if (accounts_started_)
        return;
    accounts_started_ = true;
    for (uint32_t waited = 0; !accounts_->runner().published() && waited < publish_wait_ms;
         waited += publish_poll_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(publish_poll_ms));
    if (!accounts_->runner().published())
        logger_.warning("the account cache is not published yet: the token work starts anyway");
    accounts_->start_async();
}

bool tray_services_t::open_link(const base::process_handle_t& service) {
    channel_ = std::make_unique<ipc::ipc_channel_t>(pool_);
    files_ = std::make_unique<file_transfer::tray_file_channels_t>(
        *channel_, file_manager_switch_reader(store_), options_.home);
    // Every handler before the channel starts: the service's first
    // packets must find them.
    wiring_ = file_transfer::attach_tray_file_channels(*channel_, *files_, files_lock_);
    channel_->subscribe(base::prot::make_packet_handler(this, &tray_services_t::on_script));
    greeting_.read_layers_into(&store_, options_.reload_executor);
    greeting_.subscribe(*channel_);
    channel_->set_disconnect_handler([this] { on_service_gone(); });
    if (!open_service_channel(pool_, *channel_, prefix_, own_, service, base::string_t())) {
        logger_.error("the service (pid %d) cannot be reached", int(service.pid));
        greeting_.unsubscribe(*channel_);
        channel_->unsubscribe(base::prot::make_packet_handler(this, &tray_services_t::on_script));
        wiring_.reset();
        {
            std::lock_guard files(files_lock_);
            files_.reset();
        }
        channel_.reset();
        return false;
    }
    {
        std::lock_guard lock(state_mutex_);
        connected_ = true;
        lost_ = false;
        service_ = service;
    }
    accounts_->set_channel(channel_.get());
    logger_.info("serving the sessions of the service (pid %d)", int(service.pid));
    return true;
}

void tray_services_t::close_link() {
    {
        std::lock_guard lock(state_mutex_);
        connected_ = false;
    }
    if (!channel_)
        return;
    accounts_->set_channel(nullptr);
    // The wiring's end stops every file channel.
    wiring_.reset();
    channel_->unsubscribe(base::prot::make_packet_handler(this, &tray_services_t::on_script));
    greeting_.unsubscribe(*channel_);
    stop_service_channel(pool_, *channel_);
    {
        std::lock_guard files(files_lock_);
        files_.reset();
    }
    channel_.reset();
}

void tray_services_t::on_service_gone() {
    // Nothing the sessions asked for can reach them any more: their jobs
    // end instead of waiting for a peer that no channel carries.
    logger_.warning("the channel to the service is gone: every session's files end");
    {
        std::lock_guard files(files_lock_);
        if (files_)
            files_->stop_all();
    }
    std::lock_guard lock(state_mutex_);
    connected_ = false;
    lost_ = true;
    changed_.notify_all();
}

void tray_services_t::watch_service() {
    std::unique_lock lock(state_mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopped_ || lost_; });
        if (stopped_)
            return;
        // A service that starts again comes back under the same namespace,
        // where this process's row stays: looked for until one answers.
        if (changed_.wait_for(lock, std::chrono::milliseconds(options_.retry_ms),
                              [&] { return stopped_; }))
            return;
        const base::process_handle_t gone = service_;
        lock.unlock();
        const base::process_handle_t found = options_.find_service();
        bool reconnected = false;
        const bool other = found.pid != gone.pid || found.tag != gone.tag;
        if (base::process_handle_valid(found) && other) {
            std::lock_guard link(link_mutex_);
            if (!is_stopped()) {
                close_link();
                reconnected = open_link(found);
            }
        }
        // A tray that found no service at its start asks its first one.
        if (reconnected)
            start_token_work();
        lock.lock();
        if (reconnected)
            logger_.info("the service came back (pid %d)", int(found.pid));
    }
}

bool tray_services_t::is_stopped() const {
    std::lock_guard lock(state_mutex_);
    return stopped_;
}

void tray_services_t::stop() {
    {
        std::lock_guard lock(state_mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        changed_.notify_all();
    }
    if (watcher_.joinable())
        watcher_.join();
    accounts_->stop_async();
    pool_.sync();
    std::lock_guard link(link_mutex_);
    const bool had_link = channel_ != nullptr;
    close_link();
    if (had_link)
        logger_.info("the sessions are no longer served");
}

bool tray_services_t::send(const prot::packet_t& packet) {
    std::lock_guard link(link_mutex_);
    if (!connected() || !channel_)
        return false;
    channel_->send(packet);
    return true;
}

bool tray_services_t::connected() const {
    std::lock_guard lock(state_mutex_);
    return connected_;
}

size_t tray_services_t::file_channel_count() {
    std::lock_guard lock(files_lock_);
    return files_ ? files_->channel_count() : 0;
}

void tray_services_t::on_script(ipc::script_launch_pkt_t& request) {
    const ipc::script_launch_result_pkt_t answer = tunnel::tray_run_tunnel_script(store_, request);
    logger_.info("session %u: tunnel script %s (pid %d)", request.session,
                 answer.process.pid > 0 ? "runs" : "not run", int(answer.process.pid));
    // On a worker of the channel that carried the request: it is still
    // the channel (its replacement waits for this handler to return).
    channel_->send(answer);
}

}  // namespace app
