// session/recording/recording_file.cpp
#include "session/recording/recording_file.h"

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace recording {
namespace {

std::vector<uint8_t> bytes_of(const base::prot::byte_buffer_t& buffer) {
    const uint8_t* p = buffer.read_pointer();
    return p ? std::vector<uint8_t>(p, p + buffer.readable()) : std::vector<uint8_t>();
}

void write_after_version(const recording_header_t& h, base::prot::data_writer_t& w) {
    w.write_u64(h.duration);
    w.write_u64(h.file_length);
    w.write_u32(h.records[0]);
    w.write_u32(h.records[1]);
    w.write_u32(h.digest);
    w.write_u64(h.start_time);
    w.write_string(h.remote_alias);
    w.write_u32(h.remote_id);
    w.write_string(h.local_alias);
    w.write_u32(h.local_id);
    w.write_u64(h.flags);
}

}  // namespace

std::vector<uint8_t> recording_header_t::body() const {
    base::prot::byte_buffer_t buffer(256);
    base::prot::data_writer_be_t w(buffer);
    w.write_u16(version);
    write_after_version(*this, w);
    return bytes_of(buffer);
}

std::vector<uint8_t> recording_header_t::body_after_version() const {
    base::prot::byte_buffer_t buffer(256);
    base::prot::data_writer_be_t w(buffer);
    write_after_version(*this, w);
    return bytes_of(buffer);
}

int32_t recording_header_t::parse(const uint8_t* bytes, uint32_t length) {
    *this = recording_header_t();
    base::prot::data_reader_be_t r(bytes, length);
    r.read_u16(version);
    if (!r.failed() && version != 1 && version != 2)
        return unsupported;
    r.read_u64(duration);
    r.read_u64(file_length);
    r.read_u32(records[0]);
    r.read_u32(records[1]);
    r.read_u32(digest);
    r.read_u64(start_time);
    // Text lengths beyond the bytes left fail the reader before any copy.
    r.read_sized_string(remote_alias);
    r.read_u32(remote_id);
    r.read_sized_string(local_alias);
    r.read_u32(local_id);
    r.read_u64(flags);
    if (r.failed())
        return short_body;
    if (version == 1)
        flags = 0;
    return flags <= 1 ? parsed : unsupported;
}

std::vector<uint8_t> record_header(uint32_t kind, uint64_t time_ms, uint32_t length) {
    base::prot::byte_buffer_t buffer(32);
    base::prot::data_writer_be_t w(buffer);
    w.write_u8(uint8_t(kind & 1));
    w.write_varint64(time_ms);
    w.write_varint(length);
    return bytes_of(buffer);
}

int32_t parse_record_header(const uint8_t* bytes, uint32_t length, record_view_t& out) {
    if (length < 2)
        return 1;
    const uint32_t n = uint32_t(bytes[0]) << 8 | bytes[1];
    if (n > recording_max_record_header || n < 3)
        return 2;
    if (length < 2 + n)
        return 1;
    base::prot::data_reader_be_t r(bytes + 2, n);
    uint8_t flags = 0;
    uint64_t time = 0;
    uint32_t data = 0;
    r.read_u8(flags);
    r.read_varint64(time);
    r.read_varint(data);
    if (r.failed() || data > recording_max_record_data)
        return 2;
    out.kind = flags & 1;
    out.time_ms = time;
    out.data_offset = 2 + n;
    out.data_length = data;
    return 0;
}

}  // namespace recording
