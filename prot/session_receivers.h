// prot/session_receivers.h: which session packet class each receiving
// component decodes, by code. A code names one class per side: 0x1e is the
// key event towards the controlled side and the system information
// towards the viewer.
#pragma once

#include <cstdint>
#include <span>

#include "prot/dispatch.h"

namespace prot {

enum class session_receiver_t : uint8_t {
    viewer_controller,         // front-end session controller
    viewer_screen,             // screen component of the session window
    controlled_session,        // backend session object
    controlled_screen_source,  // screen source
    controlled_keyboard,       // keyboard handler
    controlled_input,          // pointer input handler
    viewer_clipboard,          // clipboard component, either side
    controlled_clipboard,
    viewer_audio,  // audio receiver, either side
    controlled_audio,
    viewer_file_transfer,  // file transfer, either side
    controlled_file_transfer,
    service_viewing_side,     // the service's session record, from the peer
    service_controlled_side,  //
};
inline constexpr uint32_t session_receiver_count = 14;

// Whether the receiver sits on the viewing side (the side that decodes
// 0x1e as system information).
bool on_viewing_side(session_receiver_t receiver);

// The codes the receiver registers. The screen component's 0x0a and 0x0b
// belong to the tile codec, and the service's 0x20 to the IPC layer, which
// register their own classes; they are in the list but have no decoder
// here.
std::span<const uint8_t> session_receiver_codes(session_receiver_t receiver);

// The decoder of `code` on one side; null when this layer has no class
// for the code there.
base::prot::packet_decoder_t session_decoder(uint8_t code, bool viewing_side);

// Registers the receiver's decoders (first registration of a code wins).
void attach_session_decoders(session_receiver_t receiver,
                             base::prot::message_dispatcher_t& dispatcher);

}  // namespace prot
