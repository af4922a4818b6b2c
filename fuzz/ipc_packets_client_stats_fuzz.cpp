// The front end's statistics packet (0x13) as the service's general
// dispatcher reads it from another process: whatever the bytes, decoding
// must not crash or allocate beyond them, and a decoded record writes back
// into bytes that decode to the same record, names included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "ipc/client_stats_packet.h"
#include "ipc/ipc_space.h"
#include "prot/dispatch.h"
#include "tests/prot/packet_wire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

namespace {

prot::packet_ref_t decode(const uint8_t* data, size_t size, uint32_t& used) {
    base::prot::message_dispatcher_t d;
    ipc::install_decoders(ipc::ipc_receiver_t::service_general, d);
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    prot::packet_ref_t p = d.dispatch(reader);
    used = reader.position();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536 || size == 0 || data[0] != ipc::ipc_client_stats_pkt_t::type_code)
        return 0;
    uint32_t used = 0;
    prot::packet_ref_t p = decode(data, size, used);
    auto* got = dynamic_cast<ipc::ipc_client_stats_pkt_t*>(p.get());
    if (!got)
        return 0;
    // More than eight monitors are read but only eight written; the
    // other flag bits and primary bits are dropped.
    const std::vector<uint8_t> wire = ::test::wire_of(*got);
    if (wire.size() > used)
        abort();
    if (got->stats.monitors.size() > vexnet::client_stats_t::max_written_monitors)
        got->stats.monitors.resize(vexnet::client_stats_t::max_written_monitors);
    uint32_t again_used = 0;
    prot::packet_ref_t again = decode(wire.data(), wire.size(), again_used);
    auto* back = dynamic_cast<ipc::ipc_client_stats_pkt_t*>(again.get());
    if (!back || back->stats != got->stats || back->stats.host_name != got->stats.host_name ||
        back->stats.user_name != got->stats.user_name)
        abort();
    return 0;
}
