// Bytes of a peer as VPN packets 0x40-0x42 (the first byte picks the
// class): a packet that decodes writes a form that decodes again, whole,
// to the same form; a length prefix beyond the bytes never allocates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "session/vpn/vpn_packets.h"

namespace {

using namespace vpn;

prot::packet_ref_t decode(uint8_t which, base::prot::data_reader_t& reader) {
    switch (which % 3) {
    case 0: return base::prot::decode_packet<vpn_ctrl_pkt_t>(reader);
    case 1: return base::prot::decode_packet<vpn_data_pkt_t>(reader);
    default: return base::prot::decode_packet<vpn_addr_pkt_t>(reader);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const base::shared_buffer_t body =
        base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    base::prot::data_reader_be_t reader(body);
    const prot::packet_ref_t packet = decode(data[0], reader);
    if (reader.failed())
        return 0;
    const std::vector<uint8_t> first = base::prot::serialised_fields(*packet);
    base::prot::data_reader_be_t again(first.data(), uint32_t(first.size()));
    const prot::packet_ref_t back = decode(data[0], again);
    if (again.failed() || again.remaining() != 0)
        abort();
    if (base::prot::serialised_fields(*back) != first)
        abort();
    return 0;
}
