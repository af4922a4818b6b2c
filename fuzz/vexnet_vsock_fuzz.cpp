// What a peer controls on a virtual socket: the records a link delivers
// (control byte, then the payload that the socket frames into packets)
// and, from a relay's look-up answer, the relay group that becomes the
// peer's relay location. Byte 0 picks the part; records are cut from the
// rest by a one-byte length each.
#include <cstddef>
#include <cstdint>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "vexnet/any_socket.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_tunnel.h"
#include "vexnet/relay_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        base::log_set_max_level(base::log_explode);
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        base::prot::data_reader_be_t reader(data + 1, uint32_t(size - 1));
        vexnet::relay_group_t group;
        try {
            group.read(reader);
        } catch (const base::exception_t&) {
            return 0;
        }
        vexnet::relay_location_t location;
        vexnet::fill_relay_location(location, group);
        return 0;
    }
    vexnet::any_socket_ref_t socket(new vexnet::any_socket_t(nullptr, vexnet::framing_varint));
    for (size_t at = 1; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        socket->receive_record(base::shared_buffer_t::from_bytes(data + at + 1, uint32_t(length)));
        at += 1 + length;
        while (socket->take_local()) {}
    }
    return 0;
}
