// service/hub/hub_packets.h: the service hub's own packets on the mailbox
// channels between the service and the installation's GUI processes
// (front end, tray, settings windows): account-manager requests and
// answers, notices to trays, the download state, the relay connector's
// state and the remote configuration hand-over, plus the hub's readers of
// a few small requests whose senders live elsewhere.
//
// Every class has revision 0 and no revision byte, except 0x62, whose
// body starts with one. Counts and lengths from the peer are checked
// against the bytes left before anything is allocated for them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/hash_map.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "ipc/service_packets.h"
#include "prot/packet.h"
#include "vexnet/address.h"
#include "vexnet/connector_state.h"
#include "vexnet/peer_info.h"

namespace base::prot {
class message_dispatcher_t;
}

namespace vexnet {
class relay_pkt_3d_t;
}

namespace service {

// 0x07, GUI process to service: a configuration layer was rewritten.
class ipc_pkt_07_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x07;
    ipc_pkt_07_t();
    explicit ipc_pkt_07_t(uint32_t layer_id);
    ~ipc_pkt_07_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t layer = 0;
};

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

// 0x19, GUI process to service: a wake request that the service passes
// to the relay while woa is on: wake a peer (op_wake_peer, `value` its
// client id) or ask for the list of woa devices (op_device_list).
class ipc_pkt_19_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x19;
    static constexpr uint8_t op_wake_peer = 1;
    static constexpr uint8_t op_device_list = 2;
    ipc_pkt_19_t();
    ipc_pkt_19_t(uint8_t op, uint32_t value);
    ~ipc_pkt_19_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t op = 0;
    uint32_t value = 0;
};

// 0x1a, to trays: session counts (signed on the wire). The hub forwards a
// copy a GUI process sends without reading it.
class ipc_pkt_1a_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x1a;
    ipc_pkt_1a_t();
    ipc_pkt_1a_t(int32_t total, int32_t matching);
    ~ipc_pkt_1a_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    int32_t total = 0;
    int32_t matching = 0;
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

// 0x1d, service to GUI processes: a notice; `text` travels only for
// kinds 1 and 6.
class ipc_pkt_1d_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x1d;
    ipc_pkt_1d_t();
    ipc_pkt_1d_t(uint32_t kind, const base::string_t& text, uint32_t value = 0);
    ~ipc_pkt_1d_t() override;
    static bool kind_has_text(uint32_t kind) { return kind == 1 || kind == 6; }
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    base::string_t text;
    uint32_t value = 0;
};

// 0x21, GUI process to service: the name to register in the namespace.
class ipc_pkt_21_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x21;
    ipc_pkt_21_t();
    explicit ipc_pkt_21_t(const base::string_t& name);
    ~ipc_pkt_21_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t name;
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

// 0x6d, GUI process to service: set (op 0) or clear (op 1) a flag.
class ipc_pkt_6d_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x6d;
    ipc_pkt_6d_t();
    ipc_pkt_6d_t(uint32_t op, uint32_t key, uint8_t value);
    ~ipc_pkt_6d_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t op = 0;
    uint32_t key = 0;
    uint8_t value = 0;
};

// 0x6f, service to trays: the service's flag table, in the map's bucket
// order. A key repeated on the wire keeps its first value.
class ipc_pkt_6f_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x6f;
    ipc_pkt_6f_t();
    ~ipc_pkt_6f_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::hash_map_t<uint32_t, uint8_t> flags;
};

// Packets that are their type byte alone: 0x3b, 0x3f and 0x40 from GUI
// processes, 0x63 from the account manager once it has taken 0x62.
using ipc_pkt_3b_t = ipc::ipc_empty_pkt_t<0x3b>;
using ipc_pkt_3f_t = ipc::ipc_empty_pkt_t<0x3f>;
using ipc_pkt_40_t = ipc::ipc_empty_pkt_t<0x40>;
using ipc_pkt_63_t = ipc::ipc_empty_pkt_t<0x63>;

// The codes each receiver decodes with the classes of this file and of
// service/hub/service_packets.h.
namespace hub_codes {
// The hub's connection dispatcher: what GUI processes send the service.
inline constexpr uint8_t service[] = {0x07, 0x12, 0x19, 0x1a, 0x1b, 0x1d, 0x21, 0x26, 0x2f,
                                      0x37, 0x3b, 0x3f, 0x40, 0x55, 0x59, 0x62, 0x63, 0x6d};
// A GUI process (account manager and tray): what the service sends.
inline constexpr uint8_t gui[] = {0x1a, 0x1c, 0x1d, 0x22, 0x27, 0x30, 0x37, 0x3e, 0x59, 0x62, 0x6f};
}  // namespace hub_codes

enum class hub_receiver_t { service, gui };

// Installs into `dispatcher` the decoder of each code of the receiver's
// set. A slot that already has a decoder keeps it.
void install_hub_decoders(hub_receiver_t receiver, base::prot::message_dispatcher_t& dispatcher);

}  // namespace service
