#include "ipc/account_manager_packets.h"

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "ipc/ipc_packets.h"
#include "vexnet/relay_config.h"

namespace ipc {

namespace {

// The 0x3d body inside 0x62 starts with that packet's own revision byte;
// it is checked here because the relay packet's reader tolerates other
// revisions and would misplace the fields that follow.
void check_embedded_revision(const prot::packet_t& embedded, base::prot::data_reader_t& reader) {
    // No byte at all is a short packet: the reader fails on it below.
    if (reader.failed() || reader.remaining() == 0 || !reader.current())
        return;
    const uint8_t expected = embedded.revision();
    const uint8_t received = *reader.current();
    if (received != expected)
        throw base::prot::invalid_revision_t(expected, received);
}

}  // namespace

ipc_pkt_12_t::ipc_pkt_12_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_12_t::ipc_pkt_12_t(uint8_t c, uint8_t a, uint32_t v) : ipc_pkt_12_t() {
    command = c;
    argument = a;
    value = v;
}
ipc_pkt_12_t::~ipc_pkt_12_t() = default;

void ipc_pkt_12_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(command);
    if (command != command_with_argument)
        return;
    writer.write_u8(argument);
    writer.write_u32(value);
}

void ipc_pkt_12_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(command);
    if (reader.failed() || command != command_with_argument)
        return;
    reader.read_u8(argument);
    reader.read_u32(value);
}

ipc_pkt_1b_t::ipc_pkt_1b_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_1b_t::ipc_pkt_1b_t(const base::string_t& a, const base::shared_buffer_t& o)
    : ipc_pkt_1b_t() {
    alias = a;
    options = o;
}
ipc_pkt_1b_t::ipc_pkt_1b_t(uint32_t o, uint32_t id, const base::shared_buffer_t& buffer)
    : ipc_pkt_1b_t() {
    op = o;
    client_id = id;
    options = buffer;
}
ipc_pkt_1b_t::~ipc_pkt_1b_t() = default;

void ipc_pkt_1b_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(op);
    writer.write_shared_buffer(options);
    if (op == op_alias)
        writer.write_string(alias);
    else
        writer.write_u32(client_id);
}

void ipc_pkt_1b_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(op);
    // The reader refuses a length beyond its bytes before copying any.
    reader.read_shared_buffer(options);
    if (reader.failed())
        return;
    if (op == op_alias)
        reader.read_sized_string(alias);
    else
        reader.read_u32(client_id);
}

ipc_pkt_1c_t::ipc_pkt_1c_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_1c_t::~ipc_pkt_1c_t() = default;

void ipc_pkt_1c_t::serialise(base::prot::data_writer_t& writer) const {
    result.write(writer);
    peer.write(writer);
    address.write(writer);
}

void ipc_pkt_1c_t::deserialise(base::prot::data_reader_t& reader) {
    result.read(reader);
    if (reader.failed())
        return;
    peer.read(reader);
    if (reader.failed())
        return;
    address.read(reader);
}

ipc_pkt_22_t::ipc_pkt_22_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_22_t::ipc_pkt_22_t(const result_t& r, bool removed) : ipc_pkt_22_t() {
    result = r;
    removal = removed ? 1 : 0;
}
ipc_pkt_22_t::~ipc_pkt_22_t() = default;

void ipc_pkt_22_t::serialise(base::prot::data_writer_t& writer) const {
    result.write(writer);
    writer.write_u8(removal);
}

void ipc_pkt_22_t::deserialise(base::prot::data_reader_t& reader) {
    result.read(reader);
    reader.read_u8(removal);
}

ipc_pkt_26_t::ipc_pkt_26_t() : packet_t(make_type_word(type_code, 0)) { client_ids.reserve(5); }
ipc_pkt_26_t::~ipc_pkt_26_t() = default;

void ipc_pkt_26_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(request);
    writer.write_u64(param);
    writer.write_u32(uint32_t(client_ids.size()));
    for (uint32_t id : client_ids)
        writer.write_u32(id);
}

void ipc_pkt_26_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(request);
    reader.read_u64(param);
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 4))
        return;
    client_ids.resize(count);
    for (uint32_t& id : client_ids)
        reader.read_u32(id);
}

ipc_pkt_27_t::ipc_pkt_27_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_27_t::~ipc_pkt_27_t() = default;

void ipc_pkt_27_t::serialise(base::prot::data_writer_t& writer) const {
    result.write(writer);
    writer.write_u32(uint32_t(states.size()));
    for (const online_state_t& s : states) {
        writer.write_u32(s.client_id);
        writer.write_u8(s.state);
    }
}

void ipc_pkt_27_t::deserialise(base::prot::data_reader_t& reader) {
    result.read(reader);
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 5))
        return;
    states.resize(count);
    for (online_state_t& s : states) {
        reader.read_u32(s.client_id);
        reader.read_u8(s.state);
    }
}

ipc_pkt_2f_t::ipc_pkt_2f_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_2f_t::ipc_pkt_2f_t(const base::string_t& t) : ipc_pkt_2f_t() { text = t; }
ipc_pkt_2f_t::~ipc_pkt_2f_t() = default;

void ipc_pkt_2f_t::serialise(base::prot::data_writer_t& writer) const { writer.write_string(text); }
void ipc_pkt_2f_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_sized_string(text);
}

ipc_pkt_30_t::ipc_pkt_30_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_30_t::ipc_pkt_30_t(const result_t& r, const base::string_t& t) : ipc_pkt_30_t() {
    result = r;
    text = t;
}
ipc_pkt_30_t::~ipc_pkt_30_t() = default;

void ipc_pkt_30_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_string(text);
    result.write(writer);
}

void ipc_pkt_30_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_sized_string(text);
    result.read(reader);
}

ipc_pkt_3e_t::ipc_pkt_3e_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_3e_t::~ipc_pkt_3e_t() = default;

void ipc_pkt_3e_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_string(file_name);
    writer.write_string(folder);
    writer.write_shared_buffer(data);
    writer.write_u32(number);
    writer.write_u8(state);
    writer.write_u32(progress);
}

void ipc_pkt_3e_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_sized_string(file_name);
    reader.read_sized_string(folder);
    reader.read_shared_buffer(data);
    reader.read_u32(number);
    reader.read_u8(state);
    reader.read_u32(progress);
}

ipc_pkt_59_t::ipc_pkt_59_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_59_t::ipc_pkt_59_t(uint8_t o) : ipc_pkt_59_t() { op = o; }
ipc_pkt_59_t::ipc_pkt_59_t(uint8_t o, const vexnet::connector_address_record_t& r)
    : ipc_pkt_59_t() {
    op = o;
    record = r;
}
ipc_pkt_59_t::~ipc_pkt_59_t() = default;

void ipc_pkt_59_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(op);
    record.serialise(writer);
}

void ipc_pkt_59_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(op);
    if (reader.failed())
        return;
    record.read(reader);
}

ipc_pkt_62_t::ipc_pkt_62_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_62_t::ipc_pkt_62_t(vexnet::relay_pkt_3d_t* c, uint64_t s, uint32_t v) : ipc_pkt_62_t() {
    config.assign(c);
    stamp = s;
    value = v;
}
ipc_pkt_62_t::~ipc_pkt_62_t() = default;

void ipc_pkt_62_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    const base::ref_ptr_t<vexnet::relay_pkt_3d_t> embedded = config.load();
    if (embedded)
        embedded->serialise(writer);
    else
        vexnet::relay_pkt_3d_t().serialise(writer);
    writer.write_u64(stamp);
    writer.write_u32(value);
}

void ipc_pkt_62_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> embedded(new vexnet::relay_pkt_3d_t());
    check_embedded_revision(*embedded, reader);
    embedded->deserialise(reader);
    if (reader.failed())
        return;
    config.assign(embedded.get());
    reader.read_u64(stamp);
    reader.read_u32(value);
}

ipc_pkt_3d_t::ipc_pkt_3d_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_3d_t::ipc_pkt_3d_t(const base::string_t& f, const base::string_t& s) : ipc_pkt_3d_t() {
    first = f;
    second = s;
}
ipc_pkt_3d_t::~ipc_pkt_3d_t() = default;

void ipc_pkt_3d_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_string(first);
    writer.write_string(second);
}

void ipc_pkt_3d_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_sized_string(first);
    reader.read_sized_string(second);
}

}  // namespace ipc
