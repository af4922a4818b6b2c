// frontend/session/session_input_rules.h: the rules behind the viewer's
// quality options and pointer packets, apart from the packets themselves
// so that each decision can be checked alone.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "prot/session_codes.h"

namespace session {

// Option codes these rules send: the quality level (9, 7 or 4), the
// quality mode (0 fixed; 1-3 adaptive with preset 0-2), the VP8 quality
// (45, 20, 10 or 0) and full colour (4:4:4 encoding).
inline constexpr uint32_t option_quality_level = prot::option_quality;
inline constexpr uint32_t option_quality_mode = prot::option_adaptive;
inline constexpr uint32_t option_vp8_quality = prot::option_vp8_quality;
inline constexpr uint32_t option_lossless = prot::option_full_colour;

using option_list_t = std::vector<std::pair<uint32_t, uint32_t>>;

// What the quality rules read and the lossless switch changes.
struct quality_state_t {
    uint32_t preset = 0;  // 0 best ... 2 fastest
    bool adaptive = false;
    bool lossless_available = false;
    bool lossless_wanted = false;
    bool lossless_active = false;
    uint32_t encoding_mode = 0;  // 1: video mode, which has no lossless form
};

// The options for the current state, in sending order. `reset` (the
// session start) first sends the middle level in adaptive mode. Lossless
// is switched off (wish and state) in video mode.
option_list_t quality_options(quality_state_t& state, bool reset);
// When lossless is available and the wish differs from the state, the
// state follows the wish and (19, wish) goes out; else nothing.
option_list_t lossless_options(quality_state_t& state);

// Pointer motion coalescing: at most one move without buttons or wheel
// per 8 ms, none for an unchanged position. A move dropped by the pace is
// kept, and flush hands it back once 8 ms passed without another event,
// so the remote pointer ends where the local one stopped.
class pointer_coalescer_t {
public:
    static constexpr int64_t pace_us = 8000;

    struct event_t {
        uint32_t buttons = 0;
        uint16_t x = 0, y = 0;
        int16_t wheel = 0;
    };

    // Whether the event goes out now; `now_us` is a monotonic time.
    bool admit(const event_t& event, int64_t now_us);
    // The kept move when one is due at `now_us` (it is then sent and
    // remembered as the last position).
    bool flush(int64_t now_us, event_t& out);
    // When flush should be called next; -1 when nothing is kept.
    int64_t due_us() const { return held_ ? last_sent_us_ + pace_us : -1; }
    void reset();

private:
    bool sent_any_ = false;
    int64_t last_sent_us_ = 0;
    uint16_t last_x_ = 0, last_y_ = 0;
    bool held_ = false;
    event_t held_event_;
};

}  // namespace session
