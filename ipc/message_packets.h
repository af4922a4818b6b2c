// ipc/message_packets.h: packets between the service and its local
// processes for in-app messages, proxy settings, the account manager's
// requests, telemetry events and Wake-on-LAN.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"
#include "ipc/service_packets.h"
#include "prot/packet.h"
#include "vexnet/host_identity.h"
#include "vexnet/proxy_info.h"

namespace ipc {

// One in-app message as the GUI's message store keeps it. The store gives
// the members their meaning; m2 and m13 travel twice, m3 a second time for
// kinds 0 and 2.
struct inapp_message_t {
    uint32_t m1 = 0;
    uint32_t m2 = 0;
    base::string_t m3, m4, m5;
    uint16_t m6 = 0;
    base::string_t m7;
    uint32_t m8 = 0, m9 = 0, m10 = 0;
    base::string_t m11;
    uint32_t m12 = 0, m13 = 0;
    base::string_t m14;
    uint64_t m15 = 0, m16 = 0;
    uint16_t m17 = 0, m18 = 0;
    base::string_t m19;         // "key=value,key=value"
    base::string_t m20;         // the content as a text (`flags` bit 4)
    base::shared_buffer_t m21;  // the content as a byte block
};

// The key/value table of an m19 text: pieces split at ",", empty pieces
// dropped; the key is the text before the first "=" and the value the
// rest. A piece without "=" or starting with "=" is ignored; a repeated key
// keeps its first value.
base::string_map_t parse_message_values(const base::string_t& text);

// 0x36, service to the in-app message store. A failed `result` carries only
// m1 and m2.
class ipc_inapp_message_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x36;
    static constexpr uint64_t flag_m15 = 1;
    static constexpr uint64_t flag_m16 = 2;
    static constexpr uint64_t flag_m19 = 8;
    static constexpr uint64_t flag_text_content = 16;
    // What follows the kind byte: m7, m3, m8, m9 and m10 (kind_plain), the
    // content alone (kind_content), or both (kind_with_content).
    static constexpr uint8_t kind_plain = 0;
    static constexpr uint8_t kind_content = 1;
    static constexpr uint8_t kind_with_content = 2;

    ipc_inapp_message_pkt_t();
    ipc_inapp_message_pkt_t(const result_t& result, uint64_t flags, uint8_t kind,
                            const inapp_message_t& message);
    ~ipc_inapp_message_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t result;
    uint64_t flags = 0;
    uint8_t kind = kind_plain;  // any other value carries no kind fields
    inapp_message_t message;

private:
    void write_content(base::prot::data_writer_t& writer) const;
    void read_content(base::prot::data_reader_t& reader);
};

// 0x4f to the service: two numbers, then the body of a 0x3c record.
class ipc_pkt_4f_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x4f;
    ipc_pkt_4f_t();
    ipc_pkt_4f_t(int32_t a, uint32_t b);
    ~ipc_pkt_4f_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    int32_t a = 0;
    uint32_t b = 0;
    svc_record_pkt_t record;
};

// 0x6c to the service: two proxy descriptions.
class ipc_proxy_settings_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x6c;
    ipc_proxy_settings_pkt_t();
    ipc_proxy_settings_pkt_t(const vexnet::proxy_info_t& first, const vexnet::proxy_info_t& second);
    ~ipc_proxy_settings_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    vexnet::proxy_info_t first;
    vexnet::proxy_info_t second;
};

// 0x57, account manager to service: a request under the manager's number.
class ipc_pkt_57_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x57;
    ipc_pkt_57_t();
    explicit ipc_pkt_57_t(uint32_t request);
    ~ipc_pkt_57_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t request = 0;
};

// 0x58, service to account manager: the answer to the 0x57 of `request`.
class ipc_pkt_58_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x58;
    ipc_pkt_58_t();
    ipc_pkt_58_t(uint32_t request, uint64_t value);
    ~ipc_pkt_58_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t request = 0;
    uint64_t value = 0;
};

// One telemetry event. Wire: u64 time_us, u16 seq, u32 cid, u16 user_tag,
// u16 process_tag, u8 category, u8 subcategory (20 bytes), name, params.
struct telemetry_event_t : base::ref_counted_t {
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    uint64_t time_us = 0;
    uint16_t seq = 0;
    uint32_t cid = 0;
    uint16_t user_tag = 0;
    uint16_t process_tag = 0;
    uint8_t category = 0;
    uint8_t subcategory = 0;
    base::string_t name;
    base::string_t params;
};

// 0x5d, a telemetry client to the service: revision byte (checked), the
// event, the sender's `origin` value.
class ipc_telemetry_event_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x5d;
    ipc_telemetry_event_pkt_t();
    ipc_telemetry_event_pkt_t(const base::ref_ptr_t<telemetry_event_t>& event, uint32_t origin);
    ~ipc_telemetry_event_pkt_t() override;
    // Writes an all-default event when none is held.
    void serialise(base::prot::data_writer_t& writer) const override;
    // A revision byte other than 0 throws invalid_revision_t.
    void deserialise(base::prot::data_reader_t& reader) override;

    base::ref_ptr_t<telemetry_event_t> event;
    uint32_t origin = 0;
};
using ipc_pkt_5d_t = ipc_telemetry_event_pkt_t;

// 0x4b, Wake-on-LAN client to service.
class ipc_wol_request_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x4b;
    ipc_wol_request_pkt_t();
    explicit ipc_wol_request_pkt_t(uint8_t kind);
    ~ipc_wol_request_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    std::vector<vexnet::mac_address_t> macs;
    std::vector<uint32_t> numbers;
    uint32_t value = 0;
    bool option = false;
};

// 0x4c, Wake-on-LAN service to client. `result` travels as one byte: its
// code for category 1, else 0; it reads back as category 1.
class ipc_wol_reply_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x4c;
    ipc_wol_reply_pkt_t();
    explicit ipc_wol_reply_pkt_t(uint8_t kind);
    ~ipc_wol_reply_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    std::vector<uint32_t> numbers;
    bool option = false;
    result_t result;
};

}  // namespace ipc
