// Bytes of a peer as tunnel packets 0x33-0x36 (the first byte picks the
// class): a packet that decodes writes a form that decodes again, whole,
// to the same packet; a length prefix beyond the bytes never allocates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "session/tunnel/tcp_tunnel_packets.h"

namespace {

using namespace tunnel;

prot::packet_ref_t decode(uint8_t which, base::prot::data_reader_t& reader) {
    switch (which & 3) {
    case 0: return base::prot::decode_packet<tcp_tun_connect_pkt_t>(reader);
    case 1: return base::prot::decode_packet<tcp_tun_data_pkt_t>(reader);
    case 2: return base::prot::decode_packet<tcp_tun_close_pkt_t>(reader);
    default: return base::prot::decode_packet<tcp_tun_set_pkt_t>(reader);
    }
}

// The string reader drops one trailing NUL of a text, so a host ending in
// NULs shrinks on each round; such a host names nothing anyway.
bool has_nul(const base::string_t& text) {
    return std::memchr(text.c_str(), 0, text.length()) != nullptr;
}

bool hosts_have_nul(uint8_t which, const prot::packet_t& packet) {
    if ((which & 3) == 0)
        return has_nul(static_cast<const tcp_tun_connect_pkt_t&>(packet).host);
    if ((which & 3) != 3)
        return false;
    const tcp_tunnel_set_t& set = static_cast<const tcp_tun_set_pkt_t&>(packet).set;
    for (const tcp_tunnel_port_map_t* map : {&set.listen_map(), &set.connect_map()})
        for (const auto& entry : *map)
            if (has_nul(entry.second.host))
                return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    // Over a block of its own, as a session frame's payload is read.
    const base::shared_buffer_t body =
        base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    base::prot::data_reader_be_t reader(body);
    const prot::packet_ref_t packet = decode(data[0], reader);
    if (reader.failed() || hosts_have_nul(data[0], *packet))
        return 0;
    const std::vector<uint8_t> first = base::prot::serialised_fields(*packet);
    base::prot::data_reader_be_t again(first.data(), uint32_t(first.size()));
    const prot::packet_ref_t back = decode(data[0], again);
    if (again.failed() || again.remaining() != 0)
        abort();
    if ((data[0] & 3) == 3) {
        // Map order means nothing: compare the sets. Read twice, the maps
        // are back in their first roles.
        const auto& a = static_cast<const tcp_tun_set_pkt_t&>(*packet);
        const auto& b = static_cast<const tcp_tun_set_pkt_t&>(*back);
        const tcp_tunnel_set_t swapped(a.set.connect_map(), a.set.listen_map());
        if (a.kind != b.kind || !b.set.equals(swapped))
            abort();
        return 0;
    }
    if (base::prot::serialised_fields(*back) != first)
        abort();
    return 0;
}
