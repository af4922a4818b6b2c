// vexnet/relay_requests.h: the service requests the client sends to the
// relay: waking a peer and the woa devices, online states, chunked
// transfers, the update check, Wake-on-LAN, and the requests forwarded for
// the front end. Send-only: the client never decodes them. Each starts,
// after its revision byte, with the request id the request machinery
// fills in when it sends.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/text/string.h"
#include "prot/packet.h"
#include "vexnet/relay_request_base.h"

namespace vexnet {

// A MAC address as the relay packets carry it (host_identity.h has the
// richer `mac_address_t` of the interfaces).
using mac_octets_t = std::array<uint8_t, 6>;

// 0x04: take an alias. u32 id, the alias.
class relay_pkt_04_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x04;
    explicit relay_pkt_04_t(const base::string_t& alias);
    void serialise(base::prot::data_writer_t& writer) const override;
    base::string_t alias;
};

// 0x15: wake the peer `client_id`. u32 id, u32 0, u32 client ID.
class relay_pkt_15_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x15;
    explicit relay_pkt_15_t(uint32_t client_id = 0);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint32_t client_id;
};

// 0x18: woa devices. u32 id, u8 kind, u32 0; kind 2: 16-byte device id,
// u32 count, 6-byte MACs.
class relay_pkt_18_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x18;
    explicit relay_pkt_18_t(uint8_t kind = 1);
    relay_pkt_18_t(uint8_t kind, const std::array<uint8_t, 16>& device,
                   std::vector<mac_octets_t>&& macs);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t woa_kind;
    std::array<uint8_t, 16> device_id{};
    std::vector<mac_octets_t> macs;
};

// 0x1d: online states. u32 id, u32 0, u32 count, client IDs.
class relay_pkt_1d_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x1d;
    relay_pkt_1d_t();
    void serialise(base::prot::data_writer_t& writer) const override;
    std::vector<uint32_t> client_ids;
};

// 0x1f: chunked transfer. u32 id, u8 kind; 1, 2: u32 flag, name; 3: u32
// handle, u32 chunk; 4: u32 handle.
class relay_pkt_1f_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x1f;
    relay_pkt_1f_t(uint8_t kind, const base::string_t& name, uint32_t open_flag);
    relay_pkt_1f_t(uint8_t kind, uint32_t handle);
    relay_pkt_1f_t(uint8_t kind, uint32_t handle, uint32_t chunk_index);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t transfer_kind;
    uint32_t open_flag = 0;
    base::string_t name;
    uint32_t transfer_handle = 0;
    uint32_t chunk_index = 0;
};

// 0x21: update check. u32 id, u8 kind; 1: u32 0, u8 platform, text.
class relay_pkt_21_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x21;
    relay_pkt_21_t(uint8_t kind, uint8_t platform, const base::string_t& query_text);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t check_kind;
    uint8_t platform;
    base::string_t query_text;
};

// 0x32: Wake-on-LAN. u32 id, u8 kind, u32 0; 1: MACs; 3: client IDs (each
// a u32 count and the items); 4: u32; 6: a bool byte; 8: u8.
class relay_pkt_32_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x32;
    explicit relay_pkt_32_t(uint32_t kind);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint32_t wol_kind;
    std::vector<mac_octets_t> macs;
    std::vector<uint32_t> client_ids;
    uint32_t number_value = 0;
    bool flag_value = false;
    uint8_t small_value = 1;
};

// 0x23: value get (1) or set (2). u32 id, u8 kind; 1, 2: u32 0, u64 key;
// 2: text.
class relay_pkt_23_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x23;
    relay_pkt_23_t(uint8_t kind, uint64_t key);
    relay_pkt_23_t(uint8_t kind, uint64_t key, const base::string_t& text);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t value_kind;
    uint64_t key;
    base::string_t text;
};

// 0x25: list request. u32 id, u8 selector 0.
class relay_pkt_25_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x25;
    relay_pkt_25_t();
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t list_selector = 0;
};

// 0x27: u32 id, u64 value.
class relay_pkt_27_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x27;
    explicit relay_pkt_27_t(uint64_t value);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint64_t value;
};

// 0x2c, revision 1: value query. u32 id, u32 0, u8 kind; 0: name; 1: u32.
class relay_pkt_2c_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x2c;
    relay_pkt_2c_t(uint32_t request_id, const base::string_t& name);
    relay_pkt_2c_t(uint32_t request_id, uint32_t number);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t query_kind;
    base::string_t name;
    uint32_t number = 0;
};

// 0x2f, revision 3. u32 id, u64 flags; flag 0x2: text 1, u64 wide value;
// else text 1, text 2, u32 number, u16 short value.
class relay_pkt_2f_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x2f;
    static constexpr uint64_t flag_short_form = 0x2;
    relay_pkt_2f_t(const base::string_t& text_1, const base::string_t& text_2, uint16_t short_value,
                   uint32_t number_value, uint64_t flags, uint64_t wide_value);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint64_t request_flags;
    base::string_t text_1;
    base::string_t text_2;
    uint32_t number_value;
    uint16_t short_value;
    uint64_t wide_value;
};

}  // namespace vexnet
