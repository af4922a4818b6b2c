// The viewer's session options (0x07) as a backend session executes them:
// each option's gate, its effect on the permissions, the screen channel
// and the local desktop, and the replies (0x3f) of options 13, 17 and 20.
#include <utility>

#include "base/config/config_store.h"
#include "base/math/geometry.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "ipc/session_packets.h"
#include "prot/option_packets.h"
#include "prot/session_codes.h"
#include "service/admission/permission_names.h"
#include "session/backend/backend_app.h"
#include "session/backend/backend_session.h"
#include "session/backend/desk_channel.h"
#include "session/backend/desktop_options.h"
#include "session/backend/sysinfo_part.h"

namespace session {
namespace {

// Replies and notices travel on the session channel's class 3.
constexpr uint8_t reply_send_class = 3;

// "qx.features.quality_adaptive", on when absent or unreadable.
bool adaptive_allowed(const base::config_store_t& config) {
    base::string_t text;
    bool value = true;
    if (!config.get_from(base::config_store_t::all_layers, "qx.features.quality_adaptive", text,
                         nullptr, nullptr) ||
        !base::string_to_bool(text, value))
        return true;
    return value;
}

}  // namespace

void backend_session_t::option_reply(const prot::sess_option_pkt_t& packet, uint8_t status,
                                     uint32_t detail) {
    send_to_peer(prot::sess_option_reply_pkt_t(packet.option, packet.value, status, detail),
                 reply_send_class);
}

bool backend_session_t::change_enabled(uint32_t index, bool on) {
    base::mutex_guard_t lock(permission_lock_);
    const bool changed = current_[index].is_enabled() != on;
    current_[index].set_enabled(on);
    return changed;
}

void backend_session_t::broadcast_if(bool changed) {
    if (!changed)
        return;
    base::mutex_guard_t lock(permission_lock_);
    broadcast();
}

void backend_session_t::on_option(prot::sess_option_pkt_t& packet) {
    const uint32_t v = uint32_t(packet.value);
    const bool on = v != 0;
    switch (packet.option) {
    case prot::option_quality:
    case prot::option_quality_quiet: {
        const uint8_t level = uint8_t(v);
        const bool refresh = packet.option == prot::option_quality;
        logger_.info("session %u: quality level %u", number_, level);
        with_screen([&](desk_channel_t& screen) { screen.set_quality_level(level, refresh); });
        break;
    }
    case prot::option_audio: {
        bool refused = false;
        {
            base::mutex_guard_t lock(permission_lock_);
            refused =
                !audio_supported() || !effective_state_locked(service::perm_audio).is_allowed();
        }
        if (refused) {
            logger_.warning("session %u: audio %u refused", number_, v);
            break;
        }
        logger_.info("session %u: audio %s", number_, on ? "on" : "off");
        broadcast_if(change_enabled(service::perm_audio, on));
        // The sender follows even when the state word did not change (a
        // viewer asking again after a sender could not start).
        if (!post(&backend_session_t::apply_sound))
            logger_.warning("session %u: the sound cannot follow its state", number_);
        break;
    }
    case prot::option_clipboard:
    case prot::option_clipboard_split:
        logger_.info("session %u: clipboard sync %s", number_, on ? "on" : "off");
        broadcast_if(change_enabled(service::perm_clipboard, on));
        break;
    case prot::option_clipboard_files:
        logger_.info("session %u: clipboard files %s", number_, on ? "on" : "off");
        broadcast_if(change_enabled(service::perm_clipboard_files, on));
        break;
    case prot::option_move_size:
        logger_.info("session %u: move/size assistance %s", number_, on ? "on" : "off");
        if (input::desktop_monitor_t* monitor = app_.desktop_monitor())
            monitor->set_move_size_assist(on);
        break;
    case prot::option_control_input: {
        logger_.info("session %u: control input %s", number_, on ? "on" : "off");
        const bool changed = change_enabled(service::perm_input, on);
        {
            base::mutex_guard_t lock(permission_lock_);
            apply_input_permission();
        }
        broadcast_if(changed);
        break;
    }
    case prot::option_cursor_mode:
        // Stored unchanged, a mode the monitor does not know would be taken
        // for one it does.
        if (v > prot::cursor_mode_max) {
            logger_.warning("session %u: remote cursor mode %u ignored", number_, v);
            break;
        }
        logger_.info("session %u: remote cursor mode %u", number_, v);
        if (input::desktop_monitor_t* monitor = app_.desktop_monitor())
            monitor->set_pointer_mode(int32_t(v));
        break;
    case prot::option_adaptive: option_adaptive(packet); break;
    case prot::option_vp8_quality:
        logger_.info("session %u: VP8 quality %d", number_, packet.value);
        with_screen([&](desk_channel_t& screen) { screen.set_vp8_quality(packet.value); });
        break;
    case prot::option_streaming:
        logger_.info("session %u: %s screen streaming", number_, on ? "Enabling" : "Disabling");
        {
            base::mutex_guard_t lock(workers_lock_);
            streaming_requested_ = on;
        }
        apply_streaming();
        break;
    case prot::option_block_input: option_block_input(packet); break;
    case prot::option_viewport: option_viewport(packet, false); break;
    case prot::option_reset_viewport: option_viewport(packet, true); break;
    case prot::option_release_keys:
        logger_.info("session %u: release every key", number_);
        if (input::input_injector_t* injector = app_.injector())
            injector->release_all_keys();
        break;
    case prot::option_sysinfo:
        logger_.info("session %u: system information asked", number_);
        sysinfo_->request();
        break;
    case prot::option_lock_on_end: {
        bool allowed = false;
        {
            base::mutex_guard_t lock(permission_lock_);
            allowed = effective_state_locked(service::perm_lock_desk).is_allowed();
        }
        if (!allowed) {
            logger_.warning("session %u: lock on end %u refused", number_, v);
            break;
        }
        logger_.info("session %u: lock on end %s", number_, on ? "on" : "off");
        broadcast_if(change_enabled(service::perm_lock_desk, on));
        break;
    }
    case prot::option_privacy: option_privacy(packet); break;
    case prot::option_stream_reset:
        logger_.info("session %u: stream reset", number_);
        with_screen([](desk_channel_t& screen) { screen.request_reset(); });
        break;
    case prot::option_retransmit:
        logger_.info("session %u: retransmit", number_);
        with_screen([](desk_channel_t& screen) { screen.request_refresh(); });
        break;
    case prot::option_full_colour:
        logger_.info("session %u: full colour %s", number_, on ? "on" : "off");
        with_screen([&](desk_channel_t& screen) { screen.set_subsampling(on ? 1 : 0); });
        if (on) {
            send_to_peer(prot::sess_pkt_4d_t(1), reply_send_class);
            send_to_service(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_record_value, 1));
        }
        break;
    case prot::option_pointer_reports:
        logger_.info("session %u: pointer reports %s", number_, on ? "on" : "off");
        with_screen([&](desk_channel_t& screen) { screen.set_pointer_reports(on); });
        break;
    case prot::option_encoding_mode:
        logger_.info("session %u: all lossy %s", number_, on ? "on" : "off");
        with_screen([&](desk_channel_t& screen) { screen.set_all_lossy(on); });
        break;
    default:
        logger_.error("session %u: option %u (value %d) is no option", number_, packet.option,
                      packet.value);
        break;
    }
}

void backend_session_t::option_adaptive(const prot::sess_option_pkt_t& packet) {
    if (!adaptive_allowed(app_.config()))
        return;
    const uint32_t v = uint32_t(packet.value);
    logger_.info("session %u: adaptive quality mode %u", number_, v);
    bool streaming = false;
    {
        base::mutex_guard_t lock(workers_lock_);
        streaming = streaming_requested_;
    }
    // Before streaming starts the first picture is whole anyway.
    if (!streaming)
        adaptive_->set_refresh(false);
    if (v == prot::adaptive_refresh_only) {
        adaptive_->set_refresh(true);
    } else if (v <= prot::adaptive_mode_max) {
        adaptive_->set_mode(int32_t(v) - 1);
        adaptive_->start();
    }
}

void backend_session_t::option_block_input(const prot::sess_option_pkt_t& packet) {
    const bool on = packet.value != 0;
    bool changed = false;
    {
        base::mutex_guard_t lock(permission_lock_);
        if (!effective_state_locked(service::perm_block_input).is_allowed()) {
            logger_.warning("session %u: block local input %d refused", number_, packet.value);
            return;
        }
        logger_.info("session %u: block local input %s", number_, on ? "on" : "off");
        changed = current_[service::perm_block_input].is_enabled() != on;
        current_[service::perm_block_input].set_enabled(on);
        base::mutex_guard_t workers(workers_lock_);
        input::input_injector_t* injector = app_.injector();
        input::desktop_monitor_t* monitor = app_.desktop_monitor();
        if (on && !local_input_blocked_) {
            local_input_blocked_ = true;
            if (injector)
                injector->block();
            if (monitor)
                monitor->set_local_input_enabled(false);
        } else if (!on && local_input_blocked_) {
            local_input_blocked_ = false;
            if (injector)
                injector->unblock();
            if (monitor)
                monitor->set_local_input_enabled(true);
        }
    }
    broadcast_if(changed);
}

void backend_session_t::option_viewport(const prot::sess_option_pkt_t& packet, bool restore) {
    using reply_t = prot::sess_option_reply_pkt_t;
    const uint32_t v = uint32_t(packet.value);
    const base::size_t size = base::size_t::make(int32_t(v >> prot::viewport_width_shift),
                                                 int32_t(v & prot::viewport_height_mask));
    bool allowed = false;
    {
        base::mutex_guard_t lock(permission_lock_);
        allowed = effective_state_locked(service::perm_input).is_allowed();
    }
    if (!allowed) {
        logger_.warning("session %u: viewport %s refused without input", number_,
                        restore ? "reset" : "change");
        option_reply(packet, reply_t::not_permitted, 0);
        return;
    }
    base::string_t name;
    with_screen([&](desk_channel_t& screen) { name = screen.monitor_name(); });
    if (name.empty()) {
        option_reply(packet, reply_t::failed, 0);
        return;
    }
    desktop_options_t& options = app_.desktop_options();
    if (restore) {
        logger_.info("session %u: viewport of %s restored", number_, name.c_str());
        options.restore_monitor(name);
        option_reply(packet, reply_t::done, 0);
        return;
    }
    logger_.info("session %u: viewport %d x %d", number_, size.cx, size.cy);
    // No fitting mode is a failure: the picture keeps its size.
    if (!options.resize_monitor(name, size, number_)) {
        option_reply(packet, reply_t::failed, 0);
        return;
    }
    option_reply(packet, reply_t::done, 0);
    base::rect_t rect;
    bool found = false;
    with_screen([&](desk_channel_t& screen) {
        found = screen.has_monitor();
        rect = screen.geometry();
    });
    if (found)
        app_.monitor_changed(rect);
}

void backend_session_t::option_privacy(const prot::sess_option_pkt_t& packet) {
    using reply_t = prot::sess_option_reply_pkt_t;
    if ((channel_set() & channel_deskrt) == 0)
        return;
    const bool on = packet.value != 0;
    const char* verb = on ? "enable" : "disable";
    service::feature_state_t s;
    {
        base::mutex_guard_t lock(permission_lock_);
        s = effective_state_locked(service::perm_privacy_feature);
    }
    if (!s.is_supported()) {
        logger_.warning("session %u: privacy %s refused: support (%d)", number_, verb,
                        packet.value);
        option_reply(packet, reply_t::not_possible, 0);
        return;
    }
    const prot::ipc_user_identity_t own = app_.client_identity();
    const prot::ipc_user_identity_t who = peer();
    // Never for a session of this installation with itself: the viewer
    // would blank the screen it is looking at.
    if ((!who.name.empty() && who.name == own.name) ||
        (who.number != 0 && who.number == own.number)) {
        logger_.warning("session %u: privacy %s refused: own session (%d)", number_, verb,
                        packet.value);
        option_reply(packet, reply_t::not_possible, prot::privacy_detail_own_session);
        return;
    }
    if (!s.is_allowed()) {
        logger_.warning("session %u: privacy %s refused (%d)", number_, verb, packet.value);
        option_reply(packet, reply_t::not_permitted, 0);
        return;
    }
    logger_.info("session %u: privacy %s", number_, verb);
    const bool changed = change_enabled(service::perm_privacy_feature, on);
    bool switched = false;
    with_screen([&](desk_channel_t& screen) {
        if (on)
            screen.privacy_on();
        else
            screen.privacy_off();
        switched = screen.privacy_active() == on;
        screen.report_privacy(on);
    });
    if (!switched) {
        logger_.error("session %u: privacy %s failed (%d)", number_, verb, packet.value);
        option_reply(packet, reply_t::failed, prot::privacy_detail_switch_failed);
    } else {
        // The wallpaper follows the sessions' privacy.
        app_.privacy_changed(*this, on);
    }
    broadcast_if(changed);
}

}  // namespace session
