// frontend/session/frontend_service_actions.cpp: what the service carries
// out for the viewer's session.
#include "frontend/session/frontend_service_actions.h"

#include <string>

#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "frontend/session/auth_exchange.h"
#include "frontend/session/connect_request.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_window.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/session_codes.h"

namespace session {
namespace {

// The peer's platform kind for iOS and the capability that keeps its
// sessions from being recorded automatically.
constexpr uint16_t os_kind_ios = 5;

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

frontend_service_actions_t::frontend_service_actions_t(i_frontend_app_t& app,
                                                       i_session_link_t& link,
                                                       auth_exchange_t& auth,
                                                       const connect_request_t& request,
                                                       session_road_t road)
    : app_(app), link_(link), auth_(auth), request_(request), road_(road) {}

void frontend_service_actions_t::send_command(uint32_t command, const base::string_t& text_a,
                                              const base::string_t& text_b) {
    link_.send_to_service(ipc::ipc_pkt_17_t(command, text_a, text_b),
                          i_session_link_t::service_class);
}

void frontend_service_actions_t::request_elevation() {
    frontend_logger().info("asking for elevation");
    send_command(ipc::ipc_pkt_17_t::command_elevate);
}

void frontend_service_actions_t::request_elevation_with(const base::string_t& user,
                                                        const base::string_t& password) {
    // The password is never logged.
    frontend_logger().info("asking for elevation as %s", user.c_str());
    send_command(ipc::ipc_pkt_17_t::command_texts, user, password);
}

bool frontend_service_actions_t::start_recording() {
    base::config_entry_t allowed(app_.config(), 0, "qx.features.sess_record");
    if (!allowed.get_bool_all())
        return false;
    link_.log_usage("recording", "state=start");
    send_command(ipc::ipc_pkt_17_t::command_record_start);
    return true;
}

void frontend_service_actions_t::stop_recording() {
    link_.log_usage("recording", "state=stop");
    send_command(ipc::ipc_pkt_17_t::command_record_stop);
}

void frontend_service_actions_t::send_service_text(const base::string_t& text) {
    ipc::ipc_pkt_17_t command(ipc::ipc_pkt_17_t::command_tray_text);
    command.text_c = text;
    link_.send_to_service(command, i_session_link_t::service_class);
}

void frontend_service_actions_t::send_message_state(uint32_t a, uint32_t b) {
    if (link_.playback())
        return;
    link_.send_to_service(ipc::ipc_pkt_5a_t(a, b), i_session_link_t::service_class);
}

void frontend_service_actions_t::send_wake_on_lan() {
    link_.log_usage("wol", base::string_t());
    link_.send_to_service(ipc::ipc_wake_pkt_t(), i_session_link_t::service_class);
}

// --- Remote restart -----------------------------------------------------------------

bool frontend_service_actions_t::request_remote_restart_as(uint32_t mode,
                                                           const base::string_t& user,
                                                           base::string_t password) {
    // A session handed over to this process, or a recording, has no peer
    // computer of its own to restart.
    if (road_ == road_accept || link_.playback() || mode < 1 || mode > 3) {
        password.wipe();
        return false;
    }
    frontend_logger().info("asking the peer's computer to restart (mode %u)", mode);
    auth_.set_restart_mode(mode, user, password);
    password.wipe();
    link_.send_to_service(ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_token_request),
                          i_session_link_t::service_class);
    return true;
}

// --- Recording ----------------------------------------------------------------------

void frontend_service_actions_t::send_recording_settings(uint16_t os_kind, uint64_t caps) {
    base::config_store_t& store = app_.config();
    base::config_entry_t allowed(store, 0, "qx.features.sess_record");
    bool auto_start = false;
    try {
        auto_start = allowed.get_bool_all();
    } catch (const base::strconv_exception_t&) {}
    auto_start = auto_start && !link_.playback() &&
                 setting_u32(store, "qx.recording.auto_start.outgoing") == 1 &&
                 !(os_kind == os_kind_ios && (caps >> prot::cap_force_remote_restart & 1));
    base::string_t folder;
    if (setting_u32(store, "qx.recording.path_cfg") == 2) {
        base::config_entry_t path(store, 0, "qx.recording.path");
        folder = path.load_string();
    } else {
        folder = app_.recordings_dir();
    }
    frontend_logger().info("recording settings: automatic start %s", auto_start ? "on" : "off");
    link_.send_to_service(ipc::ipc_recording_outgoing_pkt_t(auto_start, folder),
                          i_session_link_t::service_class);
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

void frontend_service_actions_t::choose_terminal_session(const base::string_t& choice,
                                                         const base::string_t& password) {
    if (link_.playback())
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
    frontend_logger().info("joining the desktop session of \"%s\"",
                           choice.empty() ? "console" : choice.c_str());
    link_.send_to_service(packet, i_session_link_t::service_class);
}

bool frontend_service_actions_t::request_terminal_sessions() {
    if (link_.playback())
        return false;
    frontend_logger().info("asking for the desktop sessions of the peer's computer");
    link_.send_to_service(
        ipc::ipc_terminal_session_pkt_t(ipc::ipc_terminal_session_pkt_t::kind_list_request, 0,
                                        uint32_t(request_.feature_flags)),
        i_session_link_t::service_class);
    return true;
}

void frontend_service_actions_t::on_terminal_sessions(ipc::ipc_terminal_session_pkt_t& packet) {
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
    frontend_logger().info("the peer's computer lists %u desktop sessions",
                           uint32_t(packet.sessions.size()));
    if (std::shared_ptr<i_session_window_t> w = link_.window())
        w->show_terminal_dialog();
}

}  // namespace session
