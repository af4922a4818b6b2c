#include "app/roles/blocked_devices_sender.h"

#include "base/memory/ref_counted.h"
#include "ipc/ipc_packets.h"
#include "prot/packet_sink.h"

namespace app {

blocked_devices_sender_t::blocked_devices_sender_t(prot::packet_sink_t& channel)
    : channel_(channel) {}

blocked_devices_sender_t::~blocked_devices_sender_t() = default;

void blocked_devices_sender_t::on_blocked_devices(const std::vector<int32_t>& device_ids) {
    base::ref_ptr_t<ipc::ipc_value_list_pkt_t> packet(new ipc::ipc_value_list_pkt_t());
    packet->values = device_ids;
    channel_.send(*packet, 0, -1);
}

}  // namespace app
