#include "prot/setup_packets.h"

#include <algorithm>

#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/session_packet.h"

namespace prot {

namespace {

const base::logger_t setup_packets_logger("session_setup");

void write_texts(base::prot::data_writer_t& writer, const std::vector<base::string_t>& texts) {
    writer.write_u32(uint32_t(texts.size()));
    for (const base::string_t& text : texts)
        writer.write_string(text);
}

// Each text takes at least its length field.
void read_texts(base::prot::data_reader_t& reader, std::vector<base::string_t>& texts) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 4))
        return;
    texts.resize(count);
    for (base::string_t& text : texts)
        reader.read_sized_string(text);
}

void write_optional_block(base::prot::data_writer_t& writer, const base::shared_buffer_t& block) {
    writer.write_bool(block.size() != 0);
    if (block.size() != 0)
        writer.write_shared_buffer(block);
}

void read_optional_block(base::prot::data_reader_t& reader, base::shared_buffer_t& block) {
    bool present = false;
    reader.read_bool(present);
    if (present)
        reader.read_shared_buffer(block);
}

}  // namespace

sess_hello_pkt_t::sess_hello_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

sess_hello_pkt_t::sess_hello_pkt_t(const ipc_user_identity_t& identity_, uint8_t option_,
                                   const client_caps_t& caps_, const ipc_properties_t& properties_,
                                   uint64_t value_)
    : sess_hello_pkt_t() {
    max_version = highest_version;
    identity = identity_;
    option = option_;
    caps = caps_;
    properties = properties_;
    value = value_;
}

sess_hello_pkt_t::~sess_hello_pkt_t() = default;

void sess_hello_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(min_version);
    identity.write_session(writer);
    writer.write_u32(max_version);
    writer.write_u32(uint32_t(excluded.size()));
    for (uint32_t version : excluded)
        writer.write_u32(version);
    // The reader takes the option only from a range that covers its version.
    if (min_version <= option_version && max_version >= option_version &&
        version_allowed(option_version))
        writer.write_u8(option);
    caps.write_head(writer);
    writer.write_string(text);
    writer.write_u64(value);
    const uint32_t wire_flags =
        ((flags | flag_properties) & ~flag_version) | (caps.major != 0 ? flag_version : 0);
    writer.write_u32(wire_flags);
    if (wire_flags & flag_version)
        caps.write_version(writer);
    properties.write(writer);
}

void sess_hello_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(min_version);
    identity.read_session(reader);
    if (reader.failed())
        return;
    if (!bytes_remain(reader)) {
        setup_packets_logger.info(
            "hello without a version range: the peer speaks versions %u to 1 at most", min_version);
        max_version = 1;
        return;
    }
    reader.read_u32(max_version);
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 4))
        return;
    excluded.resize(count);
    for (uint32_t& version : excluded)
        reader.read_u32(version);
    if (min_version <= option_version && max_version >= option_version &&
        version_allowed(option_version))
        reader.read_u8(option);
    if (!bytes_remain(reader)) {
        caps = client_caps_t::silent_peer();
        return;
    }
    caps.read_head(reader);
    if (!bytes_remain(reader))
        return;
    reader.read_sized_string(text);
    reader.read_u64(value);
    if (!bytes_remain(reader))
        return;
    reader.read_u32(flags);
    if (flags & flag_version)
        caps.read_version(reader);
    if (flags & flag_properties)
        properties.read(reader);
}

bool sess_hello_pkt_t::version_allowed(uint32_t version) const {
    return std::find(excluded.begin(), excluded.end(), version) == excluded.end();
}

bool sess_hello_pkt_t::accepts_version(uint32_t version) const {
    return min_version <= version && version <= max_version && version_allowed(version);
}

uint32_t sess_hello_pkt_t::negotiate() const {
    for (uint32_t version = highest_version; version >= 1; --version)
        if (accepts_version(version))
            return version;
    return 0;
}

sess_hello_reply_pkt_t::sess_hello_reply_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

sess_hello_reply_pkt_t::sess_hello_reply_pkt_t(uint32_t version_,
                                               const ipc_user_identity_t& identity_,
                                               const client_caps_t& caps_,
                                               const ipc_properties_t& properties_,
                                               uint32_t initial_flags)
    : sess_hello_reply_pkt_t() {
    version = version_;
    identity = identity_;
    caps = caps_;
    properties = properties_;
    flags = initial_flags;
}

sess_hello_reply_pkt_t::~sess_hello_reply_pkt_t() = default;

void sess_hello_reply_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(version);
    identity.write_session(writer);
    caps.write_head(writer);
    uint32_t wire_flags = flags | flag_properties;
    if (caps.major != 0)
        wire_flags |= flag_version;
    else
        wire_flags &= ~flag_version;
    writer.write_u32(wire_flags);
    if (wire_flags & flag_version)
        caps.write_version(writer);
    properties.write(writer);
}

void sess_hello_reply_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(version);
    identity.read_session(reader);
    if (reader.failed())
        return;
    if (!bytes_remain(reader)) {
        caps = client_caps_t::silent_peer();
        return;
    }
    caps.read_head(reader);
    if (!bytes_remain(reader))
        return;
    reader.read_u32(flags);
    if (flags & flag_version)
        caps.read_version(reader);
    if (flags & flag_properties)
        properties.read(reader);
}

sess_end_pkt_t::sess_end_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_end_pkt_t::sess_end_pkt_t(result_t reason_) : sess_end_pkt_t() { reason = reason_; }
sess_end_pkt_t::~sess_end_pkt_t() = default;

void sess_end_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    reason.write_session_end(writer);
}

void sess_end_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reason.read_session_end(reader);
}

sess_pkt_03_t::sess_pkt_03_t() : packet_t(make_type_word(type_code, 0)) {}

sess_pkt_03_t::sess_pkt_03_t(const base::shared_buffer_t& first_,
                             const base::shared_buffer_t& second_, bool flag_, uint32_t value_)
    : sess_pkt_03_t() {
    first = first_;
    second = second_;
    flag = flag_;
    value = value_;
}

sess_pkt_03_t::~sess_pkt_03_t() = default;

sess_pkt_03_t* sess_pkt_03_t::for_token(uint32_t value) {
    return new sess_pkt_03_t(base::random_bytes(8), base::shared_buffer_t::empty_buffer(), false,
                             value);
}

void sess_pkt_03_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(first);
    writer.write_shared_buffer(second);
    writer.write_bool(flag);
    writer.write_u32(value);
}

void sess_pkt_03_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(first);
    reader.read_shared_buffer(second);
    if (bytes_remain(reader))
        reader.read_bool(flag);
    if (bytes_remain(reader))
        reader.read_u32(value);
}

sess_pkt_04_t::sess_pkt_04_t() : packet_t(make_type_word(type_code, 0)) {}

sess_pkt_04_t::sess_pkt_04_t(const base::shared_buffer_t& first_,
                             const base::shared_buffer_t& second_, bool flag_)
    : sess_pkt_04_t() {
    first = first_;
    second = second_;
    flag = flag_;
}

sess_pkt_04_t::~sess_pkt_04_t() = default;

void sess_pkt_04_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(first);
    writer.write_shared_buffer(second);
    writer.write_bool(flag);
}

void sess_pkt_04_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(first);
    reader.read_shared_buffer(second);
    if (bytes_remain(reader))
        reader.read_bool(flag);
}

sess_pkt_18_t::sess_pkt_18_t() : packet_t(make_type_word(type_code, 0)) {}
sess_pkt_18_t::sess_pkt_18_t(uint8_t kind_) : sess_pkt_18_t() { kind = kind_; }
sess_pkt_18_t::sess_pkt_18_t(uint8_t kind_, bool option) : sess_pkt_18_t(kind_) {
    flags = option ? flag_option : 0;
}
sess_pkt_18_t::sess_pkt_18_t(uint8_t kind_, const base::string_t& a, const base::string_t& b)
    : sess_pkt_18_t(kind_) {
    text_a = a;
    text_b = b;
}
sess_pkt_18_t::~sess_pkt_18_t() = default;

void sess_pkt_18_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    if (kind == kind_texts || kind == kind_texts_15) {
        writer.write_string(text_a);
        writer.write_string(text_b);
    }
    writer.write_u32(flags);
    if (kind == kind_text_list)
        write_texts(writer, texts);
}

void sess_pkt_18_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    if (kind == kind_texts || kind == kind_texts_15) {
        reader.read_sized_string(text_a);
        reader.read_sized_string(text_b);
    }
    if (word_remains(reader)) {
        reader.read_u32(flags);
        flags |= flag_received;
    }
    if (kind == kind_text_list && word_remains(reader))
        read_texts(reader, texts);
}

sess_pkt_1a_t::sess_pkt_1a_t() : packet_t(make_type_word(type_code, 0)) {}
sess_pkt_1a_t::sess_pkt_1a_t(const base::shared_buffer_t& block_, uint32_t value_)
    : sess_pkt_1a_t() {
    block = block_;
    value = value_;
}
sess_pkt_1a_t::~sess_pkt_1a_t() = default;

void sess_pkt_1a_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(block);
    writer.write_u32(value);
}

void sess_pkt_1a_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(block);
    if (word_remains(reader))
        reader.read_u32(value);
}

sess_pkt_1f_t::sess_pkt_1f_t() : packet_t(make_type_word(type_code, 0)) {}
sess_pkt_1f_t::sess_pkt_1f_t(uint32_t kind_, uint32_t value_, const base::shared_buffer_t& block_)
    : sess_pkt_1f_t() {
    kind = kind_;
    value = value_;
    block = block_;
}
sess_pkt_1f_t::sess_pkt_1f_t(uint32_t kind_, const base::string_t& a, const base::string_t& b,
                             uint32_t value_, const base::shared_buffer_t& block_)
    : sess_pkt_1f_t(kind_, value_, block_) {
    text_a = a;
    text_b = b;
}
sess_pkt_1f_t::~sess_pkt_1f_t() = default;

void sess_pkt_1f_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(kind);
    write_optional_block(writer, block);
    writer.write_u32(value);
    writer.write_string(text_a);
    writer.write_string(text_b);
}

void sess_pkt_1f_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(kind);
    read_optional_block(reader, block);
    if (bytes_remain(reader))
        reader.read_u32(value);
    if (bytes_remain(reader))
        reader.read_sized_string(text_a);
    if (bytes_remain(reader))
        reader.read_sized_string(text_b);
}

sess_pkt_4b_t::sess_pkt_4b_t() : packet_t(make_type_word(type_code, 0)) {}
sess_pkt_4b_t::sess_pkt_4b_t(const base::string_t& text_) : sess_pkt_4b_t() { text = text_; }
sess_pkt_4b_t::~sess_pkt_4b_t() = default;

void sess_pkt_4b_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u64(value);
    writer.write_string(text);
}

void sess_pkt_4b_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u64(value);
    reader.read_sized_string(text);
}

sess_properties_pkt_t::sess_properties_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_properties_pkt_t::sess_properties_pkt_t(const ipc_properties_t& properties_)
    : sess_properties_pkt_t() {
    properties = properties_;
}
sess_properties_pkt_t::~sess_properties_pkt_t() = default;

void sess_properties_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    properties.write(writer);
}

void sess_properties_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    properties.read(reader);
}

}  // namespace prot
