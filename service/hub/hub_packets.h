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
#include "ipc/account_manager_packets.h"
#include "ipc/discovery_ipc.h"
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

// The account manager's packets live in ipc/ (GUI processes read them).
using ipc::ipc_pkt_12_t;
using ipc::ipc_pkt_1b_t;
using ipc::ipc_pkt_1c_t;
using ipc::ipc_pkt_22_t;
using ipc::ipc_pkt_26_t;
using ipc::ipc_pkt_27_t;
using ipc::ipc_pkt_2f_t;
using ipc::ipc_pkt_30_t;
using ipc::ipc_pkt_3d_t;
using ipc::ipc_pkt_3e_t;
using ipc::ipc_pkt_59_t;
using ipc::ipc_pkt_62_t;
using ipc::online_state_t;

// Moved to ipc/: GUI processes send them too.
using ipc::ipc_pkt_07_t;
using ipc::ipc_pkt_19_t;
using ipc::ipc_pkt_38_t;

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
using ipc_pkt_3b_t = ipc::discovery_ipc_start_t;
using ipc_pkt_3f_t = ipc::discovery_ipc_stop_t;
using ipc_pkt_40_t = ipc::discovery_ipc_list_request_t;
using ipc::ipc_pkt_63_t;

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
