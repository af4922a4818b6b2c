#include "quiver/records.h"

#include <tuple>

#include "base/text/string.h"
#include "quiver/except.h"
#include "quiver/message.h"

namespace quiver {

void rpc_address_t::complete(uint32_t process, uint64_t client) {
    if (process_id == 0)
        process_id = process;
    if (client_id == 0)
        client_id = client;
}

bool rpc_stub_address_t::operator==(const rpc_stub_address_t& other) const {
    return owner == other.owner && iid == other.iid && object == other.object &&
           offset == other.offset;
}

bool rpc_stub_address_t::operator<(const rpc_stub_address_t& other) const {
    if (owner != other.owner)
        return owner < other.owner;
    if (iid != other.iid)
        return iid < other.iid;
    if (object != other.object)
        return object < other.object;
    return offset < other.offset;
}

bool rpc_ref_t::operator==(const rpc_ref_t& other) const {
    return iid == other.iid && object == other.object && holder == other.holder;
}

bool rpc_ref_t::operator<(const rpc_ref_t& other) const {
    if (iid != other.iid)
        return iid < other.iid;
    if (object != other.object)
        return object < other.object;
    return holder < other.holder;
}

base::string_t rpc_address_text(const rpc_address_t& address) {
    return base::string_t::format("(%llu|%u|%u|%u)", (unsigned long long)address.client_id,
                                  address.process_id, address.thread_id, address.fiber);
}

record_writer_t::record_writer_t(i_message_writer_t& writer, uint32_t fields) : writer_(writer) {
    writer_.write_u32(fields);
    at_ = writer_.position();
    writer_.skip(4);
}

void record_writer_t::finish() { writer_.patch_u32(writer_.position() - at_, at_); }

record_reader_t::record_reader_t(i_message_reader_t& reader)
    : reader_(reader), start_(reader.position()) {
    try {
        fields_ = reader_.read_u32();
        const uint32_t length = reader_.read_u32();
        if (length < 4)
            throw except_t(read_boundary_error);
        token_ = reader_.begin_frame(length - 4);
    } catch (...) {
        reader_.seek(start_);
        throw;
    }
    open_ = true;
}

record_reader_t::~record_reader_t() {
    if (open_) {
        reader_.end_frame(token_);
        reader_.seek(start_);
    }
}

void record_reader_t::finish() {
    open_ = false;
    reader_.end_frame(token_);
}

void write_record(i_message_writer_t& writer, const rpc_address_t& record) {
    record_writer_t frame(writer, 4);
    writer.write_u32(record.thread_id);
    writer.write_u32(record.process_id);
    writer.write_u32(record.fiber);
    writer.write_u64(record.client_id);
    frame.finish();
}

void write_record(i_message_writer_t& writer, const rpc_stub_address_t& record) {
    record_writer_t frame(writer, 4);
    write_record(writer, record.owner);
    writer.write_id(record.iid);
    writer.write_u64(record.object);
    writer.write_i32(record.offset);
    frame.finish();
}

void write_record(i_message_writer_t& writer, const rpc_ref_t& record) {
    record_writer_t frame(writer, 3);
    writer.write_id(record.iid);
    writer.write_u64(record.object);
    write_record(writer, record.holder);
    frame.finish();
}

void write_record(i_message_writer_t& writer, const rpc_address_logout_t& record) {
    record_writer_t frame(writer, 2);
    write_record(writer, record.address);
    writer.write_i32(record.code);
    frame.finish();
}

void write_record(i_message_writer_t& writer, const connection_info_t& record) {
    record_writer_t frame(writer, 4);
    writer.write_i32(record.route_kind);
    writer.write_u8(record.route_flag);
    writer.write_string(record.peer ? *record.peer : base::string_t());
    writer.write_string(record.description ? *record.description : base::string_t());
    frame.finish();
}

void write_u64_record(i_message_writer_t& writer, uint64_t value) {
    record_writer_t frame(writer, 1);
    writer.write_u64(value);
    frame.finish();
}

void read_record(i_message_reader_t& reader, rpc_address_t& record) {
    record_reader_t frame(reader);
    rpc_address_t read;
    read.thread_id = reader.read_u32();
    if (frame.has(2))
        read.process_id = reader.read_u32();
    if (frame.has(3))
        read.fiber = reader.read_u32();
    if (frame.has(4))
        read.client_id = reader.read_u64();
    frame.finish();
    record = read;
}

void read_record(i_message_reader_t& reader, rpc_stub_address_t& record) {
    record_reader_t frame(reader);
    rpc_stub_address_t read;
    read_record(reader, read.owner);
    if (frame.has(2))
        read.iid = reader.read_id();
    if (frame.has(3))
        read.object = reader.read_u64();
    if (frame.has(4))
        read.offset = reader.read_i32();
    frame.finish();
    record = read;
}

void read_record(i_message_reader_t& reader, rpc_ref_t& record) {
    record_reader_t frame(reader);
    rpc_ref_t read;
    read.iid = reader.read_id();
    if (frame.has(2))
        read.object = reader.read_u64();
    if (frame.has(3))
        read_record(reader, read.holder);
    frame.finish();
    record = read;
}

void read_record(i_message_reader_t& reader, rpc_address_logout_t& record) {
    record_reader_t frame(reader);
    rpc_address_logout_t read;
    read_record(reader, read.address);
    if (frame.has(2))
        read.code = reader.read_i32();
    frame.finish();
    record = read;
}

uint64_t read_u64_record(i_message_reader_t& reader) {
    record_reader_t frame(reader);
    const uint64_t value = reader.read_u64();
    frame.finish();
    return value;
}

void write_u64_set(i_message_writer_t& writer, const std::set<uint64_t>& values) {
    writer.write_u32(uint32_t(values.size()));
    for (uint64_t v : values)
        write_u64_record(writer, v);
}

void read_u64_set(i_message_reader_t& reader, std::set<uint64_t>& values) {
    const uint32_t start = reader.position();
    const uint32_t count = reader.read_u32();
    // Each element is a whole record of at least 16 bytes.
    if (uint64_t(count) * 16 > reader.remaining()) {
        reader.seek(start);
        throw except_t(read_boundary_error);
    }
    std::set<uint64_t> read;
    try {
        for (uint32_t i = 0; i < count; ++i)
            read.insert(read_u64_record(reader));
    } catch (...) {
        reader.seek(start);
        throw;
    }
    values.insert(read.begin(), read.end());
}

}  // namespace quiver
