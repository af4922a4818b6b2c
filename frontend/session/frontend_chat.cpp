// frontend/session/frontend_chat.cpp: the viewing side of a session's chat.
#include "frontend/session/frontend_chat.h"

#include "base/log/telemetry.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_link.h"
#include "prot/option_packets.h"
#include "service/sessions/accept_item.h"

namespace session {
namespace {

constexpr uint16_t usage_class_chat = 0x0103;
// Chat records travel in their own send class, behind the screen's.
constexpr uint8_t class_chat = 5;

}  // namespace

frontend_chat_t::frontend_chat_t(i_frontend_app_t& app, i_session_link_t& link, chat_facts_t facts)
    : app_(app), link_(link), facts_(std::move(facts)) {}

frontend_chat_t::~frontend_chat_t() = default;

void frontend_chat_t::unbind() {
    if (model_)
        model_->bind(nullptr);
}

void frontend_chat_t::send_text(const base::string_t& text) {
    if (text.empty())
        return;
    if (base::telemetry_t* t = app_.telemetry())
        t->log_event_once(usage_class_chat, "chat", base::string_t());
    link_.send_to_peer(prot::sess_chat_pkt_t(text), class_chat);
}

void frontend_chat_t::on_chat(prot::sess_chat_pkt_t& packet) {
    if (model_)
        model_->add_received(packet.text);
}

uint64_t frontend_chat_t::running_time() const {
    const int64_t us = facts_.running_us();
    return us > 0 ? uint64_t(us) : 0;
}

void frontend_chat_t::add_line(uint32_t code, uint32_t client_id, const base::string_t& text) {
    if (model_)
        model_->add_status_line(code, client_id, text, false);
}

}  // namespace session
