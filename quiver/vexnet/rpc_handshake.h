// quiver/vexnet/rpc_handshake.h: the one packet each side of a framework
// connection between two clients sends first on channel 3: the
// connecting side's request and the accepting side's answer, with the
// sender's protocol version range and client ID, and the version rule.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "quiver/except.h"

namespace vexnet {
class send_queue_t;
}

namespace quiver {

// Wire (big-endian): u8 kind, u16 version, u16 minimum version, u32 count
// and that many u16 excluded versions, u64 client ID; no revision byte.
class rpc_handshake_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0xff;
    enum kind_t : uint8_t { request = 1, accepted = 2, rejected = 3 };
    static constexpr uint16_t own_version = 1;
    static constexpr uint16_t own_minimum_version = 1;
    // The bytes of a request or answer with no excluded versions.
    static constexpr uint32_t plain_size = 18;

    // What a decoder starts from: every field zero.
    rpc_handshake_t();
    // An outgoing handshake: version 1, minimum 1, no excluded versions.
    rpc_handshake_t(uint64_t client_id, uint8_t kind);
    ~rpc_handshake_t() override;

    // Writes the process-wide excluded list, never the packet's own.
    void serialise(base::prot::data_writer_t& writer) const override;
    // A count larger than the bytes left fails the reader before
    // anything is reserved for it.
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t to_string() const;

    uint8_t handshake_type = 0;
    uint16_t version = 0;
    uint16_t minimum_version = 0;
    std::vector<uint16_t> excluded_versions;
    uint64_t client_id = 0;
};

// The versions this process refuses inside its range: empty, never
// changed.
const std::vector<uint16_t>& own_excluded_versions();

bool is_compatible(uint16_t own_version, uint16_t remote_version, uint16_t own_minimum,
                   uint16_t remote_minimum, const std::vector<uint16_t>& own_excluded,
                   const std::vector<uint16_t>& remote_excluded);

// What the connecting side makes of the peer's answer: e_ok for an
// accepting answer of a compatible peer from `expected_peer`;
// vexnet_remote_version_too_old or _too_new for an incompatible one
// (whatever its kind), connection_rejected for a compatible rejection,
// e_fail for any other kind or an answer from another client.
error_code_t judge_answer(const rpc_handshake_t& answer, uint64_t expected_peer);

// Client IDs are 32-bit; a wider one from a peer names no client.
constexpr bool is_client_id(uint64_t id) { return id != 0 && id <= 0xffffffffu; }

// A handshake received on a socket's queue. Field 0: the queue (only
// compared), as every message of a session's queue; 1: the packet.
class handshake_msg_t : public fiber::msg_impl_t<handshake_msg_t, fiber::base_msg_t<void*>> {
public:
    static constexpr const char* class_name = "handshake_msg_t";
    handshake_msg_t(void* queue, rpc_handshake_t* packet);
    ~handshake_msg_t() override;
    void* field(uint32_t index) override;

    base::ref_ptr_t<rpc_handshake_t> packet;
};

// The handshake of `message` when it is one received on `queue`.
base::ref_ptr_t<rpc_handshake_t> handshake_from(const void* queue, const fiber::msg_ref_t& message);

// Installs the handshake's decoder and message factory on a socket's
// queue (a decoder put there before stays).
void install_handshake_reader(vexnet::send_queue_t& queue);
// Queues a handshake of `kind` with `own_id` on channel 3, key 0, and
// pumps it out.
void send_handshake(vexnet::send_queue_t& queue, uint64_t own_id, uint8_t kind);

}  // namespace quiver
