#include "ipc/client_stats_packet.h"

namespace ipc {

ipc_client_stats_pkt_t::ipc_client_stats_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

ipc_client_stats_pkt_t::ipc_client_stats_pkt_t(const vexnet::client_stats_t& record)
    : ipc_client_stats_pkt_t() {
    // The record's copy drops who and where; the packet carries them.
    stats = record;
    stats.host_name = record.host_name;
    stats.user_name = record.user_name;
    stats.reserved_texts = record.reserved_texts;
}

ipc_client_stats_pkt_t::~ipc_client_stats_pkt_t() = default;

void ipc_client_stats_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    stats.write(writer);
}

void ipc_client_stats_pkt_t::deserialise(base::prot::data_reader_t& reader) { stats.read(reader); }

}  // namespace ipc
