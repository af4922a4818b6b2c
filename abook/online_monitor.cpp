#include "abook/online_monitor.h"

#include <algorithm>
#include <cstdlib>

#include "base/errors/exception.h"
#include "base/time/clock.h"
#include "fiber/timer.h"
#include "vexnet/relay_conn.h"

namespace abook {

online_state_source_t::~online_state_source_t() = default;

relay_online_source_t::relay_online_source_t(getter_t get) : get_(std::move(get)) {}
relay_online_source_t::~relay_online_source_t() = default;

result_t relay_online_source_t::query_online_states(const std::vector<uint32_t>& client_ids,
                                                    std::vector<uint8_t>& states) {
    vexnet::relay_conn_t* relay = get_ ? get_() : nullptr;
    if (!relay)
        return result_relay_offline;
    return relay->query_online_states(client_ids, states);
}

state_update_msg_t::state_update_msg_t(online_monitor_t* m, result_t r,
                                       std::vector<online_pair_t> p)
    : monitor(m), result(r), pairs(std::move(p)) {}
state_update_msg_t::~state_update_msg_t() = default;

void* state_update_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &monitor;
    case 1: return &result;
    case 2: return &pairs;
    default: return nullptr;
    }
}

update_cids_msg_t::update_cids_msg_t(std::vector<uint32_t> ids) : client_ids(std::move(ids)) {}
update_cids_msg_t::~update_cids_msg_t() = default;
void* update_cids_msg_t::field(uint32_t index) { return index == 0 ? &client_ids : nullptr; }

start_timer_msg_t::start_timer_msg_t() = default;
start_timer_msg_t::~start_timer_msg_t() = default;

uint32_t online_monitor_t::service_interval_ms() {
    const char* text = std::getenv("QX_ONLINE_MONITOR_MS");
    if (!text || !*text)
        return default_interval_ms;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && text[0] != '-' && value >= 100 && value <= default_interval_ms
               ? uint32_t(value)
               : default_interval_ms;
}

online_monitor_t::online_monitor_t(online_state_source_t& source, base::config_store_t& store,
                                   uint32_t interval_ms, clock_t clock)
    : logger_("online_monitor"),
      owner_(fiber::current()),
      interval_ms_(interval_ms),
      freshness_ms_(uint32_t(uint64_t(interval_ms) * 9 / 10)),
      source_(source),
      store_(store),
      clock_(clock ? clock : &base::now_us) {
    (void)store_.watch_keys(switch_key, this);
}

online_monitor_t::~online_monitor_t() {
    fiber::join_and_reset_noexcept(fiber_);
    store_.unwatch_keys(this);
}

void online_monitor_t::set_watch_list(const std::vector<uint32_t>& client_ids, uint64_t key) {
    auto entry = std::find_if(watch_lists_.begin(), watch_lists_.end(),
                              [&](const watch_entry_t& e) { return e.key == key; });
    if (!client_ids.empty()) {
        if (entry != watch_lists_.end())
            entry->client_ids = client_ids;
        else
            watch_lists_.push_back({key, client_ids});
    } else if (entry != watch_lists_.end()) {
        watch_lists_.erase(entry);
    }

    fiber::fiber_ref_t running = fiber_.load();
    if (running && watch_lists_.empty()) {
        fiber::join_and_reset(fiber_);
        return;
    }
    if (!running && !watch_lists_.empty()) {
        fiber_ = fiber::spawn(
            *fiber::current_scheduler(), [this] { run(); }, "online_monitor");
        running = fiber_.load();
    }
    if (!running)
        return;
    // The caller's list first, then every other list's IDs not yet in it;
    // repeats inside the caller's own list stay.
    std::vector<uint32_t> all = client_ids;
    for (const watch_entry_t& e : watch_lists_) {
        if (e.key == key)
            continue;
        for (uint32_t id : e.client_ids)
            if (std::find(all.begin(), all.end(), id) == all.end())
                all.push_back(id);
    }
    fiber::post(running.get(), fiber::msg_ref_t(new update_cids_msg_t(std::move(all))));
}

void online_monitor_t::run() {
    logger_.debug("online monitor starts");
    fiber::timer_t timer;
    timer.start(interval_ms_);
    std::vector<uint32_t> ids;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            break;
        if (m->is<update_cids_msg_t>()) {
            if (!switch_on())
                continue;
            ids = static_cast<update_cids_msg_t*>(m.get())->client_ids;
            if (!query(ids))
                break;
        } else if (m->is<fiber::timer_t::expired_msg_t>() &&
                   fiber::msg_field0<fiber::timer_t*>(*m) == &timer) {
            // Off: the timer stays stopped until the switch goes on.
            if (!switch_on())
                continue;
            if (!query(ids))
                break;
            timer.start(interval_ms_);
        } else if (m->is<start_timer_msg_t>()) {
            if (!query(ids))
                break;
            timer.start(interval_ms_);
        }
    }
    logger_.debug("online monitor ends");
    // A fiber that ended by itself lets the next list start another.
    if (fiber_.load().get() == fiber::current())
        fiber_.reset();
    timer.stop();
}

bool online_monitor_t::query(const std::vector<uint32_t>& ids) {
    if (ids.empty())
        return true;
    result_t result = vexnet_success;
    std::vector<uint8_t> states;
    states.reserve(5);
    if (!cache_lookup(ids, states)) {
        states.clear();
        result = source_.query_online_states(ids, states);
        if (result == result_quit)
            return false;
        if (!result.succeeded())
            states.clear();
        else if (states.size() == ids.size())
            cache_store(ids, states);
    }
    std::vector<online_pair_t> pairs;
    const size_t n = std::min(states.size(), ids.size());
    for (size_t i = 0; i < n; ++i) {
        auto pair = std::find_if(pairs.begin(), pairs.end(),
                                 [&](const online_pair_t& p) { return p.client_id == ids[i]; });
        if (pair != pairs.end())
            pair->state = states[i];
        else
            pairs.push_back({ids[i], states[i]});
    }
    fiber::post(owner_.get(),
                fiber::msg_ref_t(new state_update_msg_t(this, result, std::move(pairs))));
    return true;
}

bool online_monitor_t::cache_lookup(const std::vector<uint32_t>& ids,
                                    std::vector<uint8_t>& states) const {
    const uint64_t now = clock_();
    for (uint32_t id : ids) {
        auto entry = std::find_if(cache_.begin(), cache_.end(),
                                  [&](const cache_entry_t& e) { return e.client_id == id; });
        if (entry == cache_.end())
            return false;
        // Unsigned: an answer dated in the future (clock set back) is
        // very old here, so stale.
        if ((now - entry->time_us) / 1000 > freshness_ms_)
            return false;
        states.push_back(entry->state);
    }
    return true;
}

void online_monitor_t::cache_store(const std::vector<uint32_t>& ids,
                                   const std::vector<uint8_t>& states) {
    for (size_t i = 0; i < ids.size(); ++i) {
        const uint64_t now = clock_();
        auto entry = std::find_if(cache_.begin(), cache_.end(),
                                  [&](const cache_entry_t& e) { return e.client_id == ids[i]; });
        if (entry != cache_.end())
            *entry = {ids[i], states[i], now};
        else
            cache_.push_back({ids[i], states[i], now});
    }
}

bool online_monitor_t::switch_on() {
    base::config_value_t value(store_, switch_key);
    try {
        return *value.load_u32() != 0;
    } catch (const base::strconv_exception_t&) {
        // Logged by the read; a broken text must not end the fiber or the
        // store's notification, and polling stays on as by default.
        return true;
    }
}

void online_monitor_t::on_key_changed(const base::string_t&, int32_t) {
    if (!switch_on())
        return;
    if (fiber::fiber_ref_t running = fiber_.load())
        fiber::post(running.get(), fiber::msg_ref_t(new start_timer_msg_t()));
}

}  // namespace abook
