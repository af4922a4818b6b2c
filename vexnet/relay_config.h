// vexnet/relay_config.h: the remote configuration: its request (0x3c) and
// the relay's answer (0x3d), whose entries carry signed key/value items.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "vexnet/relay_requests.h"

namespace vexnet {

// An entry the client already holds: u32 id, u32 version, u16 kind.
struct config_ref_t {
    uint32_t id = 0;
    uint32_t version = 0;
    uint32_t kind = 0;
};

// One setting: the configuration layer it acts in (by code), its
// precedence among settings of the same key (0 never takes effect), key and
// value.
struct config_item_t {
    uint16_t layer_code = 0;
    uint16_t priority = 0;
    base::string_t key;
    base::string_t value;
};

struct config_entry_t {
    static constexpr uint32_t flag_signed = 0x1;

    bool is_empty() const { return items.empty(); }
    bool is_signed() const { return entry_flags & flag_signed; }
    // The signature over SHA-256 of every item's key and value bytes, in
    // item order, checked as a SHA-256 signature of those 32 bytes under
    // `public_key_pem`. False for an unsigned entry, a signature kind other
    // than 0, or a key that does not load.
    bool verify(const base::string_t& public_key_pem) const;

    uint32_t entry_flags = 0;
    uint32_t id = 0;
    uint32_t version = 0;
    uint16_t kind = 0;
    std::vector<config_item_t> items;  // sorted by key after reading
    uint8_t key_slot = 0;
    uint8_t signature_kind = 0;
    base::shared_buffer_t signature;
};

// 0x3c, revision 1, client to relay: asks for the remote configuration,
// naming the entries the client holds; answered by 0x3d. u32 id, u64 0,
// custom client ID, reserved text, u32 count, config_ref_t entries.
class relay_pkt_3c_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x3c;
    relay_pkt_3c_t();
    void serialise(base::prot::data_writer_t& writer) const override;

    base::string_t custom_client_id;
    base::string_t reserved_text;
    std::vector<config_ref_t> known;
};

// 0x3d, revision 1, relay to client: the remote configuration, as the
// answer to 0x3c or pushed (request id 0). u32 id, result byte; on
// success u32 flags and, when
// the revision byte was 1, the entries: plain, or (flag 0x1) as a u32
// length and a zlib stream that holds them.
class relay_pkt_3d_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x3d;
    static constexpr uint32_t flag_compressed = 0x1;
    // A compressed body that inflates beyond this fails the reader: a
    // small stream must not make the client allocate without bound.
    static constexpr uint32_t max_inflated_bytes = 16u << 20;

    relay_pkt_3d_t();
    ~relay_pkt_3d_t() override;
    // Always uncompressed (flag 0x1 cleared).
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t config_flags = 0;
    std::vector<config_entry_t> entries;
};

}  // namespace vexnet
