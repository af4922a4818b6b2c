// The actions the service carries out for the viewer's session: the peer's
// VPN and what the service reports of it, the restart of the peer's
// computer, and the recording wishes of the session.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "base/threads/executor.h"
#include "base/threads/startable.h"
#include "base/threads/thread_pool.h"
#include "base/time/timer.h"
#include "ipc/session_packets.h"
#include "session/frontend/chat_seams.h"
#include "session/frontend/frontend_app.h"
#include "session/frontend/frontend_session.h"
#include "session/frontend/inapp_messages.h"

namespace session {
namespace {

// The peer's platform kind for iOS and the capability that keeps its
// sessions from being recorded automatically.
constexpr uint16_t os_kind_ios = 5;
constexpr uint32_t cap_no_auto_record = 31;

// A number of the settings; 0 when the stored text is no number.
uint32_t setting_u32(base::config_store_t& store, const char* key) {
    base::config_entry_t entry(store, 0, key);
    try {
        const uint32_t* value = entry.load_u32();
        return value ? *value : 0;
    } catch (const base::strconv_exception_t&) {
        return 0;
    }
}

}  // namespace

// --- VPN ----------------------------------------------------------------------------

void frontend_session_t::on_vpn_status(ipc::ipc_vpn_state_pkt_t& packet) {
    std::shared_ptr<i_session_window_t> w = window();
    if (!w)
        return;
    const frontend_vpn_t::report_t report =
        vpn_.on_status(packet, *w, [this](bool connected) { reports_.set_vpn_ready(connected); });
    if (!report.taken)
        return;
    if (report.chat_line != 0)
        add_chat_line(report.chat_line, settings_.client_id(), peer_display_text());
    refresh_actions();
}

// --- The view is ready: tunnels and VPN -----------------------------------------------

void frontend_session_t::on_view_ready() {
    tunnels_.start(settings_.client_id(), request_.typed_address);
    if ((request_.feature_flags & 0x80) && preferences_.vpn_auto_config())
        vpn_.start_vpn();
    inapp_.on_view_ready();
}

void frontend_session_t::message_action(uint32_t) { inapp_.message_action(); }

void frontend_session_t::apply_tcp_tunnels(const tcp_tunnel_set_t& rules) {
    if (is_playback() || state_.load() != state_running)
        return;
    tunnels_.apply(rules);
}

// --- Remote restart -----------------------------------------------------------------

bool frontend_session_t::request_remote_restart(uint32_t mode) {
    return request_remote_restart_as(mode, base::string_t(), base::string_t());
}

bool frontend_session_t::request_remote_restart_as(uint32_t mode, const base::string_t& user,
                                                   base::string_t password) {
    // A session handed over to this process, or a recording, has no peer
    // computer of its own to restart.
    if (road_ == road_accept || is_playback() || mode < 1 || mode > 3) {
        password.wipe();
        return false;
    }
    logger().info("asking the peer's computer to restart (mode %u)", mode);
    auth_.set_restart_mode(mode, user, password);
    password.wipe();
    send_to_service(ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_token_request));
    return true;
}

// --- Recording ----------------------------------------------------------------------

void frontend_session_t::send_recording_settings() {
    base::config_store_t& store = app_.config();
    base::config_entry_t allowed(store, 0, "qx.features.sess_record");
    bool auto_start = false;
    try {
        auto_start = allowed.get_bool_all();
    } catch (const base::strconv_exception_t&) {}
    auto_start =
        auto_start && !is_playback() &&
        setting_u32(store, "qx.recording.auto_start.outgoing") == 1 &&
        !(remote_os_kind_.load() == os_kind_ios && (caps_.load() >> cap_no_auto_record & 1));
    base::string_t folder;
    if (setting_u32(store, "qx.recording.path_cfg") == 2) {
        base::config_entry_t path(store, 0, "qx.recording.path");
        folder = path.load_string();
    } else {
        folder = app_.recordings_dir();
    }
    logger().info("recording settings: automatic start %s", auto_start ? "on" : "off");
    send_to_service(ipc::ipc_recording_outgoing_pkt_t(auto_start, folder));
}

// --- Desktop sessions of the peer's computer --------------------------------------

namespace {

// "domain/name" or "domain\\name" (the last separator splits); a text
// without one is a name.
void split_user(const std::string& text, std::string& domain, std::string& name) {
    const size_t cut = text.find_last_of("/\\");
    if (cut == std::string::npos) {
        domain.clear();
        name = text;
        return;
    }
    domain = text.substr(0, cut);
    name = text.substr(cut + 1);
}

}  // namespace

void frontend_session_t::choose_terminal_session(const base::string_t& choice,
                                                 const base::string_t& password) {
    if (is_playback())
        return;
    ipc::ipc_terminal_session_pkt_t packet(ipc::ipc_terminal_session_pkt_t::kind_choice, 0,
                                           uint32_t(request_.feature_flags));
    std::string domain;
    std::string name;
    split_user(choice.c_str(), domain, name);
    packet.user_name = base::string_t(name.c_str());
    packet.user_domain = base::string_t(domain.c_str());
    packet.password = password;
    // The user only: the password stays out of the log.
    logger().info("joining the desktop session of \"%s\"",
                  choice.empty() ? "console" : choice.c_str());
    send_to_service(packet);
}

bool frontend_session_t::request_terminal_sessions() {
    if (is_playback())
        return false;
    logger().info("asking for the desktop sessions of the peer's computer");
    send_to_service(ipc::ipc_terminal_session_pkt_t(
        ipc::ipc_terminal_session_pkt_t::kind_list_request, 0, uint32_t(request_.feature_flags)));
    return true;
}

void frontend_session_t::on_terminal_sessions(ipc::ipc_terminal_session_pkt_t& packet) {
    // Only a user typed behind the address ("id/user") is chosen for the
    // user, once: an address merely written another way names nobody.
    std::string typed = request_.typed_address.c_str();
    if (request_.np_flag && typed.size() >= 3 && typed.compare(typed.size() - 3, 3, "/np") == 0)
        typed.resize(typed.size() - 3);
    const size_t slash = typed.find('/');
    if (packet.kind == ipc::ipc_terminal_session_pkt_t::kind_choice_needed &&
        slash != std::string::npos && typed != request_.address.to_string().c_str() &&
        typed_path_pending_.exchange(false)) {
        choose_terminal_session(base::string_t(typed.substr(slash + 1).c_str()), base::string_t());
        return;
    }
    logger().info("the peer's computer lists %u desktop sessions",
                  uint32_t(packet.sessions.size()));
    if (std::shared_ptr<i_session_window_t> w = window())
        w->show_terminal_dialog();
}

}  // namespace session
