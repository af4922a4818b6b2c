// frontend/session/frontend_session_events.cpp: what follows the session's
// state changes: the main window's refresh, the transcript's status lines,
// the watch of a peer whose computer restarts, full screen and the
// on-screen keyboard at the start.
#include <string>
#include <utility>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/threads/executor.h"
#include "base/time/clock.h"
#include "frontend/session/chat_seams.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/frontend_session.h"
#include "frontend/session/inapp_messages.h"
#include "frontend/session/session_handlers.h"
#include "frontend/session/session_view.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/capability_record.h"
#include "prot/controller_packets.h"
#include "prot/session_codes.h"
#include "service/sessions/accept_item.h"

namespace session {

void frontend_session_t::refresh_actions() {
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener = listener_;
    }
    const uint32_t state = state_.load();
    const bool ended = state == state_closing || state == state_closed;
    if (listener)
        listener->refresh(ended ? nullptr : this);
    // The channel is stopped or about to be: no wish travels any more.
    if (ended)
        return;
    viewing_.send_lossless_options();
}

// --- The service's notices -------------------------------------------------------

void frontend_session_t::handlers_t::on_peer_capabilities(ipc::ipc_caps_pkt_t& packet) {
    host_.caps_ = packet.caps;
    host_.remote_os_kind_ = packet.os_kind;
    host_.preferences_.set_caps(packet.caps);
    host_.auth_.set_peer_caps(packet.caps);
    host_.logger().info("peer capabilities: %s", prot::capability_text(packet.caps).c_str());
    service::feature_state_t restart = host_.features_.feature_state(feature_restart);
    restart.set_supported(packet.caps >> cap_remote_restart & 1);
    host_.features_.set_feature_state(feature_restart, restart);
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        listener = host_.listener_;
    }
    if (listener)
        listener->set_session(&host_);
    host_.refresh_actions();
}

void frontend_session_t::handlers_t::on_remote_restart_request(ipc::ipc_pkt_1e_t& packet) {
    if (packet.code != ipc::ipc_pkt_1e_t::code_forward)
        return;
    host_.logger().info("the service asks for a restart of the remote computer");
    (void)host_.actions_.request_remote_restart_as(1, base::string_t(), base::string_t());
}

void frontend_session_t::handlers_t::on_clipboard_ready(ipc::ipc_pkt_4e_t& packet) {
    // Other kinds carry an error code.
    if (packet.kind != 0)
        return;
    host_.clipboard_.set_ready(packet.flag);
    host_.refresh_actions();
}

void frontend_session_t::handlers_t::on_bandwidth_limit(ipc::ipc_pkt_5a_t&) {
    if (std::shared_ptr<i_session_window_t> w = host_.window())
        w->show_state_dialog(9, result_t{0, 0});
}

// --- Status lines -----------------------------------------------------------------

base::string_t frontend_session_t::peer_display_text() {
    chat_peer_t peer;
    peer.client_id = settings_.client_id();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The service names a peer without an alias "-".
        if (remote_alias_ != base::string_t("-"))
            peer.alias = remote_alias_;
    }
    return chat_display_name(peer);
}

base::string_t frontend_session_t::recent_session_text() {
    std::string text = peer_display_text().c_str();
    std::string typed = request_.typed_address.c_str();
    if (request_.np_flag && typed.size() >= 3 && typed.compare(typed.size() - 3, 3, "/np") == 0)
        typed.resize(typed.size() - 3);
    const size_t slash = typed.find('/');
    if (slash != std::string::npos)
        text += typed.substr(slash);
    return base::string_t(text.c_str());
}

void frontend_session_t::add_chat_line(uint32_t code, uint32_t client_id,
                                       const base::string_t& text) {
    chat_.add_line(code, client_id, text);
}

chat_facts_t frontend_session_t::chat_facts() {
    chat_facts_t facts;
    facts.peer = [this] {
        chat_peer_t peer;
        peer.client_id = settings_.client_id();
        std::lock_guard<std::mutex> hold(lock_);
        // The service names a peer without an alias "-".
        if (remote_alias_ != base::string_t("-"))
            peer.alias = remote_alias_;
        return peer;
    };
    facts.running_us = [this] { return session_clock_->elapsed_us() - run_start_us_.load(); };
    facts.vpn_address = [this](bool local) { return vpn_.address_text(local); };
    return facts;
}

// --- VPN ----------------------------------------------------------------------------

void frontend_session_t::handlers_t::on_vpn_status(ipc::ipc_vpn_state_pkt_t& packet) {
    std::shared_ptr<i_session_window_t> w = host_.window();
    if (!w)
        return;
    const frontend_vpn_t::report_t report = host_.vpn_.on_status(
        packet, *w, [this](bool connected) { host_.reports_.set_vpn_ready(connected); });
    if (!report.taken)
        return;
    if (report.chat_line != 0)
        host_.add_chat_line(report.chat_line, host_.settings_.client_id(),
                            host_.peer_display_text());
    host_.refresh_actions();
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

// --- Full screen and the on-screen keyboard ---------------------------------------

void frontend_session_t::apply_start_presentation() {
    base::config_entry_t full(app_.config(), 0, "qx.image.insta_fullscreen");
    bool wanted = false;
    try {
        wanted = full.get_bool_all();
    } catch (const std::exception&) {
        logger().warning("qx.image.insta_fullscreen is no flag");
    }
    if (wanted && !is_playback()) {
        std::lock_guard<std::mutex> hold(view_lock_);
        if (view_ && !view_->request_full_screen(true))
            logger().info("the view is already full screen or switching");
    }
    if (settings_.load_own_session_bool("qx.keyboard.show_keyboard", "qx.session.show_keyboard"))
        if (std::shared_ptr<i_session_window_t> w = window())
            w->show_virtual_keyboard(true, true);
}

void frontend_session_t::on_suppress_keys_changed() {
    if (settings_.has_session_entry(settings_.own_client_text(), "qx.session.suppress_keys"))
        return;
    base::config_entry_t global(app_.config(), 0, "qx.image.suppress_keys");
    bool on = true;
    try {
        on = global.get_bool_all();
    } catch (const std::exception&) {
        logger().warning("qx.image.suppress_keys is no flag");
    }
    if (std::shared_ptr<i_session_window_t> w = window())
        w->set_keyboard_grab_allowed(on);
}

void frontend_session_t::set_show_keyboard(bool on) {
    preferences_.set_show_keyboard(on);
    if (std::shared_ptr<i_session_window_t> w = window())
        w->show_virtual_keyboard(on, false);
}

// --- The peer's system information ---------------------------------------------------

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

void frontend_session_t::handlers_t::on_sysinfo(prot::sess_sysinfo_pkt_t& packet) {
    i_system_info_receiver_t* receiver = nullptr;
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        receiver = std::exchange(host_.sysinfo_receiver_, nullptr);
    }
    if (receiver == nullptr) {
        host_.logger().debug("system information nobody asked for ignored");
        return;
    }
    // Shown on the GUI thread: a channel worker that waited for it there
    // could hold up the teardown, which waits for the worker. The
    // teardown cancels the delivery with the session's other GUI work.
    std::shared_ptr<const prot::sysinfo_record_t> record = packet.record;
    const uint32_t flags = packet.status;
    if (!host_.app_.gui_executor().post(
            [receiver, record, flags] { receiver->update_system_info(record.get(), flags); },
            &host_))
        host_.logger().warning("the peer's system information could not be shown");
}

base::string_t frontend_session_t::tab_title() {
    if (road_ == road_playback) {
        const base::string_t text = app_.translate("qx.main_bar.session_playback_tab");
        return text.empty() ? request_.recording : text;
    }
    const base::string_t name = app_.address_book_name(request_.address);
    if (!name.empty())
        return name;
    return !request_.typed_address.empty() ? request_.typed_address : request_.address.to_string();
}

}  // namespace session
