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

// 0x04, client to relay: registers an alias for this client; answered by
// 0x05. u32 id, the alias.
class relay_pkt_04_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x04;
    explicit relay_pkt_04_t(const base::string_t& alias);
    void serialise(base::prot::data_writer_t& writer) const override;
    base::string_t alias;
};

// 0x15, client to relay: asks the relay to wake the offline peer
// `client_id`; answered by 0x16. u32 id, u32 0, u32 client ID.
class relay_pkt_15_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x15;
    explicit relay_pkt_15_t(uint32_t client_id = 0);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint32_t client_id;
};

// 0x18, client to relay: asks for the list of woa devices (kind_list) or
// reports a device of this machine (kind_report); answered by 0x19. u32
// id, u8 kind, u32 0; kind_report: 16-byte device id, u32 count, 6-byte
// MACs.
class relay_pkt_18_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x18;
    static constexpr uint8_t kind_list = 1;
    static constexpr uint8_t kind_report = 2;
    explicit relay_pkt_18_t(uint8_t kind = kind_list);
    relay_pkt_18_t(uint8_t kind, const std::array<uint8_t, 16>& device,
                   std::vector<mac_octets_t>&& macs);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t woa_kind;
    std::array<uint8_t, 16> device_id{};
    std::vector<mac_octets_t> macs;
};

// 0x1d, client to relay: asks whether the given clients are online;
// answered by 0x1e. u32 id, u32 0, u32 count, client IDs.
class relay_pkt_1d_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x1d;
    relay_pkt_1d_t();
    void serialise(base::prot::data_writer_t& writer) const override;
    std::vector<uint32_t> client_ids;
};

// 0x1f, client to relay: one step of a chunked transfer of a file the
// relay offers; answered by 0x20. u32 id, u8 kind; info, open: u32 flag,
// name; chunk: u32 handle, u32 chunk; close: u32 handle.
class relay_pkt_1f_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x1f;
    static constexpr uint8_t kind_info = 1;
    static constexpr uint8_t kind_open = 2;
    static constexpr uint8_t kind_chunk = 3;
    static constexpr uint8_t kind_close = 4;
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

// 0x21, client to relay: the updater's check for a newer version;
// answered by 0x22. u32 id, u8 kind; 1: u32 0, u8 platform, text.
class relay_pkt_21_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x21;
    relay_pkt_21_t(uint8_t kind, uint8_t platform, const base::string_t& query_text);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t check_kind;
    uint8_t platform;
    base::string_t query_text;
};

// 0x32, client to relay: a Wake-on-LAN request, answered by 0x33. u32 id,
// u8 kind, u32 0, then by kind: MACs or client IDs (each a u32 count and
// the items), a u32, a bool byte, a u8.
class relay_pkt_32_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x32;
    static constexpr uint32_t kind_macs = 1;
    static constexpr uint32_t kind_client_ids = 3;  // at most 25
    static constexpr uint32_t kind_number = 4;
    static constexpr uint32_t kind_flag = 6;
    static constexpr uint32_t kind_byte = 8;
    explicit relay_pkt_32_t(uint32_t kind);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint32_t wol_kind;
    std::vector<mac_octets_t> macs;
    std::vector<uint32_t> client_ids;
    uint32_t number_value = 0;
    bool flag_value = false;
    uint8_t small_value = 1;
};

// 0x23, client to relay: reads (get) or stores (set) a value the relay
// keeps for the client under a 64-bit key; answered by 0x24. u32 id, u8
// kind; get, set: u32 0, u64 key; set: text.
class relay_pkt_23_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x23;
    static constexpr uint8_t kind_get = 1;
    static constexpr uint8_t kind_set = 2;
    relay_pkt_23_t(uint8_t kind, uint64_t key);
    relay_pkt_23_t(uint8_t kind, uint64_t key, const base::string_t& text);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t value_kind;
    uint64_t key;
    base::string_t text;
};

// 0x25, client to relay: asks for a list the relay keeps for the client;
// answered by 0x26. u32 id, u8 selector 0.
class relay_pkt_25_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x25;
    relay_pkt_25_t();
    void serialise(base::prot::data_writer_t& writer) const override;
    uint8_t list_selector = 0;
};

// 0x27, client to relay: a request the service sends on behalf of a GUI
// process, answered by 0x28 with the result only. u32 id, u64 value.
class relay_pkt_27_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x27;
    explicit relay_pkt_27_t(uint64_t value);
    void serialise(base::prot::data_writer_t& writer) const override;
    uint64_t value;
};

// 0x2c, revision 1, client to relay: asks for a value the relay knows, by
// name or by number; answered by 0x2d. u32 id, u32 0, u8 kind; 0: name;
// 1: u32.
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

// 0x2f, revision 3, client to relay: a request the service hub sends for
// a front end; the answer 0x30 goes back to that front end unchanged. u32
// id, u64 flags; flag 0x2: text 1, u64 wide value; else text 1, text 2,
// u32 number, u16 short value.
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
