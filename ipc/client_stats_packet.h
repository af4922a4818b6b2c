// ipc/client_stats_packet.h: the front end's description of the machine it
// runs on, sent once at its start to the service's general dispatcher
// (0x13), which hands it to the main relay connection.
#pragma once

#include <cstdint>

#include "prot/packet.h"
#include "vexnet/client_stats.h"

namespace ipc {

// 0x13: the body is the record's own serialised form, nothing else; no
// revision byte. A body cut short leaves the reader failed and the packet
// is dropped by the dispatcher.
class ipc_client_stats_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x13;
    ipc_client_stats_pkt_t();
    // Sends `record` whole: the host and user names travel too.
    explicit ipc_client_stats_pkt_t(const vexnet::client_stats_t& record);
    ~ipc_client_stats_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    vexnet::client_stats_t stats;
};

}  // namespace ipc
