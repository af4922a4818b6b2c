// The viewer's keys on their way to the peer: key events in the current or
// the legacy form, the special keys, the secure attention request, motion
// input and both ends' keyboard layouts.
#include <memory>

#include "base/log/log.h"
#include "input/key_event.h"
#include "input/layout_ids.h"
#include "prot/controller_packets.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/session_channel.h"
#include "session/frontend/frontend_app.h"
#include "session/frontend/frontend_session.h"
#include "session/frontend/session_view.h"

namespace session {
namespace {

// The peer's backend takes input from the session's main send channel;
// whiteboard packets travel on their own class.
constexpr uint8_t key_send_class = 0;
constexpr uint8_t board_send_class = 3;

// View input modes of the whiteboard: 0 none, 11 the plain pointer.
constexpr uint32_t input_mode_none = 0;
constexpr uint32_t input_mode_pointer = 11;

}  // namespace

bool frontend_session_t::key_focus_allows() {
    bool focused = false;
    {
        std::lock_guard<std::mutex> hold(view_lock_);
        focused = view_ && view_->has_key_focus();
    }
    int32_t kind = 0;
    int32_t value = 0;
    frontend_main_window_t* main = app_.main_window();
    const bool answered = main != nullptr && main->key_focus(kind, value);
    if (!focused)
        return false;
    // Values -5 to -2 are the session's own pages (file manager, playback,
    // VPN), which take no keys.
    return !answered ||
           (kind == frontend_main_window_t::panel_session && (value < -5 || value > -2));
}

bool frontend_session_t::send_key_event(const input::key_event_t& event, bool force) {
    if (is_playback() || state_.load() != state_running)
        return false;
    const uint32_t mode = view_input_mode_.load();
    if (event.code == input::KC_ESCAPE && mode != input_mode_none && mode != input_mode_pointer) {
        // Escape ends the drawing instead of reaching the peer.
        bool ended = false;
        {
            std::lock_guard<std::mutex> hold(pointer_lock_);
            if (pen_down_) {
                pen_down_ = false;
                session_channel_->send(prot::sess_wb_end_pkt_t(0, 0, true), board_send_class, -1);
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
        if (!key_focus_allows() && !force)
            return false;
    }
    if (caps_.load() >> cap_keyboard2 & 1) {
        update_local_keyboard_layout();
        const uint8_t sequence = uint8_t(text_sequence_.fetch_add(1));
        session_channel_->send(
            prot::sess_key_event_pkt_t(sequence, event.op, event.code, event.flags, event.value),
            key_send_class, -1);
        return true;
    }
    uint8_t virtual_key = 0;
    if (!input::vk_kc_table_vk(event.code, virtual_key) || virtual_key == 0) {
        logger().debug("key %u has no legacy form: dropped", event.code);
        return false;
    }
    const uint8_t sequence = uint8_t(text_sequence_.fetch_add(1));
    std::unique_ptr<prot::sess_legacy_key_pkt_t> legacy(prot::sess_legacy_key_pkt_t::from_key_event(
        sequence, event.flags, virtual_key, event.extended != 0));
    session_channel_->send(*legacy, key_send_class, -1);
    return true;
}

bool frontend_session_t::send_special_key(const input::key_event_t& event) {
    // Only a peer with system shortcuts of its own takes the combination as
    // one; a desktop peer gets the keys as they were typed.
    if (!(caps_.load() >> cap_android_keys & 1))
        return false;
    return send_key_event(event, true);
}

void frontend_session_t::input_focus_lost() { logger().debug("the remote view lost the keyboard"); }

void frontend_session_t::update_local_keyboard_layout() {
    std::lock_guard<std::mutex> hold(keyboard_lock_);
    uint32_t id = 0;
    if (!app_.local_layout_changed(*this, id))
        return;
    if (!preferences_.set_local_keyboard_layout(id))
        return;
    logger().info("local keyboard layout %s", input::layout_name(id));
    // Keys held under the old layout would stay down under other codes.
    release_remote_keys();
}

void frontend_session_t::set_remote_keyboard_layout(uint32_t id) {
    {
        std::lock_guard<std::mutex> hold(keyboard_lock_);
        if (!preferences_.set_remote_keyboard_layout(id))
            return;
        logger().info("remote keyboard layout %s", input::layout_name(id));
    }
    if (std::shared_ptr<i_session_window_t> w = window())
        w->update_keyboard_layout(id);
}

void frontend_session_t::set_keyboard_mode(uint32_t mode) {
    preferences_.set_keyboard_mode(mode);
    if (std::shared_ptr<i_session_window_t> w = window())
        w->update_keyboard_layout(preferences_.remote_keyboard_layout());
}

void frontend_session_t::on_keyboard_layout(prot::sess_keyboard_layout_pkt_t& packet) {
    set_remote_keyboard_layout(packet.layout);
}

bool frontend_session_t::send_secure_attention() {
    if (is_playback() || state_.load() != state_running)
        return false;
    const uint8_t sequence = uint8_t(text_sequence_.fetch_add(1));
    session_channel_->send(prot::sess_key_request_pkt_t(sequence), key_send_class, -1);
    return true;
}

bool frontend_session_t::send_motion_input(const prot::pointer_event_t& event) {
    if (is_playback() || state_.load() != state_running)
        return false;
    const uint8_t sequence = uint8_t(pointer_sequence_.fetch_add(1));
    session_channel_->send(prot::sess_pointer_event_pkt_t(sequence, event), key_send_class, -1);
    return true;
}

}  // namespace session
