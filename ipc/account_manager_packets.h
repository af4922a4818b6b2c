// ipc/account_manager_packets.h: the packets between the service hub and
// the account manager of every GUI process: peer notices and lookups, the
// online-status watch, relay texts, pair queries and download states, the
// relay connector's record and the remote configuration hand-over. The
// service decodes the requests with these classes and the GUI processes
// the answers.
//
// Every class has revision 0 and no revision byte, except 0x62, whose
// body starts with one. Counts and lengths from the peer are checked
// against the bytes left before anything is allocated for them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "ipc/service_packets.h"
#include "prot/packet.h"
#include "vexnet/address.h"
#include "vexnet/connector_state.h"
#include "vexnet/peer_info.h"

namespace vexnet {
class relay_pkt_3d_t;
}

namespace ipc {

// 0x12, GUI process to service: a service command; only command 3
// carries an argument and a value.
class ipc_pkt_12_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x12;
    static constexpr uint8_t command_with_argument = 3;
    ipc_pkt_12_t();
    ipc_pkt_12_t(uint8_t command, uint8_t argument, uint32_t value);
    ~ipc_pkt_12_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t command = 0;
    uint8_t argument = 0;
    uint32_t value = 0;
};

// 0x1b, account manager to service: u32 op, options buffer, then the
// alias text for op 0 or a u32 client ID for ops 1 to 5.
class ipc_pkt_1b_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x1b;
    static constexpr uint32_t op_alias = 0;
    ipc_pkt_1b_t();
    // Op 0 with an alias.
    ipc_pkt_1b_t(const base::string_t& alias, const base::shared_buffer_t& options);
    // Ops 1 to 5 with a client ID.
    ipc_pkt_1b_t(uint32_t op, uint32_t client_id, const base::shared_buffer_t& options);
    ~ipc_pkt_1b_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t op = 0;
    uint32_t client_id = 0;
    base::string_t alias;
    base::shared_buffer_t options;
};

// 0x1c, service to account manager: a peer lookup's result, the peer's
// record and the address asked for.
class ipc_pkt_1c_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x1c;
    ipc_pkt_1c_t();
    ~ipc_pkt_1c_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t result;
    vexnet::peer_info_t peer;
    vexnet::address_t address;
};

// 0x22, service to account manager: the answer to 0x21.
class ipc_pkt_22_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x22;
    ipc_pkt_22_t();
    ipc_pkt_22_t(const result_t& result, bool removal);
    ~ipc_pkt_22_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t result;
    uint8_t removal = 0;  // 1 when the request removed the name
};

// 0x26, account manager to service: client IDs whose online state to
// watch, with a parameter the online monitor receives.
class ipc_pkt_26_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x26;
    ipc_pkt_26_t();
    ~ipc_pkt_26_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    // A count the bytes left cannot hold fails the reader before any
    // room is made for it.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t request = 0;  // not read by the hub
    std::vector<uint32_t> client_ids;
    uint64_t param = 0;
};

// One entry of 0x27.
struct online_state_t {
    uint32_t client_id = 0;
    uint8_t state = 0;
    bool operator==(const online_state_t& other) const = default;
};

// 0x27, service to account manager: the online states asked for by 0x26.
class ipc_pkt_27_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x27;
    ipc_pkt_27_t();
    ~ipc_pkt_27_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t result;
    std::vector<online_state_t> states;
};

// 0x2f, account manager to service: a text request for the relay.
class ipc_pkt_2f_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x2f;
    ipc_pkt_2f_t();
    explicit ipc_pkt_2f_t(const base::string_t& text);
    ~ipc_pkt_2f_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t text;
};

// 0x30, service to account manager: the relay's answer to 0x2f. Wire:
// text, then result.
class ipc_pkt_30_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x30;
    ipc_pkt_30_t();
    ipc_pkt_30_t(const result_t& result, const base::string_t& text);
    ~ipc_pkt_30_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t result;
    base::string_t text;
};

// 0x3d, account manager to service: a pair query (a picture's name and the
// folder to fetch it to); the service answers with 0x3e.
class ipc_pkt_3d_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x3d;
    ipc_pkt_3d_t();
    ipc_pkt_3d_t(const base::string_t& first, const base::string_t& second);
    ~ipc_pkt_3d_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t first;
    base::string_t second;
};

// 0x3e, service to front ends: a download job's state.
class ipc_pkt_3e_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x3e;
    enum state_t : uint8_t {
        state_not_started = 0,
        state_finished = 1,
        state_running = 2,
        state_failed = 4,
    };
    ipc_pkt_3e_t();
    ~ipc_pkt_3e_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t file_name;
    base::string_t folder;
    base::shared_buffer_t data;
    uint32_t number = 0;
    uint8_t state = state_not_started;
    uint32_t progress = 0;  // percent, 0 to 100
};

// 0x59, both ways: op 0 reports the relay connector's record (service to
// GUI process); ops 1 and 2 subscribe and unsubscribe with an empty record.
class ipc_pkt_59_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x59;
    enum op_t : uint8_t { op_state = 0, op_subscribe = 1, op_unsubscribe = 2 };
    ipc_pkt_59_t();
    explicit ipc_pkt_59_t(uint8_t op);
    ipc_pkt_59_t(uint8_t op, const vexnet::connector_address_record_t& record);
    ~ipc_pkt_59_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t op = op_state;
    vexnet::connector_address_record_t record;
};

// 0x62, service to account manager: the remote configuration (the body of
// relay answer 0x3d, its own revision byte included), a stamp and a value.
// The body starts with this packet's revision byte: anything but 0, or no
// byte at all, throws base::prot::invalid_revision_t.
class ipc_pkt_62_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x62;
    ipc_pkt_62_t();
    ipc_pkt_62_t(vexnet::relay_pkt_3d_t* config, uint64_t stamp, uint32_t value);
    ~ipc_pkt_62_t() override;
    // Without an embedded packet an empty one is written (no entries).
    void serialise(base::prot::data_writer_t& writer) const override;
    // The embedded packet's revision byte is checked as well.
    void deserialise(base::prot::data_reader_t& reader) override;

    base::locked_ref_ptr_t<vexnet::relay_pkt_3d_t> config;
    uint64_t stamp = 0;
    uint32_t value = 0;
};

// 0x63, account manager to service: the 0x62 was taken.
using ipc_pkt_63_t = ipc_empty_pkt_t<0x63>;

}  // namespace ipc
