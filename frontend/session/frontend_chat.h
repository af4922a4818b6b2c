// frontend/session/frontend_chat.h: the viewing side of a session's chat, a
// part of the viewer's session controller (frontend_session_t owns it): the
// chat model's sender and source (the local user's texts to the peer as
// 0x1b, the peer named and timed for the transcript), the peer's texts and
// the session's status lines into the model.
//
// Threads: any. No lock: the model is set once on "ctrl" at the
// construction, before any packet or text, and unbound at the teardown;
// the facts come from the host, which guards its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/text/string.h"
#include "frontend/session/chat_seams.h"

namespace prot {
class sess_chat_pkt_t;
}
namespace service {
class session_chat_t;
}

namespace session {

class i_frontend_app_t;
class i_session_link_t;

// What the transcript tells of the session, as the host knows it.
struct chat_facts_t {
    std::function<chat_peer_t()> peer;
    // Microseconds since the session began to run.
    std::function<int64_t()> running_us;
    // The VPN's address of this side (`local`) or the peer's; unset: none.
    std::function<base::string_t(bool local)> vpn_address;
};

class frontend_chat_t final : public i_chat_sender_t, public i_chat_source_t {
public:
    // `app` and `link` borrowed: they outlive the part.
    frontend_chat_t(i_frontend_app_t& app, i_session_link_t& link, chat_facts_t facts);
    frontend_chat_t(const frontend_chat_t&) = delete;
    frontend_chat_t& operator=(const frontend_chat_t&) = delete;
    ~frontend_chat_t() override;

    // The model the application made for the session (null: none); at the
    // construction, on "ctrl".
    void set_model(std::shared_ptr<service::session_chat_t> model) { model_ = std::move(model); }
    std::shared_ptr<service::session_chat_t> model() const { return model_; }
    // The teardown: the transcript may outlive the controller.
    void unbind();

    // i_chat_sender_t: usage event "chat" once; an empty text sends nothing.
    void send_text(const base::string_t& text) override;
    // i_chat_source_t
    chat_peer_t peer_info() const override { return facts_.peer(); }
    uint64_t running_time() const override;
    base::string_t vpn_local_address() const override { return facts_.vpn_address(true); }
    base::string_t vpn_remote_address() const override { return facts_.vpn_address(false); }

    // The peer's text; the model cuts an oversized one and logs it.
    void on_chat(prot::sess_chat_pkt_t& packet);
    // A status line of the transcript (codes of chat_line_t).
    void add_line(uint32_t code, uint32_t client_id, const base::string_t& text);

private:
    i_frontend_app_t& app_;
    i_session_link_t& link_;
    const chat_facts_t facts_;
    std::shared_ptr<service::session_chat_t> model_;
};

}  // namespace session
