#include "backend/peer_sink.h"

namespace session {

peer_sink_t::peer_sink_t(prot::packet_sink_t& channel) : channel_(channel) {}

peer_sink_t::~peer_sink_t() = default;

void peer_sink_t::send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) {
    base::mutex_guard_t lock(mutex_);
    channel_.send(packet, send_class, channel < 0 ? int32_t(send_class) : channel);
}

prot::traffic_stats_t peer_sink_t::statistics() const {
    base::mutex_guard_t lock(mutex_);
    return channel_.statistics();
}

}  // namespace session
