// frontend/session/frontend_service_actions.h: what the service carries out
// for the viewer's session, a part of the viewer's session controller
// (frontend_session_t owns it): elevation, recording and its wishes, the
// tray's texts, the message state, Wake-on-LAN, the restart of the peer's
// computer and the choice among its desktop sessions (IPC 0x17, 0x04,
// 0x5a, 0x53, 0x1e and 0x32).
//
// Threads: any (the page's actions on the GUI thread, the session start on
// "ctrl", the service's list on the channel's workers). No lock: the one
// state, whether a typed user is still to be chosen, is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/text/string.h"
#include "frontend/session/session_features.h"

namespace ipc {
class ipc_terminal_session_pkt_t;
}

namespace session {

class auth_exchange_t;
class i_frontend_app_t;
class i_session_link_t;
struct connect_request_t;

class frontend_service_actions_t {
public:
    // All borrowed: the host owns them (`request` is the session's own) and
    // outlives the part.
    frontend_service_actions_t(i_frontend_app_t& app, i_session_link_t& link, auth_exchange_t& auth,
                               const connect_request_t& request, session_road_t road);
    frontend_service_actions_t(const frontend_service_actions_t&) = delete;
    frontend_service_actions_t& operator=(const frontend_service_actions_t&) = delete;

    // A service command (IPC 0x17) with its two texts.
    void send_command(uint32_t command, const base::string_t& text_a = {},
                      const base::string_t& text_b = {});
    // Elevation (4, or 6 with user and password), recording (10 and 11,
    // the start only with recording allowed), a tray text (15), the
    // message state (0x5a, none in playback) and Wake-on-LAN (0x53).
    void request_elevation();
    void request_elevation_with(const base::string_t& user, const base::string_t& password);
    bool start_recording();
    void stop_recording();
    void send_service_text(const base::string_t& text);
    void send_message_state(uint32_t a, uint32_t b);
    void send_wake_on_lan();
    // A restart of the peer's computer: 1 normal, 2 safe mode, 3 with a
    // log-in as `user` afterwards. Asks the service for a volatile token
    // (IPC 0x1e kind 0); the restart itself goes once the token arrived.
    // Not in playback, on an accepted session or with another mode (false).
    bool request_remote_restart_as(uint32_t mode, const base::string_t& user,
                                   base::string_t password);
    // The recording wishes of this session (IPC 0x04): the automatic start
    // (not for an iOS peer of `os_kind` whose `caps` keep it from being
    // recorded) and the folder; run once by the session start.
    void send_recording_settings(uint16_t os_kind, uint64_t caps);
    // The desktop session of the peer's computer to join (IPC 0x32 kind
    // 4): `choice` names its user ("domain/name" or "domain\name"; empty:
    // the console). Not in playback.
    void choose_terminal_session(const base::string_t& choice, const base::string_t& password);
    // Asks for the desktop sessions of the peer's computer (kind 2). False
    // in playback.
    bool request_terminal_sessions();
    // The service's list: a user typed behind the address ("id/user") is
    // chosen once by itself, any other list goes to the window's choice.
    void on_terminal_sessions(ipc::ipc_terminal_session_pkt_t& packet);

private:
    i_frontend_app_t& app_;
    i_session_link_t& link_;
    auth_exchange_t& auth_;
    const connect_request_t& request_;
    const session_road_t road_;
    // A user typed behind the address is still to be chosen.
    std::atomic<bool> typed_path_pending_{true};
};

}  // namespace session
