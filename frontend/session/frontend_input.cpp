// frontend/session/frontend_input.cpp: the viewer's input on its way to the
// peer.
#include "frontend/session/frontend_input.h"

#include <chrono>
#include <memory>

#include "base/log/log.h"
#include "frontend/session/session_features.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_preferences.h"
#include "frontend/session/session_window.h"
#include "input/key_event.h"
#include "input/layout_ids.h"
#include "prot/controller_packets.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/session_codes.h"

namespace session {
namespace {

// The peer's backend takes input from the session's main send channel;
// whiteboard packets travel on their own class.
constexpr uint8_t input_send_class = 0;
constexpr uint8_t board_send_class = 3;
// Option 14: the peer releases every key it holds.
// The whiteboard tool the mode reset sends.
constexpr uint8_t board_tool_reset = 10;
// Pointer buttons: the left one draws, the right one (bit 2) leaves the
// drawing; either of bits 1 and 2 ends a stroke.
constexpr uint32_t button_draw = 1;
constexpr uint32_t button_leave = 4;
constexpr uint32_t buttons_end_stroke = 6;

int64_t monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

frontend_input_t::frontend_input_t(i_session_link_t& link, session_features_t& features,
                                   session_preferences_t& preferences, input_facts_t facts)
    : link_(link), features_(features), preferences_(preferences), facts_(std::move(facts)) {}

frontend_input_t::~frontend_input_t() = default;

bool frontend_input_t::may_send() const { return !link_.playback() && link_.running(); }

bool frontend_input_t::send_pointer(uint32_t buttons, uint16_t x, uint16_t y, int16_t wheel) {
    if (!may_send())
        return false;
    std::lock_guard<std::mutex> hold(pointer_lock_);
    if (!pointer_.admit({buttons, x, y, wheel}, monotonic_us()))
        return false;
    if (!translate_pen(buttons, x, y))
        return true;
    // A capture being changed decides where the pointer belongs.
    if (facts_.capture_changing())
        return false;
    const uint8_t sequence = uint8_t(pointer_sequence_.fetch_add(1));
    link_.send_to_peer(prot::sess_pointer_pkt_t(sequence, x, y, wheel, buttons), input_send_class);
    return true;
}

void frontend_input_t::flush_pointer() {
    if (!link_.running())
        return;
    std::lock_guard<std::mutex> hold(pointer_lock_);
    pointer_coalescer_t::event_t e;
    if (!pointer_.flush(monotonic_us(), e))
        return;
    const uint8_t sequence = uint8_t(pointer_sequence_.fetch_add(1));
    link_.send_to_peer(prot::sess_pointer_pkt_t(sequence, e.x, e.y, e.wheel, e.buttons),
                       input_send_class);
}

bool frontend_input_t::send_text(const base::string_t& text) {
    const service::feature_state_t input = features_.feature_state(feature_input);
    if (!link_.running() || !input.is_allowed() || !input.is_enabled() ||
        !(facts_.caps() >> cap_string_input & 1))
        return false;
    const uint8_t sequence = uint8_t(text_sequence_.fetch_add(1));
    link_.send_to_peer(prot::sess_text_input_pkt_t(sequence, text), input_send_class);
    return true;
}

bool frontend_input_t::send_key_event(const input::key_event_t& event, bool force) {
    if (!may_send())
        return false;
    const uint32_t mode = view_input_mode_.load();
    if (event.code == input::KC_ESCAPE && mode != input_mode_none && mode != input_mode_pointer) {
        // Escape ends the drawing instead of reaching the peer.
        bool ended = false;
        {
            std::lock_guard<std::mutex> hold(pointer_lock_);
            if (pen_down_) {
                pen_down_ = false;
                link_.send_to_peer(prot::sess_wb_end_pkt_t(0, 0, true), board_send_class);
                ended = true;
            }
        }
        if (!ended && !event.up())
            set_view_input_mode(input_mode_pointer);
        return false;
    }
    // A release goes whatever changed since its press (the peer's input
    // report, a new backend announcing itself, the keyboard focus): the
    // page forgets the key either way, so a refused release would leave
    // it down on the peer. A release the peer has no press for is dropped
    // there.
    if (!event.up()) {
        const service::feature_state_t input = features_.feature_state(feature_input);
        if (!input.is_allowed() || !input.is_enabled())
            return false;
        if (!facts_.key_focus() && !force)
            return false;
    }
    if (facts_.caps() >> cap_keyboard2 & 1) {
        update_local_keyboard_layout();
        const uint8_t sequence = uint8_t(text_sequence_.fetch_add(1));
        link_.send_to_peer(
            prot::sess_key_event_pkt_t(sequence, event.op, event.code, event.flags, event.value),
            input_send_class);
        return true;
    }
    uint8_t virtual_key = 0;
    if (!input::vk_kc_table_vk(event.code, virtual_key) || virtual_key == 0) {
        frontend_logger().debug("key %u has no legacy form: dropped", event.code);
        return false;
    }
    const uint8_t sequence = uint8_t(text_sequence_.fetch_add(1));
    std::unique_ptr<prot::sess_legacy_key_pkt_t> legacy(prot::sess_legacy_key_pkt_t::from_key_event(
        sequence, event.flags, virtual_key, event.extended != 0));
    link_.send_to_peer(*legacy, input_send_class);
    return true;
}

bool frontend_input_t::send_special_key(const input::key_event_t& event) {
    // Only a peer with system shortcuts of its own takes the combination as
    // one; a desktop peer gets the keys as they were typed.
    if (!(facts_.caps() >> cap_android_keys & 1))
        return false;
    return send_key_event(event, true);
}

bool frontend_input_t::translates_keys() { return preferences_.translates_keys(); }

void frontend_input_t::input_focus_lost() {
    frontend_logger().debug("the remote view lost the keyboard");
}

bool frontend_input_t::send_secure_attention() {
    if (!may_send())
        return false;
    const uint8_t sequence = uint8_t(text_sequence_.fetch_add(1));
    link_.send_to_peer(prot::sess_key_request_pkt_t(sequence), input_send_class);
    return true;
}

bool frontend_input_t::send_motion_input(const prot::pointer_event_t& event) {
    if (!may_send())
        return false;
    const uint8_t sequence = uint8_t(pointer_sequence_.fetch_add(1));
    link_.send_to_peer(prot::sess_pointer_event_pkt_t(sequence, event), input_send_class);
    return true;
}

bool frontend_input_t::send_relative_pointer(uint32_t buttons, int32_t dx, int32_t dy,
                                             int16_t wheel) {
    if (buttons == 0 && dx == 0 && dy == 0 && wheel == 0)
        return false;
    prot::sess_pointer_pkt_t packet(uint8_t(pointer_sequence_.fetch_add(1)), 0, 0, wheel, buttons);
    // Deltas travel as 32-bit two's complement.
    packet.scroll_a = uint32_t(dx);
    packet.scroll_b = uint32_t(dy);
    packet.extended = true;
    link_.send_to_peer(packet, input_send_class);
    return true;
}

void frontend_input_t::restart_numbering() {
    text_sequence_ = 0;
    pointer_sequence_ = 0;
    reset_pace();
}

void frontend_input_t::reset_pace() {
    std::lock_guard<std::mutex> hold(pointer_lock_);
    pointer_.reset();
}

void frontend_input_t::update_local_keyboard_layout() {
    std::lock_guard<std::mutex> hold(keyboard_lock_);
    uint32_t id = 0;
    if (!facts_.local_layout_changed(id))
        return;
    if (!preferences_.set_local_keyboard_layout(id))
        return;
    frontend_logger().info("local keyboard layout %s", input::layout_name(id));
    // Keys held under the old layout would stay down under other codes.
    link_.send_option(prot::option_release_keys, 0);
}

void frontend_input_t::set_remote_keyboard_layout(uint32_t id) {
    {
        std::lock_guard<std::mutex> hold(keyboard_lock_);
        if (!preferences_.set_remote_keyboard_layout(id))
            return;
        frontend_logger().info("remote keyboard layout %s", input::layout_name(id));
    }
    if (std::shared_ptr<i_session_window_t> w = link_.window())
        w->update_keyboard_layout(id);
}

void frontend_input_t::on_keyboard_layout(prot::sess_keyboard_layout_pkt_t& packet) {
    set_remote_keyboard_layout(packet.layout);
}

void frontend_input_t::set_keyboard_mode(uint32_t mode) {
    preferences_.set_keyboard_mode(mode);
    if (std::shared_ptr<i_session_window_t> w = link_.window())
        w->update_keyboard_layout(preferences_.remote_keyboard_layout());
}

void frontend_input_t::set_view_input_mode(uint32_t mode) {
    view_input_mode_ = mode;
    link_.send_to_peer(prot::sess_wb_tool_pkt_t(uint8_t(mode == input_mode_pointer ? 0 : mode)),
                       board_send_class);
}

void frontend_input_t::reset_view_input_mode() {
    view_input_mode_ = input_mode_none;
    link_.send_to_peer(prot::sess_wb_tool_pkt_t(board_tool_reset), board_send_class);
}

void frontend_input_t::set_whiteboard_colour(const base::color_t& colour) {
    std::lock_guard<std::mutex> hold(pointer_lock_);
    pen_colour_ = colour;
}

bool frontend_input_t::translate_pen(uint32_t& buttons, uint16_t x, uint16_t y) {
    const uint32_t mode = view_input_mode_.load();
    const bool board = features_.feature_state(feature_whiteboard).is_allowed();
    if (!board) {
        // The whiteboard was taken away mid-stroke: the stroke ends there.
        if (pen_down_) {
            pen_down_ = false;
            link_.send_to_peer(prot::sess_wb_end_pkt_t(x, y, false), board_send_class);
        }
        return true;
    }
    if (mode == input_mode_none || mode == input_mode_pointer)
        return true;
    if (!pen_down_) {
        if (buttons & button_draw) {
            pen_down_ = true;
            link_.send_to_peer(prot::sess_wb_begin_pkt_t(pen_colour_, x, y), board_send_class);
            return false;
        }
        if (buttons & button_leave) {
            set_view_input_mode(input_mode_pointer);
            return false;
        }
        buttons = 0;
        return true;
    }
    if (!(buttons & buttons_end_stroke)) {
        buttons = 0;
        return true;
    }
    pen_down_ = false;
    link_.send_to_peer(prot::sess_wb_end_pkt_t(x, y, (buttons & button_leave) != 0),
                       board_send_class);
    return false;
}

}  // namespace session
