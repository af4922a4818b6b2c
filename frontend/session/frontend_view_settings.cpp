// frontend/session/frontend_view_settings.cpp: the view's settings and the
// quality of one viewing session.
#include "frontend/session/frontend_view_settings.h"

#include "base/log/log.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_settings.h"

namespace session {

frontend_view_settings_t::frontend_view_settings_t(session_settings_t& settings,
                                                   i_session_link_t& link)
    : settings_(settings), link_(link) {}

view_settings_t frontend_view_settings_t::view_settings() {
    std::lock_guard<std::mutex> hold(view_settings_lock_);
    return view_settings_;
}

void frontend_view_settings_t::start_with(const view_settings_t& view,
                                          const quality_state_t& quality) {
    {
        std::lock_guard<std::mutex> hold(view_settings_lock_);
        const view_settings_t was = view_settings_;
        view_settings_ = view;
        view_settings_.remote_cursor_mode = was.remote_cursor_mode;
        view_settings_.follow_remote_cursor = was.follow_remote_cursor;
    }
    std::lock_guard<std::mutex> hold(quality_lock_);
    quality_ = quality;
}

void frontend_view_settings_t::set_remote_cursor_mode(uint32_t mode) {
    std::lock_guard<std::mutex> hold(view_settings_lock_);
    if (mode == 0)
        view_settings_.follow_remote_cursor = false;
    view_settings_.remote_cursor_mode = mode;
}

void frontend_view_settings_t::set_follow_remote_cursor(bool on) {
    std::lock_guard<std::mutex> hold(view_settings_lock_);
    view_settings_.follow_remote_cursor = on;
}

void frontend_view_settings_t::set_move_size_hlp(bool on) {
    std::lock_guard<std::mutex> hold(view_settings_lock_);
    view_settings_.move_size_hlp = on;
}

void frontend_view_settings_t::set_follow_remote_focus(bool on) {
    std::lock_guard<std::mutex> hold(view_settings_lock_);
    view_settings_.follow_remote_focus = on;
}

void frontend_view_settings_t::set_touch_mode(uint32_t mode) {
    std::lock_guard<std::mutex> hold(view_settings_lock_);
    view_settings_.touch_mode = mode;
}

quality_state_t frontend_view_settings_t::quality() {
    std::lock_guard<std::mutex> hold(quality_lock_);
    return quality_;
}

void frontend_view_settings_t::send_options(const option_list_t& options) {
    for (const auto& [code, value] : options)
        link_.send_option(code, int32_t(value));
}

void frontend_view_settings_t::send_start_options() {
    std::lock_guard<std::mutex> hold(quality_lock_);
    send_options(quality_options(quality_, true));
    send_options(lossless_options(quality_));
}

void frontend_view_settings_t::send_lossless_options() {
    std::lock_guard<std::mutex> hold(quality_lock_);
    send_options(lossless_options(quality_));
}

void frontend_view_settings_t::run_quality_rules() {
    if (link_.playback())
        return;
    std::lock_guard<std::mutex> hold(quality_lock_);
    const bool was_wanted = quality_.lossless_wanted;
    send_options(quality_options(quality_, false));
    // Video mode has no lossless form: the rules turned the wish off.
    if (was_wanted && !quality_.lossless_wanted)
        settings_.store_session_bool("qx.session.quality_lossless", false);
}

void frontend_view_settings_t::set_preset(uint32_t preset) {
    {
        std::lock_guard<std::mutex> hold(quality_lock_);
        quality_.preset = preset;
    }
    settings_.store_session_u32("qx.session.quality_preset", preset);
    run_quality_rules();
}

void frontend_view_settings_t::set_adaptive(bool on) {
    {
        std::lock_guard<std::mutex> hold(quality_lock_);
        quality_.adaptive = on;
    }
    settings_.store_session_bool("qx.session.quality_adaptive", on);
    run_quality_rules();
}

void frontend_view_settings_t::set_lossless(bool on) {
    {
        std::lock_guard<std::mutex> hold(quality_lock_);
        if (on && !quality_.lossless_available) {
            frontend_logger().error("the peer has no lossless codec");
            return;
        }
        quality_.lossless_wanted = on;
    }
    settings_.store_session_bool("qx.session.quality_lossless", on);
    if (link_.playback())
        return;
    send_lossless_options();
}

void frontend_view_settings_t::set_encoding_mode(uint32_t mode) {
    std::lock_guard<std::mutex> hold(quality_lock_);
    quality_.encoding_mode = mode;
}

}  // namespace session
