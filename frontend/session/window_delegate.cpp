#include "frontend/session/window_delegate.h"

#include "frontend/session/frontend_input.h"
#include "frontend/session/frontend_service_actions.h"
#include "frontend/session/frontend_session.h"
#include "frontend/session/session_preferences.h"

namespace session {

frontend_window_delegate_t::~frontend_window_delegate_t() = default;

peer_info_t frontend_window_delegate_t::peer_info() { return host_.peer_info(); }

void frontend_window_delegate_t::select_whiteboard_tool(uint32_t tool) {
    host_.input_part().set_view_input_mode(tool);
}

void frontend_window_delegate_t::set_whiteboard_colour(const base::color_t& colour) {
    host_.input_part().set_whiteboard_colour(colour);
}

void frontend_window_delegate_t::request_switch_sides() { host_.switch_sides(); }

void frontend_window_delegate_t::request_elevation() {
    host_.service_actions().request_elevation();
}

void frontend_window_delegate_t::request_elevation_with(const base::string_t& user,
                                                        const base::string_t& password) {
    host_.service_actions().request_elevation_with(user, password);
}

void frontend_window_delegate_t::restart_remote(uint32_t mode) {
    (void)host_.service_actions().request_remote_restart_as(mode, base::string_t(),
                                                            base::string_t());
}

void frontend_window_delegate_t::choose_terminal_session(const base::string_t& choice,
                                                         const base::string_t& password) {
    host_.service_actions().choose_terminal_session(choice, password);
}

bool frontend_window_delegate_t::keyboard_grab_wanted() {
    return host_.preferences().query_suppress_keys();
}

input::i_session_input* frontend_window_delegate_t::input() { return &host_.input_part(); }

}  // namespace session
