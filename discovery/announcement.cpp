#include "discovery/announcement.h"

#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace discovery {

discovery_announcement_t::discovery_announcement_t() : version(base::program_version()) {}

discovery_announcement_t discovery_announcement_t::from_bytes(const base::shared_buffer_t& bytes) {
    discovery_announcement_t out;
    out.version = base::version_t::construct_empty();
    base::prot::data_reader_be_t reader(bytes.data(), bytes.size());
    reader.set_throw_on_overflow(false);
    out.read(reader);
    return out;
}

void discovery_announcement_t::read(base::prot::data_reader_t& reader) {
    reader.read_u16(revision);
    reader.read_u32(flags);
    reader.read_u32(version.major);
    reader.read_u32(version.minor);
    reader.read_u32(version.patch);
    reader.read_u16(port);
    reader.read_sized_string(network_id);
    abook::discovery_peer_read(entry, reader);
}

void discovery_announcement_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u16(revision);
    writer.write_u32(flags);
    writer.write_u32(version.major);
    writer.write_u32(version.minor);
    writer.write_u32(version.patch);
    writer.write_u16(port);
    writer.write_string(network_id);
    abook::discovery_record_write(entry, writer);
}

base::shared_buffer_t discovery_announcement_t::to_bytes() const {
    base::prot::byte_buffer_t out;
    base::prot::data_writer_be_t writer(out);
    write(writer);
    return base::shared_buffer_t::from_bytes(out.read_pointer(), out.readable());
}

void discovery_announcement_t::set_hidden(bool on) {
    flags = on ? flags | flag_hidden : flags & ~flag_hidden;
}

uint32_t discovery_announcement_t::set_response_needed(bool on) {
    flags = on ? flags | flag_response_needed : flags & ~flag_response_needed;
    return flags;
}

base::string_t discovery_announcement_to_string(const discovery_announcement_t& a) {
    base::string_t words;
    if (a.is_hidden())
        words += "hidden";
    if (a.is_response_needed()) {
        if (!words.empty())
            words += ", ";
        words += "response_needed";
    }
    return base::string_t::format(
        "Revision %u, flags [%s], Quenlix v%u.%u.%u, port: %u, network ID: %s", a.revision,
        words.c_str(), a.version.major, a.version.minor, a.version.patch, a.port,
        a.network_id.c_str());
}

}  // namespace discovery
