#include "ipc/ipc_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/translation.h"

namespace ipc {

bool count_fits(base::prot::data_reader_t& reader, uint64_t count, uint32_t min_bytes) {
    if (reader.failed())
        return false;
    if (count * min_bytes > reader.remaining()) {
        reader.on_overflow();
        return false;
    }
    return true;
}

bool has_trailing_group(const base::prot::data_reader_t& reader) {
    return !reader.failed() && reader.remaining() > 0;
}

namespace caps_tail {

void write(base::prot::data_writer_t& writer, uint32_t held, uint32_t forced, uint32_t dropped,
           uint16_t major, uint16_t minor, uint16_t patch, const ipc_properties_t& properties) {
    uint32_t flags = (held & ~has_version) | forced;
    if (major != 0)
        flags |= has_version;
    flags &= ~dropped;
    writer.write_u32(flags);
    if (flags & has_version) {
        writer.write_u16(major);
        writer.write_u16(minor);
        writer.write_u16(patch);
    }
    if (flags & has_properties)
        properties.write(writer);
}

void read(base::prot::data_reader_t& reader, uint32_t& flags, uint16_t& major, uint16_t& minor,
          uint16_t& patch, ipc_properties_t& properties) {
    flags = 0;
    if (!has_trailing_group(reader))
        return;
    reader.read_u32(flags);
    if (flags & has_version) {
        reader.read_u16(major);
        reader.read_u16(minor);
        reader.read_u16(patch);
    }
    if (flags & has_properties)
        properties.read(reader);
}

}  // namespace caps_tail

ipc_hello_pkt_t::ipc_hello_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_hello_pkt_t::~ipc_hello_pkt_t() = default;

ipc_hello_pkt_t* ipc_hello_pkt_t::for_language(const base::string_t& ui_language) {
    auto* hello = new ipc_hello_pkt_t();
    hello->properties.entries.insert(base::string_t("client.language"),
                                     ui_language.empty() ? base::language_from_env() : ui_language);
    return hello;
}

void ipc_hello_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    properties.write(writer);
    writer.write_u32(flags);
}

void ipc_hello_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    properties.read(reader);
    reader.read_u32(flags);
}

ipc_hello_reply_pkt_t::ipc_hello_reply_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_hello_reply_pkt_t::ipc_hello_reply_pkt_t(uint8_t s) : ipc_hello_reply_pkt_t() { status = s; }
ipc_hello_reply_pkt_t::~ipc_hello_reply_pkt_t() = default;

void ipc_hello_reply_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(status);
}

void ipc_hello_reply_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(status);
}

template <uint8_t Code, typename T>
void ipc_value_pkt_t<Code, T>::serialise(base::prot::data_writer_t& writer) const {
    if constexpr (sizeof(T) == 1)
        writer.write_u8(value);
    else
        writer.write_u32(value);
}

template <uint8_t Code, typename T>
void ipc_value_pkt_t<Code, T>::deserialise(base::prot::data_reader_t& reader) {
    if constexpr (sizeof(T) == 1)
        reader.read_u8(value);
    else
        reader.read_u32(value);
}

template class ipc_value_pkt_t<0x14, uint8_t>;
template class ipc_value_pkt_t<0x16, uint8_t>;
template class ipc_value_pkt_t<0x2a, uint8_t>;
template class ipc_value_pkt_t<0x28, uint32_t>;
template class ipc_value_pkt_t<0x2d, uint32_t>;
template class ipc_value_pkt_t<0x67, uint32_t>;

ipc_user_identity_pkt_t::ipc_user_identity_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_user_identity_pkt_t::~ipc_user_identity_pkt_t() = default;

void ipc_user_identity_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    identity.write(writer);
    writer.write_u32(desktop_session);
}

void ipc_user_identity_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    identity.read(reader);
    reader.read_u32(desktop_session);
}

ipc_value_list_pkt_t::ipc_value_list_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_value_list_pkt_t::~ipc_value_list_pkt_t() = default;

void ipc_value_list_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(uint32_t(values.size()));
    for (int32_t v : values)
        writer.write_i32(v);
}

void ipc_value_list_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 4))
        return;
    values.resize(count);
    for (int32_t& v : values)
        reader.read_i32(v);
}

}  // namespace ipc
