#include "relay/relay_limits.h"

namespace relay {

namespace {
// A sweep pays off only above a few dozen keys.
constexpr size_t min_sweep_keys = 64;
}  // namespace

window_limiter_t::window_limiter_t(uint32_t max_events, uint64_t window_ms)
    : max_events_(max_events), window_ms_(window_ms) {}

bool window_limiter_t::expired(const window_t& w, uint64_t now_ms) const {
    // A clock that went back counts as a fresh window too.
    return now_ms < w.start_ms || now_ms - w.start_ms >= window_ms_;
}

bool window_limiter_t::has_room(const std::string& key, uint64_t now_ms) const {
    auto it = windows_.find(key);
    return it == windows_.end() || expired(it->second, now_ms) || it->second.events < max_events_;
}

bool window_limiter_t::take(const std::string& key, uint64_t now_ms) {
    if (max_events_ == 0)
        return false;
    sweep(now_ms);
    window_t& w = windows_[key];
    if (w.events == 0 || expired(w, now_ms)) {
        w.start_ms = now_ms;
        w.events = 0;
    }
    if (w.events >= max_events_)
        return false;
    ++w.events;
    return true;
}

void window_limiter_t::sweep(uint64_t now_ms) {
    if (windows_.size() < min_sweep_keys || windows_.size() < 2 * swept_size_)
        return;
    for (auto it = windows_.begin(); it != windows_.end();)
        it = expired(it->second, now_ms) ? windows_.erase(it) : std::next(it);
    swept_size_ = windows_.size();
}

}  // namespace relay
