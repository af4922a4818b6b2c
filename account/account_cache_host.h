// account/account_cache_host.h: the tray's host of its user's account
// information cache. It creates the cache, runs it on a framework thread
// of its own that publishes it under the user's object id in the
// in-process and inter-process object storages (so that the service and
// every process of the desktop session reach it), and, while user
// accounts are switched on, asks the service at start to refresh the
// stored token, or to log out when there is none.
#pragma once

#include <atomic>
#include <cstdint>

#include "account/account_info_cache.h"
#include "base/config/config_binding.h"
#include "base/threads/lock.h"
#include "base/threads/startable.h"
#include "quiver/runtime.h"
#include "quiver/thread_runner.h"

namespace prot {
class packet_sink_t;
}

namespace account {

// The framework object the cache's thread runs: publishes the cache for
// the active desktop session's user, runs the thread's loop until it is
// asked to end, then withdraws it.
class account_info_cache_runner_t : public quiver::object_t<quiver::i_thread_entry_t> {
public:
    explicit account_info_cache_runner_t(const quiver::iface_ptr_t<i_account_info_cache_t>& cache);
    ~account_info_cache_runner_t() override;
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void run(const quiver::iface_ptr_t<quiver::i_base_t>& argument) override;
    // Ends the loop of run (also when it has not begun yet); any thread.
    void stop();
    // True once both storages hold the cache (tests wait for it).
    bool published() const { return published_.load(); }
    // Whether the last run's withdrawals both succeeded.
    bool withdrawn() const { return withdrawn_.load(); }

private:
    base::logger_t logger_;
    quiver::iface_ptr_t<i_account_info_cache_t> cache_;
    base::spinlock_t lock_;
    bool stopping_ = false;                             // under lock_
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime_;  // under lock_, while run runs
    std::atomic<bool> published_{false};
    std::atomic<bool> withdrawn_{false};
};

class account_info_cache_host_t : public base::startable_t, private base::config_watcher_t {
public:
    // `pool` and `store` are borrowed for the host's life. Starts the
    // cache's framework thread at once.
    account_info_cache_host_t(base::thread_pool_t& pool, base::config_store_t& store);
    ~account_info_cache_host_t() override;

    // The channel to the service (borrowed until replaced).
    void set_channel(prot::packet_sink_t* channel);

    // The empty record, and a token without storage, while user accounts
    // are switched off.
    account_info_t current_info();
    base::shared_buffer_t current_token();
    // rt_refresh_token to the service while user accounts are on.
    void send_refresh();

    account_info_cache_t& cache() { return *cache_.peek(); }
    const account_info_cache_runner_t& runner() const { return *runner_.peek(); }

protected:
    void on_start() override;
    void on_stop() override;

private:
    void on_key_changed(const base::string_t& key, int32_t layer) override;
    bool accounts_on();
    void sync_token();
    void send_request(uint8_t kind, const base::shared_buffer_t& token);

    base::logger_t logger_;
    base::config_store_t& store_;
    base::config_entry_t feature_;
    base::recursive_mutex_t feature_lock_;  // the binding is used by one thread at a time
    std::atomic<bool> started_{false};
    quiver::iface_ptr_t<account_info_cache_t> cache_;
    quiver::iface_ptr_t<account_info_cache_runner_t> runner_;
    quiver::iface_ptr_t<quiver::i_thread_runner_t> thread_;
    base::spinlock_t channel_lock_;
    prot::packet_sink_t* channel_ = nullptr;
};

}  // namespace account
