// session/frontend/frontend_chat.cpp: the viewing side of a session's chat:
// what the controller's chat link sends and tells, and the peer's texts
// handed to the chat model.
#include <mutex>

#include "base/log/telemetry.h"
#include "base/time/clock.h"
#include "prot/option_packets.h"
#include "prot/session_channel.h"
#include "service/sessions/accept_item.h"
#include "session/frontend/frontend_app.h"
#include "session/frontend/frontend_session.h"

namespace session {
namespace {

constexpr uint16_t usage_class_chat = 0x0103;
// Chat records travel in their own send class, behind the screen's.
constexpr uint8_t class_chat = 5;

}  // namespace

void frontend_session_t::send_chat(const base::string_t& text) {
    if (text.empty())
        return;
    if (base::telemetry_t* t = app_.telemetry())
        t->log_event_once(usage_class_chat, "chat", base::string_t());
    session_channel_->send(prot::sess_chat_pkt_t(text), class_chat, -1);
}

void frontend_session_t::on_chat(prot::sess_chat_pkt_t& packet) {
    // The model cuts an oversized text and logs it.
    if (chat_)
        chat_->add_received(packet.text);
}

chat_peer_t frontend_session_t::chat_peer() const {
    chat_peer_t peer;
    peer.client_id = settings_.client_id();
    std::lock_guard<std::mutex> hold(lock_);
    // The service names a peer without an alias "-".
    if (remote_alias_ != base::string_t("-"))
        peer.alias = remote_alias_;
    return peer;
}

uint64_t frontend_session_t::chat_running_time() const {
    std::lock_guard<std::mutex> hold(clock_lock_);
    const int64_t us = session_clock_ ? session_clock_->elapsed_us() : 0;
    return us > 0 ? uint64_t(us) : 0;
}

base::string_t frontend_session_t::chat_vpn_address(bool local) const {
    std::lock_guard<std::mutex> hold(vpn_lock_);
    const vexnet::ip_address_t& address = local ? vpn_.local : vpn_.remote;
    return address.is_set() ? address.to_string() : base::string_t();
}

}  // namespace session
