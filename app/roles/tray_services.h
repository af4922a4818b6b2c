// app/roles/tray_services.h: what the tray of a desktop session does for
// the local service besides its icon. Over one mailbox channel to the
// service it serves the sessions' file packets (the tray's file
// channels, with the desktop user's rights), runs the sessions' tunnel
// scripts (IPC 0x54, answered with 0x55), and hosts the user's account
// information cache, whose start-up token refresh or logout goes out on
// the same channel once it is open.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/roles/service_channel.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "base/threads/thread_pool.h"
#include "session/file_transfer/tray.h"

namespace account {
class account_info_cache_host_t;
}
namespace base {
class config_store_t;
class executor_t;
}  // namespace base
namespace ipc {
class ipc_channel_t;
class script_launch_pkt_t;
}  // namespace ipc
namespace prot {
class packet_t;
}

namespace app {

// The switch qx.features.file_manager read through every layer of
// `store` (borrowed for the reader's life).
file_transfer::switch_reader_t file_manager_switch_reader(const base::config_store_t& store);

// Owned by the tray's application object; made, started, stopped and
// ended on one thread (the tray's main thread). Packet handlers run on
// the object's pool; a thread of its own replaces the channel when the
// service comes back.
class tray_services_t {
public:
    struct options_t {
        // The layers the service rewrites are read again on this executor
        // (the GUI thread); null: not read again.
        base::executor_t* reload_executor = nullptr;
        // The folder sessions start in; empty: the user's home.
        base::string_t home;
        // The live service, looked for again after its channel ended (a
        // service that restarts keeps this process's row); empty: the
        // tray serves no other service once its own is gone. Called on
        // the object's watching thread.
        std::function<base::process_handle_t()> find_service;
        // How often it is looked for while gone.
        uint32_t retry_ms = 500;
    };

    // `store` is borrowed for the object's life; a client configuration
    // the service hands over is installed there. Publishes the account
    // cache at once (before any channel), as the service may look for it
    // as soon as the tray is known.
    tray_services_t(base::config_store_t& store, const options_t& options);
    tray_services_t(const tray_services_t&) = delete;
    tray_services_t& operator=(const tray_services_t&) = delete;
    ~tray_services_t();

    // Opens the channel to `service` in the namespace `prefix`, then
    // starts the account cache's token work and, with find_service, the
    // thread that connects again when the service comes back (or, when
    // `service` cannot be reached now, when one comes at all). Once;
    // false when the service cannot be reached now.
    bool start(const base::string_t& prefix, const base::process_handle_t& own,
               const base::process_handle_t& service);
    // Stops every file channel, the cache's token work and the channel.
    // Idempotent; the destructor calls it.
    void stop();

    // A packet to the service on the open channel; false when none is open.
    bool send(const prot::packet_t& packet);
    bool connected() const;
    size_t file_channel_count();

    // The handler of IPC 0x54 (public for the packet handler).
    void on_script(ipc::script_launch_pkt_t& request);

private:
    // A new channel to `service` with the file channels over it; false,
    // with nothing left, when it cannot be opened. link_mutex_ held.
    bool open_link(const base::process_handle_t& service);
    // Stops and drops the channel and its file channels. link_mutex_ held.
    void close_link();
    // The channel's disconnect handler (a pool worker).
    void on_service_gone();
    // The watching thread: after a loss, looks for the service until it
    // answers again or the object stops.
    void watch_service();
    bool is_stopped() const;
    // The account cache's start-up token work, at the first channel
    // opened; waits (boundedly) for the cache to be published first.
    void start_token_work();

    base::logger_t logger_;
    base::config_store_t& store_;
    options_t options_;
    base::thread_pool_t pool_;
    service_greeting_t greeting_;
    // Guards the channel's replacement: channel_, files_ (their making
    // and dropping) and wiring_.
    std::mutex link_mutex_;
    std::unique_ptr<ipc::ipc_channel_t> channel_;
    // The file channels' operations run under it (the wiring takes it).
    std::recursive_mutex files_lock_;
    std::unique_ptr<file_transfer::tray_file_channels_t> files_;
    std::unique_ptr<file_transfer::tray_file_wiring_t> wiring_;
    std::unique_ptr<account::account_info_cache_host_t> accounts_;
    mutable std::mutex state_mutex_;
    std::condition_variable changed_;  // stopped_ or lost_ changed
    bool started_ = false;             // under state_mutex_
    bool connected_ = false;           // under state_mutex_
    bool lost_ = false;                // under state_mutex_: the channel ended
    bool stopped_ = false;             // under state_mutex_
    base::string_t prefix_;            // set once by start
    base::process_handle_t own_;       // set once by start
    base::process_handle_t service_;   // under state_mutex_: the last one reached
    std::thread watcher_;
    // Set by the first channel's opener (start's thread, or the watching
    // thread when start found no service; the thread starts after it).
    bool accounts_started_ = false;
};

}  // namespace app
