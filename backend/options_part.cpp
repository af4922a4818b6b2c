#include "backend/options_part.h"

#include <utility>

#include "backend/adaptive_quality.h"
#include "backend/desk_channel.h"
#include "backend/desktop_options.h"
#include "base/config/config_store.h"
#include "base/math/geometry.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "ipc/session_packets.h"
#include "prot/option_packets.h"
#include "prot/session_codes.h"
#include "service/admission/permission_names.h"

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

option_target_t::~option_target_t() = default;

options_part_t::options_part_t(uint32_t session_number, option_target_t& target)
    : logger_("backend_session"), number_(session_number), target_(target) {}

options_part_t::~options_part_t() = default;

void options_part_t::reply(const prot::sess_option_pkt_t& packet, uint8_t status, uint32_t detail) {
    target_.send_to_peer(prot::sess_option_reply_pkt_t(packet.option, packet.value, status, detail),
                         reply_send_class);
}

void options_part_t::on_option(prot::sess_option_pkt_t& packet) {
    const uint32_t v = uint32_t(packet.value);
    const bool on = v != 0;
    switch (packet.option) {
    case prot::option_quality:
    case prot::option_quality_quiet: {
        const uint8_t level = uint8_t(v);
        const bool refresh = packet.option == prot::option_quality;
        logger_.info("session %u: quality level %u", number_, level);
        target_.with_screen(
            [&](desk_channel_t& screen) { screen.set_quality_level(level, refresh); });
        break;
    }
    case prot::option_audio: {
        bool refused = false;
        refused = target_.audio_refused();
        if (refused) {
            logger_.warning("session %u: audio %u refused", number_, v);
            break;
        }
        logger_.info("session %u: audio %s", number_, on ? "on" : "off");
        target_.broadcast_if(target_.change_enabled(service::perm_audio, on));
        // The sender follows even when the state word did not change (a
        // viewer asking again after a sender could not start).
        if (!target_.follow_sound())
            logger_.warning("session %u: the sound cannot follow its state", number_);
        break;
    }
    case prot::option_clipboard:
    case prot::option_clipboard_split:
        logger_.info("session %u: clipboard sync %s", number_, on ? "on" : "off");
        target_.broadcast_if(target_.change_enabled(service::perm_clipboard, on));
        break;
    case prot::option_clipboard_files:
        logger_.info("session %u: clipboard files %s", number_, on ? "on" : "off");
        target_.broadcast_if(target_.change_enabled(service::perm_clipboard_files, on));
        break;
    case prot::option_move_size:
        logger_.info("session %u: move/size assistance %s", number_, on ? "on" : "off");
        if (input::desktop_monitor_t* monitor = target_.desktop_monitor())
            monitor->set_move_size_assist(on);
        break;
    case prot::option_control_input: {
        logger_.info("session %u: control input %s", number_, on ? "on" : "off");
        const bool changed = target_.change_enabled(service::perm_input, on);
        target_.apply_input_permission();
        target_.broadcast_if(changed);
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
        if (input::desktop_monitor_t* monitor = target_.desktop_monitor())
            monitor->set_pointer_mode(int32_t(v));
        break;
    case prot::option_adaptive: adaptive(packet); break;
    case prot::option_vp8_quality:
        logger_.info("session %u: VP8 quality %d", number_, packet.value);
        target_.with_screen([&](desk_channel_t& screen) { screen.set_vp8_quality(packet.value); });
        break;
    case prot::option_streaming:
        logger_.info("session %u: %s screen streaming", number_, on ? "Enabling" : "Disabling");
        target_.set_streaming(on);
        break;
    case prot::option_block_input: target_.block_local_input(packet); break;
    case prot::option_viewport: viewport(packet, false); break;
    case prot::option_reset_viewport: viewport(packet, true); break;
    case prot::option_release_keys:
        logger_.info("session %u: release every key", number_);
        if (input::input_injector_t* injector = target_.injector())
            injector->release_all_keys();
        break;
    case prot::option_sysinfo:
        logger_.info("session %u: system information asked", number_);
        target_.request_sysinfo();
        break;
    case prot::option_lock_on_end: {
        bool allowed = false;
        allowed = target_.effective_state(service::perm_lock_desk).is_allowed();
        if (!allowed) {
            logger_.warning("session %u: lock on end %u refused", number_, v);
            break;
        }
        logger_.info("session %u: lock on end %s", number_, on ? "on" : "off");
        target_.broadcast_if(target_.change_enabled(service::perm_lock_desk, on));
        break;
    }
    case prot::option_privacy: privacy(packet); break;
    case prot::option_stream_reset:
        logger_.info("session %u: stream reset", number_);
        target_.with_screen([](desk_channel_t& screen) { screen.request_reset(); });
        break;
    case prot::option_retransmit:
        logger_.info("session %u: retransmit", number_);
        target_.with_screen([](desk_channel_t& screen) { screen.request_refresh(); });
        break;
    case prot::option_full_colour:
        logger_.info("session %u: full colour %s", number_, on ? "on" : "off");
        target_.with_screen([&](desk_channel_t& screen) { screen.set_subsampling(on ? 1 : 0); });
        if (on) {
            target_.send_to_peer(prot::sess_pkt_4d_t(1), reply_send_class);
            target_.send_to_service(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_record_value, 1));
        }
        break;
    case prot::option_pointer_reports:
        logger_.info("session %u: pointer reports %s", number_, on ? "on" : "off");
        target_.with_screen([&](desk_channel_t& screen) { screen.set_pointer_reports(on); });
        break;
    case prot::option_encoding_mode:
        logger_.info("session %u: all lossy %s", number_, on ? "on" : "off");
        target_.with_screen([&](desk_channel_t& screen) { screen.set_all_lossy(on); });
        break;
    default:
        logger_.error("session %u: option %u (value %d) is no option", number_, packet.option,
                      packet.value);
        break;
    }
}

void options_part_t::adaptive(const prot::sess_option_pkt_t& packet) {
    if (!adaptive_allowed(target_.config()))
        return;
    const uint32_t v = uint32_t(packet.value);
    logger_.info("session %u: adaptive quality mode %u", number_, v);
    const bool streaming = target_.streaming_requested();
    adaptive_quality_t& record = target_.adaptive();
    // Before streaming starts the first picture is whole anyway.
    if (!streaming)
        record.set_refresh(false);
    if (v == prot::adaptive_refresh_only) {
        record.set_refresh(true);
    } else if (v <= prot::adaptive_mode_max) {
        record.set_mode(int32_t(v) - 1);
        record.start();
    }
}

void options_part_t::viewport(const prot::sess_option_pkt_t& packet, bool restore) {
    using reply_t = prot::sess_option_reply_pkt_t;
    const uint32_t v = uint32_t(packet.value);
    const base::size_t size = base::size_t::make(int32_t(v >> prot::viewport_width_shift),
                                                 int32_t(v & prot::viewport_height_mask));
    const bool allowed = target_.effective_state(service::perm_input).is_allowed();
    if (!allowed) {
        logger_.warning("session %u: viewport %s refused without input", number_,
                        restore ? "reset" : "change");
        reply(packet, reply_t::not_permitted, 0);
        return;
    }
    base::string_t name;
    target_.with_screen([&](desk_channel_t& screen) { name = screen.monitor_name(); });
    if (name.empty()) {
        reply(packet, reply_t::failed, 0);
        return;
    }
    desktop_options_t& options = target_.desktop_options();
    if (restore) {
        logger_.info("session %u: viewport of %s restored", number_, name.c_str());
        options.restore_monitor(name);
        reply(packet, reply_t::done, 0);
        return;
    }
    logger_.info("session %u: viewport %d x %d", number_, size.cx, size.cy);
    // No fitting mode is a failure: the picture keeps its size.
    if (!options.resize_monitor(name, size, number_)) {
        reply(packet, reply_t::failed, 0);
        return;
    }
    reply(packet, reply_t::done, 0);
    base::rect_t rect;
    bool found = false;
    target_.with_screen([&](desk_channel_t& screen) {
        found = screen.has_monitor();
        rect = screen.geometry();
    });
    if (found)
        target_.monitor_changed(rect);
}

void options_part_t::privacy(const prot::sess_option_pkt_t& packet) {
    using reply_t = prot::sess_option_reply_pkt_t;
    if (!target_.desktop_shown())
        return;
    const bool on = packet.value != 0;
    const char* verb = on ? "enable" : "disable";
    const service::feature_state_t s = target_.effective_state(service::perm_privacy_feature);
    if (!s.is_supported()) {
        logger_.warning("session %u: privacy %s refused: support (%d)", number_, verb,
                        packet.value);
        reply(packet, reply_t::not_possible, 0);
        return;
    }
    const prot::ipc_user_identity_t own = target_.own_identity();
    const prot::ipc_user_identity_t who = target_.peer();
    // Never for a session of this installation with itself: the viewer
    // would blank the screen it is looking at.
    if ((!who.name.empty() && who.name == own.name) ||
        (who.number != 0 && who.number == own.number)) {
        logger_.warning("session %u: privacy %s refused: own session (%d)", number_, verb,
                        packet.value);
        reply(packet, reply_t::not_possible, prot::privacy_detail_own_session);
        return;
    }
    if (!s.is_allowed()) {
        logger_.warning("session %u: privacy %s refused (%d)", number_, verb, packet.value);
        reply(packet, reply_t::not_permitted, 0);
        return;
    }
    logger_.info("session %u: privacy %s", number_, verb);
    const bool changed = target_.change_enabled(service::perm_privacy_feature, on);
    bool switched = false;
    target_.with_screen([&](desk_channel_t& screen) {
        if (on)
            screen.privacy_on();
        else
            screen.privacy_off();
        switched = screen.privacy_active() == on;
        screen.report_privacy(on);
    });
    if (!switched) {
        logger_.error("session %u: privacy %s failed (%d)", number_, verb, packet.value);
        reply(packet, reply_t::failed, prot::privacy_detail_switch_failed);
    } else {
        // The wallpaper follows the sessions' privacy.
        target_.privacy_changed(on);
    }
    target_.broadcast_if(changed);
}

}  // namespace session
