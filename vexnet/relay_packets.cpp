#include "vexnet/relay_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_config.h"
#include "vexnet/relay_handshake.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_namespace.h"
#include "vexnet/relay_reports.h"
#include "vexnet/relay_services.h"

namespace vexnet {
namespace {

// The head the tunnel answers 0x09 and 0x0b share: revision, request id,
// result byte, and on success the stream id and the IPv4 candidates.
// False when the answer ends after its result.
bool write_answer_head(const prot::packet_t& packet, base::prot::data_writer_t& writer,
                       uint32_t request_id, result_t result, uint16_t stream_id,
                       const candidate_list_t& candidates) {
    packet.write_revision(writer);
    writer.write_u32(request_id);
    result.write_vexnet(writer);
    if (!(result == vexnet_success))
        return false;
    writer.write_u16(stream_id);
    write_ipv4_candidates(writer, candidates);
    return true;
}

// The same after the revision byte; false when nothing more is to be read.
bool read_answer_head(base::prot::data_reader_t& reader, uint32_t& request_id, result_t& result,
                      uint16_t& stream_id, candidate_list_t& candidates) {
    reader.read_u32(request_id);
    result.read_vexnet(reader);
    if (reader.failed() || !(result == vexnet_success))
        return false;
    reader.read_u16(stream_id);
    read_ipv4_candidates(reader, candidates);
    return !reader.failed() && reader.remaining() > 0;
}

}  // namespace

relay_pkt_06_t::relay_pkt_06_t() : relay_request_t(make_type_word(type_code, 1)) {}

relay_pkt_06_t::relay_pkt_06_t(uint32_t id) : relay_pkt_06_t() {
    lookup_kind = by_client_id;
    client_id = id;
}

relay_pkt_06_t::relay_pkt_06_t(const base::string_t& a) : relay_pkt_06_t() {
    lookup_kind = by_alias;
    alias = a;
}

relay_pkt_06_t::~relay_pkt_06_t() = default;

void relay_pkt_06_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_u8(lookup_kind);
    if (lookup_kind == by_client_id)
        writer.write_u32(client_id);
    else if (lookup_kind == by_alias)
        writer.write_string(alias);
    writer.write_u32(lookup_flags);
}

void relay_pkt_06_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    reader.read_u8(lookup_kind);
    if (lookup_kind == by_client_id)
        reader.read_u32(client_id);
    else if (lookup_kind == by_alias)
        reader.read_sized_string(alias);
    reader.read_u32(lookup_flags);
}

relay_pkt_08_t::relay_pkt_08_t() : relay_request_t(make_type_word(type_code, 0)) {}

relay_pkt_08_t::relay_pkt_08_t(uint8_t attrs, uint32_t target, uint16_t id, candidate_list_t&& list)
    : relay_pkt_08_t() {
    attributes.set(attrs);
    target_client_id = target;
    stream_id = id;
    candidates = std::move(list);
}

relay_pkt_08_t::~relay_pkt_08_t() = default;

void relay_pkt_08_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    attributes.write(writer);
    writer.write_u32(target_client_id);
    writer.write_u16(stream_id);
    write_ipv4_candidates(writer, candidates);
    write_ipv6_candidates(writer, candidates);
}

void relay_pkt_08_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    reader.read_u32(request_id);
    attributes.read(reader);
    reader.read_u32(target_client_id);
    reader.read_u16(stream_id);
    read_ipv4_candidates(reader, candidates);
    if (!reader.failed() && reader.remaining() > 0)
        read_ipv6_candidates(reader, candidates);
}

relay_pkt_09_t::relay_pkt_09_t() : relay_response_t(make_type_word(type_code, 0)) {}

relay_pkt_09_t::relay_pkt_09_t(uint32_t id, result_t r) : relay_pkt_09_t() {
    request_id = id;
    result = r;
}

relay_pkt_09_t::relay_pkt_09_t(uint32_t id, result_t r, uint16_t sid, candidate_list_t&& list)
    : relay_pkt_09_t(id, r) {
    stream_id = sid;
    candidates = std::move(list);
}

relay_pkt_09_t::~relay_pkt_09_t() = default;

void relay_pkt_09_t::serialise(base::prot::data_writer_t& writer) const {
    if (!write_answer_head(*this, writer, request_id, result, stream_id, candidates))
        return;
    writer.write_u32(attributes.get());
    if (attributes.get() & conn_attr_t::has_extra)
        writer.write_u64(extra_value);
    if (attributes.get() & conn_attr_t::has_options)
        options.write(writer);
    write_ipv6_candidates(writer, candidates);
}

void relay_pkt_09_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    if (!read_answer_head(reader, request_id, result, stream_id, candidates))
        return;
    uint32_t attrs = 0;
    reader.read_u32(attrs);
    attributes.set(attrs);
    if (attributes.get() & conn_attr_t::has_extra)
        reader.read_u64(extra_value);
    if (attributes.get() & conn_attr_t::has_options)
        options.read(reader);
    if (!reader.failed() && reader.remaining() > 0)
        read_ipv6_candidates(reader, candidates);
}

relay_pkt_0b_t::relay_pkt_0b_t() : relay_response_t(make_type_word(type_code, 0)) {}

relay_pkt_0b_t::relay_pkt_0b_t(uint32_t id, result_t r) : relay_pkt_0b_t() {
    request_id = id;
    result = r;
}

relay_pkt_0b_t::relay_pkt_0b_t(uint32_t id, uint16_t sid, candidate_list_t&& list)
    : relay_pkt_0b_t(id, vexnet_success) {
    stream_id = sid;
    candidates = std::move(list);
}

relay_pkt_0b_t::~relay_pkt_0b_t() = default;

void relay_pkt_0b_t::serialise(base::prot::data_writer_t& writer) const {
    if (write_answer_head(*this, writer, request_id, result, stream_id, candidates))
        write_ipv6_candidates(writer, candidates);
}

void relay_pkt_0b_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    if (read_answer_head(reader, request_id, result, stream_id, candidates))
        read_ipv6_candidates(reader, candidates);
}

relay_pkt_0c_t::relay_pkt_0c_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_0c_t::~relay_pkt_0c_t() = default;

void relay_pkt_0c_t::serialise(base::prot::data_writer_t& writer) const { write_revision(writer); }

void relay_pkt_0c_t::deserialise(base::prot::data_reader_t& reader) { read_revision(reader, true); }

relay_pkt_0d_t::relay_pkt_0d_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_0d_t::relay_pkt_0d_t(uint16_t id) : relay_pkt_0d_t() { stream_id = id; }
relay_pkt_0d_t::~relay_pkt_0d_t() = default;

void relay_pkt_0d_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u16(stream_id);
}

void relay_pkt_0d_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
    reader.read_u16(stream_id);
}

relay_pkt_0f_t::relay_pkt_0f_t() : packet_t(make_type_word(type_code, 0)) {}

relay_pkt_0f_t::relay_pkt_0f_t(uint16_t flags) : relay_pkt_0f_t() { report_flags = flags; }

relay_pkt_0f_t::relay_pkt_0f_t(uint16_t flags, uint32_t status) : relay_pkt_0f_t(flags) {
    status_value = status;
}

relay_pkt_0f_t::~relay_pkt_0f_t() = default;

void relay_pkt_0f_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u16(stream_id);
    if (protocol_version <= 2) {
        writer.write_u16(report_flags & flag_attached);
        return;
    }
    writer.write_u16(report_flags);
    if (report_flags & flag_status)
        writer.write_u16(uint16_t(status_value));
}

relay_pkt_11_t::relay_pkt_11_t() : packet_t(make_type_word(type_code, 0)) {}

relay_pkt_11_t::relay_pkt_11_t(uint32_t v, uint8_t k) : relay_pkt_11_t() {
    value = v;
    kind = k;
}

relay_pkt_11_t::~relay_pkt_11_t() = default;

void relay_pkt_11_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(value);
    writer.write_u16(kind);
    writer.write_shared_buffer(block);
}

void relay_pkt_11_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(value);
    reader.read_u16(kind);
    reader.read_shared_buffer(block);
}

relay_pkt_11_t* relay_pkt_11_t::make_echo() const {
    if (!(kind & kind_wanted) || (kind & kind_no_echo))
        return nullptr;
    auto* echo = new relay_pkt_11_t();
    echo->value = value;
    echo->kind = uint16_t((kind & ~kind_wanted) | kind_echo);
    echo->block = block;
    return echo;
}

relay_pkt_29_t::relay_pkt_29_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_29_t::relay_pkt_29_t(uint16_t id) : relay_pkt_29_t() { stream_id = id; }
relay_pkt_29_t::~relay_pkt_29_t() = default;

void relay_pkt_29_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u16(stream_id);
    writer.write_u16(reserved);
}

void relay_pkt_29_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
    reader.read_u16(stream_id);
    reader.read_u16(reserved);
}

relay_pkt_ff_t::relay_pkt_ff_t() : packet_t(make_type_word(type_code, 0)) {}

relay_pkt_ff_t::relay_pkt_ff_t(uint8_t inner) : relay_pkt_ff_t() { inner_type = inner; }

relay_pkt_ff_t::~relay_pkt_ff_t() = default;

// The type byte 0xff comes from write_message; no revision byte follows.
void relay_pkt_ff_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(inner_type);
    writer.write_u64(prefix_flags);
    if (prefix_flags & flag_block)
        writer.write_shared_buffer(block);
}

namespace {

template <typename P>
void add_packet(relay_packet_table_t& table) {
    register_relay_packet<P>(table);
}

template <typename P>
fiber::msg_ref_t wrap_for_channel(conn_sender_t* channel, const prot::packet_ref_t& packet,
                                  uint16_t stream_id, uint8_t flag) {
    return fiber::msg_ref_t(packet_msg_t<P>::make(channel, packet, stream_id, flag));
}

template <typename P>
void add_packet(conn_sender_t& channel) {
    channel.dispatcher().register_decoder(P::type_code, &base::prot::decode_packet<P>);
    channel.wrappers[P::type_code] = &wrap_for_channel<P>;
}

// One list for both kinds of target.
template <typename T>
void add_relay_packets(T& table) {
    add_packet<relay_pkt_00_t>(table);
    add_packet<relay_pkt_01_t>(table);
    add_packet<relay_pkt_02_t>(table);
    add_packet<relay_pkt_03_t>(table);
    add_packet<relay_pkt_05_t>(table);
    add_packet<relay_pkt_07_t>(table);
    add_packet<relay_pkt_08_t>(table);
    add_packet<relay_pkt_09_t>(table);
    add_packet<relay_pkt_0a_t>(table);
    add_packet<relay_pkt_0c_t>(table);
    add_packet<relay_pkt_0d_t>(table);
    add_packet<relay_pkt_0e_t>(table);
    add_packet<relay_pkt_11_t>(table);
    add_packet<relay_pkt_12_t>(table);
    add_packet<relay_pkt_14_t>(table);
    add_packet<relay_pkt_16_t>(table);
    add_packet<relay_pkt_17_t>(table);
    add_packet<relay_pkt_19_t>(table);
    add_packet<relay_pkt_1e_t>(table);
    add_packet<relay_pkt_20_t>(table);
    add_packet<relay_pkt_22_t>(table);
    add_packet<relay_pkt_24_t>(table);
    add_packet<relay_pkt_26_t>(table);
    add_packet<relay_pkt_28_t>(table);
    add_packet<relay_pkt_2d_t>(table);
    add_packet<relay_pkt_2e_t>(table);
    add_packet<relay_pkt_30_t>(table);
    add_packet<relay_pkt_33_t>(table);
    add_packet<relay_pkt_34_t>(table);
    add_packet<relay_pkt_36_t>(table);
    add_packet<relay_pkt_39_t>(table);
    add_packet<relay_pkt_3a_t>(table);
    add_packet<relay_pkt_3b_t>(table);
    add_packet<relay_pkt_3d_t>(table);
    add_packet<relay_pkt_45_t>(table);
}

}  // namespace

void register_relay_packets(relay_packet_table_t& table) { add_relay_packets(table); }

void register_relay_packets(conn_sender_t& channel) { add_relay_packets(channel); }

}  // namespace vexnet
