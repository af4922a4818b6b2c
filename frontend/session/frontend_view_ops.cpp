// frontend/session/frontend_view_ops.cpp: the viewer's controller and its
// view: the remote cursor and follow modes, move/size assistance, the
// viewport, the whiteboard pen, pointer capture and relative mouse.
#include "base/config/config_binding.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "base/threads/executor.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/frontend_session.h"
#include "frontend/session/session_view.h"
#include "frontend/session/view_switches.h"
#include "prot/controller_packets.h"
#include "prot/input_packets.h"
#include "prot/session_channel.h"
#include "prot/session_codes.h"

namespace session {
namespace {

// Send classes of the session channel: pointer input (the backend takes
// input from the main one) and the whiteboard.
constexpr uint8_t class_pointer = 0;
constexpr uint8_t class_board = 3;

}  // namespace

template <typename F>
bool frontend_session_t::with_view(F&& f) {
    std::lock_guard<std::mutex> hold(view_lock_);
    if (!view_)
        return false;
    f(*view_);
    return true;
}

bool frontend_session_t::call_view(const std::function<void(session_view_t&)>& f) {
    return with_view(f);
}

void frontend_session_t::show_remote_cursor(uint32_t mode) {
    const bool shown = with_view([&](session_view_t& view) {
        if (mode == 0)
            view.set_follow_remote_cursor(false);
    });
    if (!shown)
        return;
    viewing_.set_remote_cursor_mode(mode);
    send_option(prot::option_cursor_mode, int32_t(mode));
}

void frontend_session_t::follow_remote_cursor(bool on) {
    if (on && view_settings().remote_cursor_mode == 0)
        show_remote_cursor(2);
    const bool done = with_view([&](session_view_t& view) { view.set_follow_remote_cursor(on); });
    if (!done)
        return;
    log_usage("follow_rem_mouse", on ? "state=enabled" : "state=disabled");
    viewing_.set_follow_remote_cursor(on);
}

void frontend_session_t::set_show_remote_cursor_option(uint32_t mode) {
    settings_.store_session_u32("qx.session.show_remote_cursor_option", mode);
    show_remote_cursor(mode);
    settings_.store_session_bool("qx.session.follow_remote_cursor",
                                 view_settings().follow_remote_cursor);
}

void frontend_session_t::set_follow_remote_cursor(bool on) {
    settings_.store_session_bool("qx.session.follow_remote_cursor", on);
    follow_remote_cursor(on);
    settings_.store_session_u32("qx.session.show_remote_cursor_option",
                                view_settings().remote_cursor_mode);
}

void frontend_session_t::set_move_size_hlp(bool on) {
    settings_.store_session_bool("qx.session.move_size_hlp", on);
    viewing_.set_move_size_hlp(on);
    if (has_view())
        send_option(prot::option_move_size, on ? 1 : 0);
}

bool frontend_session_t::request_sysinfo() {
    if (!facts().cap(cap_sysinfo))
        return false;
    logger().info("asking for the peer's system information");
    send_option(prot::option_sysinfo, 0);
    return true;
}

void frontend_session_t::request_system_information(i_system_info_receiver_t* receiver) {
    const uint32_t state = state_.load();
    const bool closing = state == state_closing || state == state_closed;
    const bool reports = ((caps_.load() >> cap_sysinfo) & 1) != 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        sysinfo_receiver_ = nullptr;
        if (closing || receiver == nullptr || !reports)
            return;
        sysinfo_receiver_ = receiver;
    }
    (void)request_sysinfo();
}

bool frontend_session_t::system_information_allowed() {
    return features_.can_show_sysinfo(facts());
}

void frontend_session_t::on_sysinfo(prot::sess_sysinfo_pkt_t& packet) {
    i_system_info_receiver_t* receiver = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        receiver = std::exchange(sysinfo_receiver_, nullptr);
    }
    if (receiver == nullptr) {
        logger().debug("system information nobody asked for ignored");
        return;
    }
    // Shown on the GUI thread: a channel worker that waited for it there
    // could hold up the teardown, which waits for the worker. The
    // teardown cancels the delivery with the session's other GUI work.
    std::shared_ptr<const prot::sysinfo_record_t> record = packet.record;
    const uint32_t flags = packet.status;
    if (!app_.gui_executor().post(
            [receiver, record, flags] { receiver->update_system_info(record.get(), flags); }, this))
        logger().warning("the peer's system information could not be shown");
}

bool frontend_session_t::reset_viewport() {
    std::shared_ptr<i_session_window_t> w = window();
    if (!w || w->view() < 0 || !facts().cap(cap_reset_vp_resolution) || is_playback())
        return false;
    send_option(prot::option_reset_viewport, 0);
    with_view([](session_view_t& view) { view.select_monitor(view.current_monitor()); });
    return true;
}

bool frontend_session_t::switch_relative_mouse(bool wanted, bool confirmed) {
    if (relative_mouse_.load() == wanted || !session_features_t::can_relative_pointer(facts()))
        return false;
    if (wanted) {
        const service::feature_state_t input = features_.feature_state(feature_input);
        if (input.is_disabled() || input.is_forbidden())
            return false;
        if (!confirmed) {
            logger().info("relative mouse waits for the user's confirmation");
            return false;
        }
    }
    relative_mouse_ = wanted;
    send_option(prot::option_pointer_reports, wanted ? 1 : 0);
    if (wanted) {
        if (!view_settings().auto_mouse_capture)
            capture_remote_cursor(true, false);
        return true;
    }
    if (pointer_captured_.load())
        capture_remote_cursor(false, true);
    const uint32_t mode = view_switches_t::mode_of_code(
        settings_.load_own_session_u32("qx.image.viewmode", "qx.session.viewmode"));
    with_view([&](session_view_t& view) {
        if (view.view_mode() != mode)
            view.set_view_mode(mode);
    });
    return true;
}

void frontend_session_t::hold_local_pointer(bool hold) {
    frontend_main_window_t* main = app_.main_window();
    if (!main)
        return;
    // Let go in the reverse order of holding.
    if (hold) {
        main->set_local_pointer_free(false);
        main->set_local_pointer_confined(*this, true);
    } else {
        main->set_local_pointer_confined(*this, false);
        main->set_local_pointer_free(true);
    }
}

void frontend_session_t::capture_remote_cursor(bool on, bool force,
                                               std::optional<std::pair<uint16_t, uint16_t>> saved) {
    std::lock_guard<std::mutex> hold(input_lock_);
    if (!has_view())
        return;
    if (on) {
        const service::feature_state_t input = features_.feature_state(feature_input);
        if (!relative_mouse_.load() || input.is_disabled() || input.is_forbidden())
            return;
    }
    capture_changing_ = true;
    const uint32_t cursor = view_settings().remote_cursor_mode;
    if (saved && capture_wanted_.load()) {
        // The capture the user wanted comes back: the saved place no longer
        // matters.
        saved.reset();
        if (on && cursor != 0)
            show_remote_cursor(0);
        else if (!on && cursor != 1)
            show_remote_cursor(1);
    } else if (pointer_captured_.load() == on) {
        capture_changing_ = false;
        return;
    } else if (on) {
        if (force)
            show_remote_cursor(1);
        else if (cursor != 0)
            show_remote_cursor(0);
    } else {
        show_remote_cursor(settings_.load_own_session_u32("qx.image.show_remote_cursor_option",
                                                          "qx.session.show_remote_cursor_option"));
    }
    if (on) {
        with_view([](session_view_t& view) {
            if (view.view_mode() == 0)
                view.set_view_mode(2);
        });
    } else if (saved) {
        // The local pointer is placed over the remote one by the window;
        // the pace starts from there.
        input_.reset_pace();
    }
    if (pointer_captured_.exchange(on) != on)
        hold_local_pointer(on);
    if (!saved)
        capture_wanted_ = on;
    capture_changing_ = false;
}

bool frontend_session_t::send_relative_pointer(uint32_t buttons, int32_t dx, int32_t dy,
                                               int16_t wheel) {
    if (state_.load() != state_running || !facts().cap(cap_relative_mouse_input) ||
        !relative_mouse_.load() || !pointer_captured_.load())
        return false;
    return input_.send_relative_pointer(buttons, dx, dy, wheel);
}

void frontend_session_t::apply_monitor_switch_timeouts() {
    uint64_t values[3] = {750, 5000, 3000};
    for (int i = 0; i < 3; ++i) {
        if (!switch_timeouts_[i])
            continue;
        try {
            values[i] = switch_timeouts_[i]->load();
        } catch (const base::strconv_exception_t&) {
            // Logged by the binding; the built-in value stays.
        }
    }
    with_view([&](session_view_t& view) {
        view.set_monitor_switch_timeouts(values[0], values[1], values[2]);
    });
}

void frontend_session_t::apply_image_settings() {
    const base::string_t own = settings_.own_client_text();
    view_settings_t v;
    v.remote_cursor_mode = settings_.load_session_u32(own, "qx.image.show_remote_cursor_option",
                                                      "qx.session.show_remote_cursor_option");
    v.follow_remote_cursor = settings_.load_session_bool(own, "qx.image.follow_remote_cursor",
                                                         "qx.session.follow_remote_cursor");
    v.move_size_hlp =
        settings_.load_session_bool(own, "qx.image.move_size_hlp", "qx.session.move_size_hlp");
    quality_state_t q;
    const session_facts_t f = facts();
    q.adaptive = session_features_t::adaptive_quality_available(f) &&
                 settings_.load_session_bool(own, "qx.image.quality_adaptive",
                                             "qx.session.quality_adaptive");
    q.preset =
        settings_.load_session_u32(own, "qx.image.quality_preset", "qx.session.quality_preset");
    q.lossless_wanted = settings_.load_session_bool(own, "qx.image.quality_lossless",
                                                    "qx.session.quality_lossless");
    v.auto_keyboard =
        settings_.load_session_bool(own, "qx.image.auto_keyboard", "qx.session.auto_keyboard");
    v.kbd_mode = settings_.load_session_u32(own, "qx.input.kbd_mode", "qx.session.kbd_mode");
    q.encoding_mode =
        settings_.load_session_u32(own, "qx.image.encoding_mode", "qx.session.encoding_mode");
    v.auto_mouse_capture = settings_.load_session_bool(own, "qx.input.auto_mouse_capture",
                                                       "qx.session.auto_mouse_capture");
    v.audio_wanted =
        settings_.load_session_u32(own, "qx.audio.playback_mode", "qx.session.audio.playback") != 0;
    const uint32_t view_mode = view_switches_t::mode_of_code(
        settings_.load_session_u32(own, "qx.image.viewmode", "qx.session.viewmode"));
    v.follow_remote_focus = settings_.load_session_u32(own, "qx.image.follow_remote_focus",
                                                       "qx.session.follow_remote_focus") == 1;
    v.touch_mode = settings_.load_session_u32(own, "qx.input.touch_mode", "qx.session.touch_mode");
    base::config_value_t touch_auto(app_.config(), "qx.input.auto_touch_to_touch_mode");
    bool auto_touch = true;
    try {
        auto_touch = touch_auto.load_bool();
    } catch (const base::strconv_exception_t&) {}
    if (auto_touch && f.cap(cap_motion_input) &&
        !settings_.has_session_entry(own, "qx.session.touch_mode"))
        v.touch_mode = 0;
    q.lossless_available = f.cap(cap_lossless_codec);
    // The cursor mode and the follow flag are applied below.
    viewing_.start_with(v, q);
    show_remote_cursor(v.remote_cursor_mode);
    follow_remote_cursor(v.follow_remote_cursor);
    if (has_view())
        send_option(prot::option_move_size, v.move_size_hlp ? 1 : 0);
    with_view([&](session_view_t& view) {
        view.set_view_mode(view_mode);
        view.set_follow_remote_focus(v.follow_remote_focus);
        view.set_night_mode(preferences_.query_night_mode());
    });
    apply_monitor_switch_timeouts();
}

}  // namespace session
