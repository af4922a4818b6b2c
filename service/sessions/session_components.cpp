#include "service/sessions/session_components.h"

#include <cstring>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace service {

session_recorder_t::session_recorder_t(bool recording_flag, bool incoming)
    : state_(recording_flag ? state_t::ready : state_t::idle), incoming_(incoming) {}

void session_recorder_t::take(const uint8_t*, uint32_t length, bool) { bytes_seen_ += length; }

void session_recorder_t::on_feature(uint32_t) {}

bool session_recorder_t::start() {
    if (state_ != state_t::ready)
        return false;
    state_ = state_t::recording;
    return true;
}

void session_recorder_t::on_peer_value(uint64_t value) {
    value_ = value;
    ++peer_values_;
}

void session_recorder_t::set_names(const base::string_t& folder, const base::string_t& pattern,
                                   uint32_t peer_id, uint32_t own_id) {
    folder_ = folder;
    pattern_ = pattern;
    peer_id_ = peer_id;
    own_id_ = own_id;
}

void session_recorder_t::stop() {
    if (state_ != state_t::idle)
        state_ = state_t::stopped;
}

bool vpn_endpoint_t::claim(const fiber::msg_ref_t&) { return false; }

namespace {
base::string_t& tun_path() {
    static base::string_t path("/dev/net/tun");
    return path;
}
}  // namespace

const base::string_t& tun_device_path() { return tun_path(); }
void set_tun_device_path(const base::string_t& path) { tun_path() = path; }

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
