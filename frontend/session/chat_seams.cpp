// frontend/session/chat_seams.cpp: the chat seams' out-of-line parts.
#include "frontend/session/chat_seams.h"

namespace session {

i_chat_sender_t::~i_chat_sender_t() = default;
i_chat_source_t::~i_chat_source_t() = default;

base::string_t chat_display_name(const chat_peer_t& peer) {
    if (!peer.user_name.empty())
        return peer.user_name;
    if (!peer.alias.empty())
        return peer.alias;
    if (peer.client_id != 0)
        return base::string_t::format("%u", peer.client_id);
    return base::string_t("-");
}

}  // namespace session
