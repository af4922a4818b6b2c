// prot/session_space.h: what the session packets exchanged by the two ends
// of a session share: the per-stream sequence numbers, and which codes of
// the session space carry one.
#pragma once

#include <atomic>
#include <cstdint>

namespace prot {

// Codes of the session space whose classes carry an 8-bit sequence number
// (their sequence hooks are overridden).
inline constexpr uint8_t sequenced_session_codes[] = {0x08, 0x0a, 0x0b, 0x0c, 0x0e, 0x0f, 0x10,
                                                      0x12, 0x1e, 0x28, 0x29, 0x43, 0x44, 0x4e};

bool is_sequenced_session_code(uint8_t code);

// One stream's sequence numbers: 0, 1, ... 255, 0, ... Any thread.
class sequence_counter_t {
public:
    uint8_t next() { return uint8_t(count_.fetch_add(1, std::memory_order_relaxed)); }

private:
    std::atomic<uint32_t> count_{0};
};

// Codes that the two ends subscribe on their root session channel. Code
// 0x1e names the key event towards the controlled side and the system
// information towards the viewer: the class depends on the receiving end.
namespace session_codes {
inline constexpr uint8_t viewer_controller[] = {0x06, 0x12, 0x14, 0x15, 0x1b, 0x1c, 0x1d,
                                                0x1e, 0x32, 0x3f, 0x43, 0x49, 0x52};
inline constexpr uint8_t viewer_screen[] = {0x08, 0x0a, 0x0b, 0x0c, 0x0d, 0x13};
inline constexpr uint8_t controlled_session[] = {0x07, 0x14, 0x15, 0x3c, 0x3d, 0x3e};
inline constexpr uint8_t controlled_screen_source[] = {0x09};
inline constexpr uint8_t controlled_keyboard[] = {0x0e, 0x0f, 0x1e, 0x4e};
inline constexpr uint8_t controlled_input[] = {0x10, 0x44};
inline constexpr uint8_t clipboard[] = {0x11, 0x16, 0x17, 0x19};
inline constexpr uint8_t audio_receiver[] = {0x12};
inline constexpr uint8_t file_transfer[] = {0x28, 0x29};
// What the service's session record decodes itself from the peer; the
// rest it passes on to its local controller undecoded.
inline constexpr uint8_t service_from_peer_any_side[] = {0x06, 0x4d};
inline constexpr uint8_t service_from_peer_controlled_side[] = {0x28, 0x29};
}  // namespace session_codes

}  // namespace prot
