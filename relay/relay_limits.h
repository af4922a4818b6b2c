// relay/relay_limits.h: counts of events per key in fixed windows, the
// relay's guard against requests that cost it or others more than they
// cost the sender (wake pushes, new identities). The caller passes the
// time, so tests drive it without sleeping. Not locked: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace relay {

class window_limiter_t {
public:
    // At most `max_events` per key in each window of `window_ms`; a key's
    // window starts at its first event after the previous one ran out.
    window_limiter_t(uint32_t max_events, uint64_t window_ms);

    // True, and the event counted, when `key` has room at `now_ms`.
    [[nodiscard]] bool take(const std::string& key, uint64_t now_ms);
    // True when take would succeed; counts nothing.
    bool has_room(const std::string& key, uint64_t now_ms) const;
    // Keys with a window still running (memory held).
    size_t keys() const { return windows_.size(); }

private:
    struct window_t {
        uint64_t start_ms = 0;
        uint32_t events = 0;
    };
    bool expired(const window_t& w, uint64_t now_ms) const;
    // Drops every run-out window once the table doubled since the last
    // sweep, so a flood of distinct keys costs memory for one window only.
    void sweep(uint64_t now_ms);

    uint32_t max_events_;
    uint64_t window_ms_;
    size_t swept_size_ = 0;
    std::map<std::string, window_t> windows_;
};

}  // namespace relay
