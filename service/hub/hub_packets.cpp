#include "service/hub/hub_packets.h"

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "ipc/ipc_packets.h"
#include "prot/dispatch.h"
#include "service/hub/service_packets.h"
#include "vexnet/relay_config.h"

namespace service {

namespace {

template <typename... P>
void add(base::prot::message_dispatcher_t& d) {
    (d.register_decoder(P::type_code, &base::prot::decode_packet<P>), ...);
}

}  // namespace

ipc_pkt_1a_t::ipc_pkt_1a_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_1a_t::ipc_pkt_1a_t(int32_t t, int32_t m) : ipc_pkt_1a_t() {
    total = t;
    matching = m;
}
ipc_pkt_1a_t::~ipc_pkt_1a_t() = default;

void ipc_pkt_1a_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_i32(total);
    writer.write_i32(matching);
}

void ipc_pkt_1a_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_i32(total);
    reader.read_i32(matching);
}

ipc_pkt_1d_t::ipc_pkt_1d_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_1d_t::ipc_pkt_1d_t(uint32_t k, const base::string_t& t, uint32_t v) : ipc_pkt_1d_t() {
    kind = k;
    text = t;
    value = v;
}
ipc_pkt_1d_t::~ipc_pkt_1d_t() = default;

void ipc_pkt_1d_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(kind);
    if (kind_has_text(kind))
        writer.write_string(text);
    writer.write_u32(value);
}

void ipc_pkt_1d_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(kind);
    if (reader.failed())
        return;
    if (kind_has_text(kind))
        reader.read_sized_string(text);
    reader.read_u32(value);
}

ipc_pkt_21_t::ipc_pkt_21_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_21_t::ipc_pkt_21_t(const base::string_t& n) : ipc_pkt_21_t() { name = n; }
ipc_pkt_21_t::~ipc_pkt_21_t() = default;

void ipc_pkt_21_t::serialise(base::prot::data_writer_t& writer) const { writer.write_string(name); }
void ipc_pkt_21_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_sized_string(name);
}

ipc_pkt_6d_t::ipc_pkt_6d_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_6d_t::ipc_pkt_6d_t(uint32_t o, uint32_t k, uint8_t v) : ipc_pkt_6d_t() {
    op = o;
    key = k;
    value = v;
}
ipc_pkt_6d_t::~ipc_pkt_6d_t() = default;

void ipc_pkt_6d_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(op);
    writer.write_u32(key);
    writer.write_u8(value);
}

void ipc_pkt_6d_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(op);
    reader.read_u32(key);
    reader.read_u8(value);
}

ipc_pkt_6f_t::ipc_pkt_6f_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_6f_t::~ipc_pkt_6f_t() = default;

void ipc_pkt_6f_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(flags.count());
    for (const auto& node : flags) {
        writer.write_u32(node.key);
        writer.write_u8(node.value);
    }
}

void ipc_pkt_6f_t::deserialise(base::prot::data_reader_t& reader) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (!ipc::count_fits(reader, count, 5))
        return;
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        uint32_t key = 0;
        uint8_t value = 0;
        reader.read_u32(key);
        reader.read_u8(value);
        if (!reader.failed())
            flags.insert(key, value);
    }
}

void install_hub_decoders(hub_receiver_t receiver, base::prot::message_dispatcher_t& d) {
    switch (receiver) {
    case hub_receiver_t::service:
        add<ipc_pkt_07_t, ipc_pkt_12_t, ipc_pkt_19_t, ipc_pkt_1a_t, ipc_pkt_1b_t, ipc_pkt_1d_t,
            ipc_pkt_21_t, ipc_pkt_26_t, ipc_pkt_2f_t, ipc_pkt_37_t, ipc_pkt_3b_t, ipc_pkt_3f_t,
            ipc_pkt_40_t, ipc_pkt_55_t, ipc_pkt_59_t, ipc_pkt_62_t, ipc_pkt_63_t, ipc_pkt_6d_t>(d);
        break;
    case hub_receiver_t::gui:
        add<ipc_pkt_1a_t, ipc_pkt_1c_t, ipc_pkt_1d_t, ipc_pkt_22_t, ipc_pkt_27_t, ipc_pkt_30_t,
            ipc_pkt_37_t, ipc_pkt_3e_t, ipc_pkt_59_t, ipc_pkt_62_t, ipc_pkt_6f_t>(d);
        break;
    }
}

}  // namespace service
