// Relay packets as the relay or a peer sends them: the input is one packet
// (type byte and body) decoded with every standard relay type registered,
// and the device identity answer.
// Nothing may crash, over-read or allocate beyond the input; a decoded
// packet of a type the client also sends writes again without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_reports.h"

namespace {

// Types whose class has a serialiser of its own.
bool sendable(uint8_t code) {
    switch (code) {
    case 0x00:
    case 0x01:
    case 0x08:
    case 0x09:
    case 0x0c:
    case 0x0d:
    case 0x11:
    case 0x3d: return true;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    static vexnet::relay_packet_table_t* table = [] {
        auto* t = new vexnet::relay_packet_table_t();
        vexnet::register_relay_packets(*t);
        // Registered by the device identity service, not the standard set.
        vexnet::register_relay_packet<vexnet::relay_pkt_4f_t>(*t);
        return t;
    }();
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    prot::packet_ref_t packet = table->dispatcher().dispatch(reader);
    if (!packet || !sendable(packet->type_code()))
        return 0;
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, *packet);
    base::prot::data_reader_be_t again(buffer);
    if (!table->dispatcher().dispatch(again))
        abort();
    return 0;
}
