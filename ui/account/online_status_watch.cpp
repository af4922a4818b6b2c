#include "ui/account/online_status_watch.h"

#include <algorithm>

#include "base/config/config_store.h"

namespace account {

online_status_observer_t::~online_status_observer_t() = default;

online_states_t unique_states(const online_states_t& states) {
    online_states_t out;
    out.reserve(states.size());
    for (const ipc::online_state_t& s : states) {
        auto known = std::find_if(out.begin(), out.end(), [&](const ipc::online_state_t& o) {
            return o.client_id == s.client_id;
        });
        if (known != out.end())
            known->state = s.state;
        else
            out.push_back(s);
    }
    return out;
}

online_status_watch_t::online_status_watch_t(base::config_store_t& config, post_fn_t post)
    : logger_("online_status"), config_(config), post_(std::move(post)) {}

online_status_watch_t::~online_status_watch_t() = default;

void online_status_watch_t::add_observer(online_status_observer_t* observer) {
    base::mutex_guard_t guard(lock_);
    for (const entry_t& e : observers_)
        if (e.observer == observer)
            return;
    observers_.push_back({observer, next_tag_++});
}

void online_status_watch_t::unwatch(online_status_observer_t* observer) {
    base::mutex_guard_t guard(lock_);
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const entry_t& e) { return e.observer == observer; });
    if (it == observers_.end())
        return;
    ipc::ipc_pkt_26_t forget;
    forget.param = it->tag;
    observers_.erase(it);
    // Posted under the lock, as every request of the watch, so the
    // service sees the lists in the order they were changed.
    post_(forget);
}

bool online_status_watch_t::switch_on() const {
    base::string_t text;
    if (!config_.get_from(base::config_store_t::all_layers, switch_key, text, nullptr, nullptr))
        return false;
    uint32_t value = 0;
    return base::string_to_u32(text, value) && value != 0;
}

void online_status_watch_t::watch(const std::vector<uint32_t>& ids,
                                  online_status_observer_t* observer) {
    if (!switch_on()) {
        online_states_t states;
        states.reserve(ids.size());
        for (uint32_t id : ids)
            states.push_back({id, online_not_monitored});
        const online_states_t answer = unique_states(states);
        base::mutex_guard_t guard(lock_);
        tell_locked(result_success, answer);
        return;
    }
    base::mutex_guard_t guard(lock_);
    const uint64_t tag = tag_of(observer);
    if (tag == 0) {
        logger_.warning(
            "online states of %zu clients asked for by an observer that is not "
            "registered; not sent",
            ids.size());
        return;
    }
    ipc::ipc_pkt_26_t request;
    request.param = tag;
    request.client_ids = ids;
    post_(request);
}

void online_status_watch_t::on_states(const ipc::ipc_pkt_27_t& packet) {
    const online_states_t states = unique_states(packet.states);
    base::mutex_guard_t guard(lock_);
    tell_locked(packet.result, states);
}

uint64_t online_status_watch_t::tag_of(const online_status_observer_t* observer) const {
    base::mutex_guard_t guard(lock_);
    for (const entry_t& e : observers_)
        if (e.observer == observer)
            return e.tag;
    return 0;
}

void online_status_watch_t::tell_locked(result_t result, const online_states_t& states) {
    // By index over the live list: an observer that removes itself (or
    // another) while told is never called after its removal.
    for (size_t i = 0; i < observers_.size(); ++i)
        observers_[i].observer->on_online_states(result, states);
}

}  // namespace account
