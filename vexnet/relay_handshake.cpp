#include "vexnet/relay_handshake.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/sysinfo.h"
#include "base/system/version.h"
#include "prot/dispatch.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/relay_wire.h"

namespace vexnet {

result_t send_stream0(buffered_stream_t& stream, const prot::packet_t& packet) {
    base::prot::byte_buffer_t frame;
    base::prot::data_writer_be_t writer(frame);
    writer.write_u16(0);
    writer.write_u8(packet.type_code());
    packet.serialise(writer);
    return stream.send(frame.read_pointer(), frame.readable());
}

relay_pkt_00_t::relay_pkt_00_t() : packet_t(make_type_word(type_code, 0)) {
    excluded_versions.reserve(5);
}

relay_pkt_00_t::relay_pkt_00_t(uint16_t version) : relay_pkt_00_t(version, version) {}

relay_pkt_00_t::relay_pkt_00_t(uint16_t min, uint16_t max) : relay_pkt_00_t() {
    min_version = min;
    max_version = max;
}

relay_pkt_00_t::~relay_pkt_00_t() = default;

void relay_pkt_00_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u16(min_version);
    writer.write_u16(max_version);
    writer.write_u16(uint16_t(excluded_versions.size()));
    for (uint16_t v : excluded_versions)
        writer.write_u16(v);
}

void relay_pkt_00_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u16(min_version);
    reader.read_u16(max_version);
    uint16_t count = 0;
    reader.read_u16(count);
    if (reader.failed() || uint32_t(count) * 2 > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    excluded_versions.resize(count);
    for (uint16_t& v : excluded_versions)
        reader.read_u16(v);
}

bool relay_pkt_00_t::accepts(uint16_t v) const {
    if (v < min_version || v > max_version)
        return false;
    for (uint16_t x : excluded_versions)
        if (x == v)
            return false;
    return true;
}

relay_pkt_01_t::relay_pkt_01_t() : packet_t(make_type_word(type_code, 0)) {}

relay_pkt_01_t::relay_pkt_01_t(uint16_t flags, uint16_t v) : relay_pkt_01_t() {
    const base::version_t& own = base::program_version();
    version = v;
    major = uint16_t(own.major);
    minor = uint16_t(own.minor);
    patch = uint16_t(own.patch);
    hello_flags = flags;
    platform = uint16_t(base::os_kind());
    os_description = base::os_description(base::os_distribution_part | base::os_release_part |
                                          base::os_version_part | base::os_machine_part);
}

relay_pkt_01_t::~relay_pkt_01_t() = default;

void relay_pkt_01_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u16(version);
    writer.write_u16(major);
    writer.write_u16(minor);
    writer.write_u16(patch);
    writer.write_u16(0);
    writer.write_u16(hello_flags);
    if (hello_flags & group_hello_text)
        writer.write_string(hello_text);
    if (hello_flags & group_platform) {
        writer.write_u16(platform);
        writer.write_string(os_description);
    }
    if (hello_flags & group_peer_text)
        writer.write_string(peer_text);
    if (hello_flags & group_six_texts)
        for (const base::string_t& t : six_texts)
            writer.write_string(t);
}

void relay_pkt_01_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u16(version);
    reader.read_u16(major);
    reader.read_u16(minor);
    reader.read_u16(patch);
    reader.read_u16(reserved);
    reader.read_u16(hello_flags);
    if (hello_flags & group_hello_text)
        reader.read_sized_string(hello_text);
    if (hello_flags & group_platform) {
        reader.read_u16(platform);
        reader.read_sized_string(os_description);
    }
    if (hello_flags & group_peer_text)
        reader.read_sized_string(peer_text);
    if (hello_flags & group_six_texts)
        for (base::string_t& t : six_texts)
            reader.read_sized_string(t);
}

bool choose_protocol_version(const relay_pkt_00_t& offer, uint16_t min, uint16_t max,
                             uint16_t& chosen) {
    for (uint32_t v = max; v >= min && v <= max; --v) {
        if (offer.accepts(uint16_t(v))) {
            chosen = uint16_t(v);
            return true;
        }
        if (v == 0)
            break;
    }
    return false;
}

relay_pkt_01_t* make_hello(uint16_t flags, uint16_t chosen, const base::string_t& peer_text,
                           const base::string_t& hello_text) {
    auto* hello = new relay_pkt_01_t(flags, chosen);
    if (!hello_text.empty()) {
        hello->hello_text = hello_text;
        hello->hello_flags |= relay_pkt_01_t::group_hello_text;
    }
    if (!peer_text.empty()) {
        hello->peer_text = peer_text;
        hello->hello_flags |= relay_pkt_01_t::group_peer_text;
    }
    hello->hello_flags |= relay_pkt_01_t::group_platform;
    return hello;
}

result_t check_hello(const relay_pkt_00_t& offer, const relay_pkt_01_t& hello, uint16_t min,
                     uint16_t max) {
    if (hello.version >= min && hello.version <= max && offer.accepts(hello.version))
        return result_success;
    return vexnet_invalid_ver;
}

}  // namespace vexnet
