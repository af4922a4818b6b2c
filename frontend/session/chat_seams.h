// frontend/session/chat_seams.h: what a session's chat asks of the session
// controllers (both sides implement them): the sender that takes the local
// user's text to the peer, and the source that names the peer and tells
// the session's running time and VPN addresses.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace session {

// The peer as the chat names it.
struct chat_peer_t {
    uint32_t client_id = 0;
    base::string_t alias;
    base::string_t user_name;
    base::shared_buffer_t picture;  // encoded, may be empty
};

// Status lines a viewing session writes into its transcript.
enum chat_line_t : uint32_t {
    chat_line_request_sent = 5,
    chat_line_request_rejected = 8,
    chat_line_session_started = 9,
    chat_line_session_closed = 10,
    chat_line_vpn_started = 14,
    chat_line_vpn_stopped = 15,
};

// The user name, else the alias, else the client ID in decimal, else "-".
base::string_t chat_display_name(const chat_peer_t& peer);

class i_chat_sender_t {
public:
    virtual ~i_chat_sender_t();
    // Any thread.
    virtual void send_text(const base::string_t& text) = 0;
};

// Read on the GUI thread while the chat is bound to the session.
class i_chat_source_t {
public:
    virtual ~i_chat_source_t();
    virtual chat_peer_t peer_info() const = 0;
    // Microseconds since the session started.
    virtual uint64_t running_time() const = 0;
    // The two ends of the session's VPN as text.
    virtual base::string_t vpn_local_address() const = 0;
    virtual base::string_t vpn_remote_address() const = 0;
};

}  // namespace session
