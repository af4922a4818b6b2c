// frontend/session/session_input_rules.cpp: quality options and pointer
// pace.
#include "frontend/session/session_input_rules.h"

namespace session {

option_list_t lossless_options(quality_state_t& s) {
    option_list_t out;
    if (s.lossless_available && s.lossless_wanted != s.lossless_active) {
        s.lossless_active = s.lossless_wanted;
        out.emplace_back(option_lossless, s.lossless_wanted ? 1 : 0);
    }
    return out;
}

option_list_t quality_options(quality_state_t& s, bool reset) {
    option_list_t out;
    if (s.lossless_active && s.encoding_mode == 1) {
        // Video mode has no lossless form: the wish goes too. Both branches
        // below tell the peer when lossless is available.
        s.lossless_wanted = false;
        s.lossless_active = false;
    }
    if (!s.adaptive) {
        out.emplace_back(option_quality_mode, 0);
        if (s.lossless_active)
            out.emplace_back(option_lossless, 1);
        else if (s.lossless_available)
            out.emplace_back(option_lossless, 0);
        switch (s.preset) {
        case 0:
            out.emplace_back(option_quality_level, 9);
            out.emplace_back(option_vp8_quality, 45);
            break;
        case 1:
            out.emplace_back(option_quality_level, 7);
            out.emplace_back(option_vp8_quality, 20);
            break;
        case 2:
            out.emplace_back(option_quality_level, 4);
            out.emplace_back(option_vp8_quality, s.encoding_mode != 0 ? 10 : 0);
            break;
        default: break;
        }
        return out;
    }
    if (reset) {
        out.emplace_back(option_quality_level, 7);
        out.emplace_back(option_vp8_quality, 20);
    }
    if (s.lossless_available)
        out.emplace_back(option_lossless, s.lossless_active ? 1 : 0);
    if (s.preset <= 2)
        out.emplace_back(option_quality_mode, s.preset + 1);
    return out;
}

bool pointer_coalescer_t::admit(const event_t& e, int64_t now_us) {
    const bool plain = e.buttons == 0 && e.wheel == 0;
    if (plain && sent_any_ && now_us - last_sent_us_ <= pace_us) {
        held_ = true;
        held_event_ = e;
        return false;
    }
    sent_any_ = true;
    last_sent_us_ = now_us;
    if (plain && e.x == last_x_ && e.y == last_y_) {
        held_ = false;
        return false;
    }
    held_ = false;
    last_x_ = e.x;
    last_y_ = e.y;
    return true;
}

bool pointer_coalescer_t::flush(int64_t now_us, event_t& out) {
    if (!held_ || now_us - last_sent_us_ < pace_us)
        return false;
    held_ = false;
    if (held_event_.x == last_x_ && held_event_.y == last_y_)
        return false;
    out = held_event_;
    last_sent_us_ = now_us;
    last_x_ = out.x;
    last_y_ = out.y;
    return true;
}

void pointer_coalescer_t::reset() { *this = pointer_coalescer_t(); }

}  // namespace session
