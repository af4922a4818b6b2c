// session/recording/stream_types.h: the message types of the two recorded
// streams (screen 0, sound 2). The recorder's filters and the player's
// windows take the same set, so whatever is recorded can be played back.
#pragma once

#include <cstdint>
#include <vector>

#include "prot/dispatch.h"

namespace prot {
class packet_t;
}

namespace recording {

void add_screen_stream_types(base::prot::message_dispatcher_t& dispatcher);
void add_sound_stream_types(base::prot::message_dispatcher_t& dispatcher);

// The bytes of one message on the wire: type byte and body.
std::vector<uint8_t> message_bytes(const prot::packet_t& packet);

}  // namespace recording
