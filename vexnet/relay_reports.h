// vexnet/relay_reports.h: what the client tells the relay about itself and
// carries for its services: the client statistics (0x10), telemetry events
// (0x31), the network fingerprint report (0x35), client notifications
// (0x3a, both ways), the device identity (0x4e) and its answer (0x4f).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "vexnet/client_stats.h"
#include "vexnet/relay_request_base.h"

namespace vexnet {

// One network fingerprint record: a SHA-1 of a gateway (and, for a subnet
// record, of its subnet and name server), the gateway record's hash as
// the parent of a subnet record, and the gateway's MAC prefix.
struct network_record_t {
    network_record_t() = default;
    network_record_t(const base::shared_buffer_t& hash, const std::array<uint8_t, 3>& oui);
    network_record_t(const base::shared_buffer_t& hash, const base::shared_buffer_t& parent_hash,
                     const std::array<uint8_t, 3>& oui, const base::string_t& text);
    // u64 0, u8 0, hash, parent hash (length 0 when none), text, 3 raw bytes.
    void write(base::prot::data_writer_t& writer) const;

    base::shared_buffer_t hash;
    base::shared_buffer_t parent_hash;
    base::string_t text;
    std::array<uint8_t, 3> oui{};
};

// 0x10, revision 4, client to relay: the client's statistics (platform,
// version, settings), without host and user name. Not answered.
class relay_pkt_10_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x10;
    explicit relay_pkt_10_t(const client_stats_t& stats);
    ~relay_pkt_10_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;

    client_stats_t stats;  // a copy: host and user name stay empty
};

// 0x31, revision 0, client to relay: a telemetry event. Not answered.
// u32 class, u32 0, text.
class relay_pkt_31_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x31;
    relay_pkt_31_t(uint32_t event_class, const base::string_t& event_text);
    ~relay_pkt_31_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;

    uint32_t event_class;
    uint32_t reserved = 0;
    base::string_t event_text;
};

// 0x35, revision 0, client to relay: the fingerprint of the network the
// client is on; answered by 0x36. u32 id, u64 0, u32 kind; kind 0: u32
// count and the records.
class relay_pkt_35_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x35;
    relay_pkt_35_t();
    relay_pkt_35_t(uint32_t report_kind, std::vector<network_record_t>&& records);
    ~relay_pkt_35_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;

    uint32_t report_kind = 0;
    std::vector<network_record_t> records;
};

// 0x3a, revision 0: a packet of the service protocol to or from another
// client. u32 id, u64 origin, u32 target, u32 packet type, block.
class relay_pkt_3a_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x3a;
    relay_pkt_3a_t();
    relay_pkt_3a_t(uint32_t target, uint32_t packet_type, const base::shared_buffer_t& packet);
    ~relay_pkt_3a_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t origin = 0;
    uint32_t target = 0;
    uint32_t packet_type = 0xffffffff;
    base::shared_buffer_t packet;
};

// 0x4e, revision 0, the service's device identity component to the relay:
// asks for a new device identity (kind 0) or has the current one checked
// (kind 1); answered by 0x4f. u32 id, u8 kind; kind 0: u8
// flags, block (0x01), custom client ID (0x02), u32 count and the map in
// key order; kind 1: u8 flags, custom client ID (0x02), u8 value, block.
class relay_pkt_4e_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x4e;
    static constexpr uint8_t flag_block = 0x01;
    static constexpr uint8_t flag_custom_id = 0x02;
    relay_pkt_4e_t();
    ~relay_pkt_4e_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;

    uint8_t identity_kind = 0;
    uint8_t identity_flags = 0;
    base::shared_buffer_t device_block;
    base::string_t custom_client_id;
    // Ordered by the keys' bytes, as the wire wants it.
    std::map<std::string, std::string> identity_map;
    uint8_t device_value = 0;
};

// 0x4f, revision 0, from the relay: the answer to 0x4e. Result byte first,
// then u32 request id, u8 kind; kind 0: text id, u8 byte, block; kind 1:
// u8 truth (non-zero is valid); kinds 0 and 1 end with u32 value, any
// other kind ends after the kind byte. Receive-only: the device identity
// service registers it on its relay connection (register_relay_packet),
// not the standard table.
class relay_pkt_4f_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x4f;
    static constexpr uint8_t kind_new = 0;
    static constexpr uint8_t kind_validate = 1;
    relay_pkt_4f_t();
    ~relay_pkt_4f_t() override;
    // Throws base::prot::invalid_revision_t "Invalid packet revision" for
    // another revision (or none); a short body fails the reader.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t identity_kind = 255;
    base::string_t device_id;
    uint8_t device_byte = 0;
    base::shared_buffer_t device_block;
    bool device_valid = false;
    uint32_t device_value = 0;
};

}  // namespace vexnet
