#include "ipc/script_packets.h"

#include <utility>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace ipc {

script_launch_pkt_t::script_launch_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
script_launch_pkt_t::script_launch_pkt_t(uint32_t s, base::string_t text, bool terminal)
    : script_launch_pkt_t() {
    session = s;
    script = std::move(text);
    in_terminal = terminal;
}
script_launch_pkt_t::~script_launch_pkt_t() = default;

void script_launch_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(session);
    writer.write_string(script);
    writer.write_u8(in_terminal ? 1 : 0);
}

void script_launch_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(session);
    reader.read_sized_string(script);
    reader.read_bool(in_terminal);
}

script_launch_result_pkt_t::script_launch_result_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
script_launch_result_pkt_t::script_launch_result_pkt_t(uint32_t s, const base::process_handle_t& p)
    : script_launch_result_pkt_t() {
    session = s;
    process = p;
}
script_launch_result_pkt_t::~script_launch_result_pkt_t() = default;

void script_launch_result_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(session);
    writer.write_u32(uint32_t(process.pid));
    writer.write_u64(process.tag);
}

void script_launch_result_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(session);
    uint32_t pid = 0;
    reader.read_u32(pid);
    process.pid = int32_t(pid);
    reader.read_u64(process.tag);
}

}  // namespace ipc
