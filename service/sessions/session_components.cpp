#include "service/sessions/session_components.h"

#include <cstring>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "session/vpn/tun_device.h"

namespace service {

const base::string_t& tun_device_path() { return vpn::tun_device_t::node_path(); }
void set_tun_device_path(const base::string_t& path) { vpn::tun_device_t::set_node_path(path); }

void ipc_pkt_05_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(block_class);
    writer.write_u8(counter);
}
void ipc_pkt_05_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(block_class);
    reader.read_u8(counter);
}

void ipc_pkt_11_t::serialise(base::prot::data_writer_t& writer) const {
    for (uint32_t figure : figures)
        writer.write_u32(figure);
    // The double's 64 bits as a u64.
    uint64_t bits;
    std::memcpy(&bits, &rate, sizeof bits);
    writer.write_u64(bits);
}
void ipc_pkt_11_t::deserialise(base::prot::data_reader_t& reader) {
    for (uint32_t& figure : figures)
        reader.read_u32(figure);
    uint64_t bits = 0;
    reader.read_u64(bits);
    std::memcpy(&rate, &bits, sizeof bits);
}

}  // namespace service
