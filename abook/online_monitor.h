// abook/online_monitor.h: tells one GUI process whether the remote clients
// it shows are online. The service's handler of each local IPC connection
// owns one monitor; the process names client IDs per requester key (IPC
// 0x26), the monitor asks the relay for the union of all lists on a fiber
// "online_monitor" every interval, keeps recent answers in a cache and
// posts each outcome to the connection's fiber as a state_update_msg_t
// (which the handler sends on as IPC 0x27). The state bytes are passed on
// as the relay answered them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/config/config_store.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"

namespace vexnet {
class relay_conn_t;
}

namespace abook {

// Where the online states come from: the service's main relay connection.
class online_state_source_t {
public:
    virtual ~online_state_source_t();
    // On the monitor's fiber, which it may block (up to the relay's
    // request time-out). On success `states` holds the relay's bytes;
    // result_quit when the fiber was told to quit meanwhile.
    [[nodiscard]] virtual result_t query_online_states(const std::vector<uint32_t>& client_ids,
                                                       std::vector<uint8_t>& states) = 0;
};

// The relay connection `get` names at each query (the connection
// manager's main one); none answers result_relay_offline.
class relay_online_source_t : public online_state_source_t {
public:
    using getter_t = std::function<vexnet::relay_conn_t*()>;
    explicit relay_online_source_t(getter_t get);
    ~relay_online_source_t() override;
    [[nodiscard]] result_t query_online_states(const std::vector<uint32_t>& client_ids,
                                               std::vector<uint8_t>& states) override;

private:
    getter_t get_;
};

class online_monitor_t;

// One client's state as the relay answered it.
struct online_pair_t {
    uint32_t client_id = 0;
    uint8_t state = 0;
    bool operator==(const online_pair_t& other) const = default;
};

// To the owner fiber after every pass. Fields: 0 the monitor, 1 the
// result, 2 the pairs (empty for a failed pass).
class state_update_msg_t : public fiber::msg_impl_t<state_update_msg_t> {
public:
    static constexpr const char* class_name = "state_update_msg_t";
    state_update_msg_t(online_monitor_t* monitor, result_t result,
                       std::vector<online_pair_t> pairs);
    ~state_update_msg_t() override;
    void* field(uint32_t index) override;

    online_monitor_t* monitor;
    result_t result;
    std::vector<online_pair_t> pairs;
};

// To the monitor fiber: the union of the watch lists (field 0).
class update_cids_msg_t : public fiber::msg_impl_t<update_cids_msg_t> {
public:
    static constexpr const char* class_name = "update_cids_msg_t";
    explicit update_cids_msg_t(std::vector<uint32_t> ids);
    ~update_cids_msg_t() override;
    void* field(uint32_t index) override;

    std::vector<uint32_t> client_ids;
};

// To the monitor fiber: the switch went on again; poll now.
class start_timer_msg_t : public fiber::msg_impl_t<start_timer_msg_t> {
public:
    static constexpr const char* class_name = "start_timer_msg_t";
    start_timer_msg_t();
    ~start_timer_msg_t() override;
};

class online_monitor_t : private base::config_watcher_t {
public:
    // Polling is off while this reads 0; any other number means on.
    static constexpr const char* switch_key = "qx.general.online_status.remote_client";
    static constexpr uint32_t default_interval_ms = 15000;
    // The service's interval: default_interval_ms, or what
    // QX_ONLINE_MONITOR_MS names (whole milliseconds, 100 to the default;
    // tests use it to see a client go offline without waiting a whole
    // default interval). Other texts keep the default.
    static uint32_t service_interval_ms();
    using clock_t = uint64_t (*)();  // wall-clock microseconds

    // On the owner fiber (the IPC connection's), which receives the
    // updates. `source` and `store` are borrowed and must outlive the
    // monitor. Answers younger than 90 % of `interval_ms` are served from
    // the cache. `clock` defaults to base::now_us.
    online_monitor_t(online_state_source_t& source, base::config_store_t& store,
                     uint32_t interval_ms = default_interval_ms, clock_t clock = nullptr);
    online_monitor_t(const online_monitor_t&) = delete;
    online_monitor_t& operator=(const online_monitor_t&) = delete;
    // On the owner fiber: stops the monitor fiber first (waiting for it),
    // so no update is posted afterwards.
    ~online_monitor_t() override;

    // On the owner fiber. Replaces the list of `key`; an empty list removes
    // the key. Starts the monitor fiber with the first list and stops it
    // with the last; every change while it runs is an immediate pass over
    // the union of all lists.
    void set_watch_list(const std::vector<uint32_t>& client_ids, uint64_t key);
    void update_ids(const std::vector<uint32_t>& client_ids, uint64_t key) {
        set_watch_list(client_ids, key);
    }

    // The monitor fiber, null while none runs.
    fiber::fiber_ref_t monitor_fiber() const { return fiber_.load(); }
    uint32_t freshness_ms() const { return freshness_ms_; }

private:
    struct watch_entry_t {
        uint64_t key = 0;
        std::vector<uint32_t> client_ids;
    };
    struct cache_entry_t {
        uint32_t client_id = 0;
        uint8_t state = 0;
        uint64_t time_us = 0;
    };

    void run();
    // One pass; false only when the relay request was told to quit.
    bool query(const std::vector<uint32_t>& client_ids);
    bool cache_lookup(const std::vector<uint32_t>& client_ids, std::vector<uint8_t>& states) const;
    void cache_store(const std::vector<uint32_t>& client_ids, const std::vector<uint8_t>& states);
    // The switch, read anew; a text that is no number counts as on.
    bool switch_on();
    // The store's change notification of the switch (any thread).
    void on_key_changed(const base::string_t& key, int32_t layer) override;

    base::logger_t logger_;
    fiber::fiber_ref_t owner_;
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
    uint32_t interval_ms_;
    uint32_t freshness_ms_;
    online_state_source_t& source_;
    base::config_store_t& store_;
    clock_t clock_;
    std::vector<cache_entry_t> cache_;        // monitor fiber only
    std::vector<watch_entry_t> watch_lists_;  // owner fiber only
};

}  // namespace abook
