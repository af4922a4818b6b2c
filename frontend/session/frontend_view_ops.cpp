#include "frontend/session/frontend_view_ops.h"

#include "base/config/config_binding.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "base/threads/executor.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/frontend_input.h"
#include "frontend/session/frontend_view_settings.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_preferences.h"
#include "frontend/session/session_settings.h"
#include "frontend/session/session_view.h"
#include "frontend/session/session_window.h"
#include "frontend/session/view_switches.h"
#include "prot/controller_packets.h"
#include "prot/input_packets.h"
#include "prot/session_channel.h"
#include "prot/session_codes.h"

namespace session {

frontend_view_ops_t::frontend_view_ops_t(view_ops_context_t context)
    : context_(std::move(context)) {
    const char* const timeouts[] = {"qx.session.timeout.monitor_switch",
                                    "qx.session.timeout.monitor_switch.after_mouse",
                                    "qx.session.timeout.monitor_switch.after_focus"};
    for (int i = 0; i < 3; ++i)
        switch_timeouts_[i] = std::make_unique<base::config_value_u64_t>(
            context_.app.config(), 0, timeouts[i], [this] { apply_monitor_switch_timeouts(); });
}

frontend_view_ops_t::~frontend_view_ops_t() = default;

bool frontend_view_ops_t::has_view() const {
    return context_.with_view([](session_view_t&) {});
}

void frontend_view_ops_t::release_local_pointer() {
    if (relative_mouse_.load() || pointer_captured_.load())
        hold_local_pointer(false);
}

void frontend_view_ops_t::show_remote_cursor(uint32_t mode) {
    const bool shown = context_.with_view([&](session_view_t& view) {
        if (mode == 0)
            view.set_follow_remote_cursor(false);
    });
    if (!shown)
        return;
    context_.viewing.set_remote_cursor_mode(mode);
    context_.link.send_option(prot::option_cursor_mode, int32_t(mode));
}

void frontend_view_ops_t::follow_remote_cursor(bool on) {
    if (on && context_.viewing.view_settings().remote_cursor_mode == 0)
        show_remote_cursor(2);
    const bool done =
        context_.with_view([&](session_view_t& view) { view.set_follow_remote_cursor(on); });
    if (!done)
        return;
    context_.link.log_usage("follow_rem_mouse", on ? "state=enabled" : "state=disabled");
    context_.viewing.set_follow_remote_cursor(on);
}

void frontend_view_ops_t::set_show_remote_cursor_option(uint32_t mode) {
    context_.settings.store_session_u32("qx.session.show_remote_cursor_option", mode);
    show_remote_cursor(mode);
    context_.settings.store_session_bool("qx.session.follow_remote_cursor",
                                         context_.viewing.view_settings().follow_remote_cursor);
}

void frontend_view_ops_t::set_follow_remote_cursor(bool on) {
    context_.settings.store_session_bool("qx.session.follow_remote_cursor", on);
    follow_remote_cursor(on);
    context_.settings.store_session_u32("qx.session.show_remote_cursor_option",
                                        context_.viewing.view_settings().remote_cursor_mode);
}

void frontend_view_ops_t::set_move_size_hlp(bool on) {
    context_.settings.store_session_bool("qx.session.move_size_hlp", on);
    context_.viewing.set_move_size_hlp(on);
    if (has_view())
        context_.link.send_option(prot::option_move_size, on ? 1 : 0);
}

bool frontend_view_ops_t::reset_viewport() {
    std::shared_ptr<i_session_window_t> w = context_.link.window();
    if (!w || w->view() < 0 || !context_.facts().cap(cap_reset_vp_resolution) ||
        context_.link.playback())
        return false;
    context_.link.send_option(prot::option_reset_viewport, 0);
    context_.with_view([](session_view_t& view) { view.select_monitor(view.current_monitor()); });
    return true;
}

bool frontend_view_ops_t::switch_relative_mouse(bool wanted, bool confirmed) {
    if (relative_mouse_.load() == wanted ||
        !session_features_t::can_relative_pointer(context_.facts()))
        return false;
    if (wanted) {
        const service::feature_state_t input = context_.features.feature_state(feature_input);
        if (input.is_disabled() || input.is_forbidden())
            return false;
        if (!confirmed) {
            frontend_logger().info("relative mouse waits for the user's confirmation");
            return false;
        }
    }
    relative_mouse_ = wanted;
    context_.link.send_option(prot::option_pointer_reports, wanted ? 1 : 0);
    if (wanted) {
        if (!context_.viewing.view_settings().auto_mouse_capture)
            capture_remote_cursor(true, false);
        return true;
    }
    if (pointer_captured_.load())
        capture_remote_cursor(false, true);
    const uint32_t mode = view_switches_t::mode_of_code(
        context_.settings.load_own_session_u32("qx.image.viewmode", "qx.session.viewmode"));
    context_.with_view([&](session_view_t& view) {
        if (view.view_mode() != mode)
            view.set_view_mode(mode);
    });
    return true;
}

void frontend_view_ops_t::hold_local_pointer(bool hold) {
    frontend_main_window_t* main = context_.app.main_window();
    if (!main)
        return;
    // Let go in the reverse order of holding.
    if (hold) {
        main->set_local_pointer_free(false);
        main->set_local_pointer_confined(context_.controller, true);
    } else {
        main->set_local_pointer_confined(context_.controller, false);
        main->set_local_pointer_free(true);
    }
}

void frontend_view_ops_t::capture_remote_cursor(
    bool on, bool force, std::optional<std::pair<uint16_t, uint16_t>> saved) {
    std::lock_guard<std::mutex> hold(capture_lock_);
    if (!has_view())
        return;
    if (on) {
        const service::feature_state_t input = context_.features.feature_state(feature_input);
        if (!relative_mouse_.load() || input.is_disabled() || input.is_forbidden())
            return;
    }
    capture_changing_ = true;
    const uint32_t cursor = context_.viewing.view_settings().remote_cursor_mode;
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
        show_remote_cursor(context_.settings.load_own_session_u32(
            "qx.image.show_remote_cursor_option", "qx.session.show_remote_cursor_option"));
    }
    if (on) {
        context_.with_view([](session_view_t& view) {
            if (view.view_mode() == 0)
                view.set_view_mode(2);
        });
    } else if (saved) {
        // The local pointer is placed over the remote one by the window;
        // the pace starts from there.
        context_.input.reset_pace();
    }
    if (pointer_captured_.exchange(on) != on)
        hold_local_pointer(on);
    if (!saved)
        capture_wanted_ = on;
    capture_changing_ = false;
}

bool frontend_view_ops_t::send_relative_pointer(uint32_t buttons, int32_t dx, int32_t dy,
                                                int16_t wheel) {
    if (!context_.link.running() || !context_.facts().cap(cap_relative_mouse_input) ||
        !relative_mouse_.load() || !pointer_captured_.load())
        return false;
    return context_.input.send_relative_pointer(buttons, dx, dy, wheel);
}

void frontend_view_ops_t::apply_monitor_switch_timeouts() {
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
    context_.with_view([&](session_view_t& view) {
        view.set_monitor_switch_timeouts(values[0], values[1], values[2]);
    });
}

void frontend_view_ops_t::apply_image_settings() {
    const base::string_t own = context_.settings.own_client_text();
    view_settings_t v;
    v.remote_cursor_mode = context_.settings.load_session_u32(
        own, "qx.image.show_remote_cursor_option", "qx.session.show_remote_cursor_option");
    v.follow_remote_cursor = context_.settings.load_session_bool(
        own, "qx.image.follow_remote_cursor", "qx.session.follow_remote_cursor");
    v.move_size_hlp = context_.settings.load_session_bool(own, "qx.image.move_size_hlp",
                                                          "qx.session.move_size_hlp");
    quality_state_t q;
    const session_facts_t f = context_.facts();
    q.adaptive = session_features_t::adaptive_quality_available(f) &&
                 context_.settings.load_session_bool(own, "qx.image.quality_adaptive",
                                                     "qx.session.quality_adaptive");
    q.preset = context_.settings.load_session_u32(own, "qx.image.quality_preset",
                                                  "qx.session.quality_preset");
    q.lossless_wanted = context_.settings.load_session_bool(own, "qx.image.quality_lossless",
                                                            "qx.session.quality_lossless");
    v.auto_keyboard = context_.settings.load_session_bool(own, "qx.image.auto_keyboard",
                                                          "qx.session.auto_keyboard");
    v.kbd_mode =
        context_.settings.load_session_u32(own, "qx.input.kbd_mode", "qx.session.kbd_mode");
    q.encoding_mode = context_.settings.load_session_u32(own, "qx.image.encoding_mode",
                                                         "qx.session.encoding_mode");
    v.auto_mouse_capture = context_.settings.load_session_bool(own, "qx.input.auto_mouse_capture",
                                                               "qx.session.auto_mouse_capture");
    v.audio_wanted = context_.settings.load_session_u32(own, "qx.audio.playback_mode",
                                                        "qx.session.audio.playback") != 0;
    const uint32_t view_mode = view_switches_t::mode_of_code(
        context_.settings.load_session_u32(own, "qx.image.viewmode", "qx.session.viewmode"));
    v.follow_remote_focus =
        context_.settings.load_session_u32(own, "qx.image.follow_remote_focus",
                                           "qx.session.follow_remote_focus") == 1;
    v.touch_mode =
        context_.settings.load_session_u32(own, "qx.input.touch_mode", "qx.session.touch_mode");
    base::config_value_t touch_auto(context_.app.config(), "qx.input.auto_touch_to_touch_mode");
    bool auto_touch = true;
    try {
        auto_touch = touch_auto.load_bool();
    } catch (const base::strconv_exception_t&) {}
    if (auto_touch && f.cap(cap_motion_input) &&
        !context_.settings.has_session_entry(own, "qx.session.touch_mode"))
        v.touch_mode = 0;
    q.lossless_available = f.cap(cap_lossless_codec);
    // The cursor mode and the follow flag are applied below.
    context_.viewing.start_with(v, q);
    show_remote_cursor(v.remote_cursor_mode);
    follow_remote_cursor(v.follow_remote_cursor);
    if (has_view())
        context_.link.send_option(prot::option_move_size, v.move_size_hlp ? 1 : 0);
    context_.with_view([&](session_view_t& view) {
        view.set_view_mode(view_mode);
        view.set_follow_remote_focus(v.follow_remote_focus);
        view.set_night_mode(context_.preferences.query_night_mode());
    });
    apply_monitor_switch_timeouts();
}

}  // namespace session
