#include "relay/relay_codec.h"

#include <cstring>

#include "base/prot/data_reader.h"

namespace relay {

namespace {

// A revision byte other than `expected` fails the reader like a cut-off
// packet: the caller drops both alike.
void expect_revision(base::prot::data_reader_t& reader, uint8_t expected) {
    uint8_t revision = 0xff;
    reader.read_u8(revision);
    if (!reader.failed() && revision != expected)
        reader.on_overflow();
}

// The stream id of stream 0 and nothing else: frames carry no other id
// for relay packets.
void write_stream_zero(base::prot::data_writer_t& writer) { writer.write_u16(0); }

}  // namespace

void read_hello(base::prot::data_reader_t& reader, hello_t& out) {
    expect_revision(reader, 0);
    uint16_t reserved = 0;
    reader.read_u16(out.version);
    reader.read_u16(out.major);
    reader.read_u16(out.minor);
    reader.read_u16(out.patch);
    reader.read_u16(reserved);
    reader.read_u16(out.flags);
    if (out.flags & 0x0020)
        reader.read_sized_string(out.hello_text);
    if (out.flags & 0x0040) {
        reader.read_u16(out.platform);
        reader.read_sized_string(out.os_description);
    }
    if (out.flags & 0x0100)
        reader.read_sized_string(out.peer_text);
}

void read_alias_request(base::prot::data_reader_t& reader, alias_request_t& out) {
    expect_revision(reader, 0);
    reader.read_u32(out.request_id);
    reader.read_sized_string(out.alias);
}

void read_namespace_request(base::prot::data_reader_t& reader, namespace_request_t& out) {
    expect_revision(reader, 0);
    reader.read_u32(out.request_id);
    reader.read_sized_string(out.name);
    reader.read_u8(out.flags);
    reader.read_sized_string(out.namespace_id);
    reader.read_sized_string(out.roster_id);
    reader.read_sized_string(out.roster_tags);
}

void read_statistics(base::prot::data_reader_t& reader, statistics_t& out) {
    // Monitor entry: primary, width, height.
    constexpr uint32_t monitor_bytes = 5;
    expect_revision(reader, statistics_t::revision);
    const uint8_t* const start = reader.current();
    const uint32_t before = reader.position();
    reader.read_u32(out.flags);
    reader.read_sized_string(out.host_name);
    reader.read_sized_string(out.user_name);
    reader.read_sized_string(out.os_desc);
    reader.read_u8(out.os_bits);
    reader.read_sized_string(out.cpu_desc);
    reader.read_u8(out.cpu_cores);
    reader.read_u32(out.memory_mib);
    reader.read_sized_string(out.gpu_desc);
    reader.read_u8(out.colour_depth);
    uint8_t count = 0;
    reader.read_u8(count);
    if (!reader.failed() && uint32_t(count) * monitor_bytes > reader.remaining())
        reader.on_overflow();
    out.monitors.clear();
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        statistics_t::monitor_t m;
        reader.read_u8(m.primary);
        reader.read_u16(m.width);
        reader.read_u16(m.height);
        out.monitors.push_back(m);
    }
    for (base::string_t& text : out.reserved_texts)
        reader.read_sized_string(text);
    reader.read_u16(out.platform);
    if (!reader.failed())
        out.bytes = base::shared_buffer_t::from_bytes(start, reader.position() - before);
}

void read_lookup(base::prot::data_reader_t& reader, lookup_request_t& out) {
    expect_revision(reader, 1);
    reader.read_u32(out.request_id);
    reader.read_u8(out.kind);
    if (out.kind == lookup_request_t::by_id)
        reader.read_u32(out.client_id);
    else if (out.kind == lookup_request_t::by_alias)
        reader.read_sized_string(out.alias);
    else
        reader.on_overflow();  // an unknown kind: its fields are unknown too
    reader.read_u32(out.flags);
}

void read_tunnel_request(base::prot::data_reader_t& reader, tunnel_request_t& out) {
    uint8_t revision = 0;
    reader.read_u8(revision);
    reader.read_u32(out.request_id);
    reader.read_u8(out.attributes);
    reader.read_u32(out.target_id);
    reader.read_u16(out.stream_id);
    vexnet::read_ipv4_candidates(reader, out.candidates);
    if (!reader.failed() && reader.remaining() > 0)
        vexnet::read_ipv6_candidates(reader, out.candidates);
}

void read_tunnel_offer_answer(base::prot::data_reader_t& reader, tunnel_offer_answer_t& out) {
    expect_revision(reader, 0);
    reader.read_u32(out.attempt_id);
    out.result.read_vexnet(reader);
    if (reader.failed() || !(out.result == vexnet_success))
        return;
    reader.read_u16(out.stream_id);
    vexnet::read_ipv4_candidates(reader, out.candidates);
    if (!reader.failed() && reader.remaining() > 0)
        vexnet::read_ipv6_candidates(reader, out.candidates);
}

void read_stream_close(base::prot::data_reader_t& reader, uint16_t& stream_id) {
    expect_revision(reader, 0);
    reader.read_u16(stream_id);
}

void read_echo(base::prot::data_reader_t& reader, echo_t& out) {
    expect_revision(reader, 0);
    reader.read_u32(out.value);
    reader.read_u16(out.kind);
    reader.read_shared_buffer(out.block);
}

void read_request_head(base::prot::data_reader_t& reader, uint32_t& request_id) {
    uint8_t revision = 0;
    reader.read_u8(revision);
    reader.read_u32(request_id);
}

void read_client_notification(base::prot::data_reader_t& reader, client_notification_t& out) {
    expect_revision(reader, 0);
    reader.read_u32(out.request_id);
    reader.read_u64(out.origin);
    reader.read_u32(out.target);
    reader.read_u32(out.packet_type);
    reader.read_shared_buffer(out.packet);
}

frame_builder_t::frame_builder_t(uint8_t type, const base::shared_buffer_t& attached)
    : buffer_(256), writer_(buffer_) {
    write_stream_zero(writer_);
    if (attached.size() > 0) {
        writer_.write_u8(pkt_prefix);
        writer_.write_u8(type);
        writer_.write_u64(0x1);
        writer_.write_shared_buffer(attached);
        write_stream_zero(writer_);
    }
    writer_.write_u8(type);
}

base::shared_buffer_t frame_builder_t::take() const {
    return base::shared_buffer_t::from_bytes(buffer_.read_pointer(), buffer_.readable());
}

base::shared_buffer_t make_stream_frame(uint16_t stream_id, const void* bytes, uint32_t length) {
    base::shared_buffer_t frame(length + 2);
    frame.data()[0] = uint8_t(stream_id >> 8);
    frame.data()[1] = uint8_t(stream_id);
    if (length)
        memcpy(frame.data() + 2, bytes, length);
    return frame;
}

base::shared_buffer_t write_offer(uint16_t min, uint16_t max) {
    frame_builder_t f(pkt_offer);
    f.out().write_u16(min);
    f.out().write_u16(max);
    f.out().write_u16(0);  // no excluded versions
    return f.take();
}

base::shared_buffer_t write_welcome(const welcome_t& welcome) {
    const bool v6 = welcome.address.is_ipv6();
    uint16_t groups = 0x0001 | 0x0008 | 0x0040 | 0x0080 | 0x0200;
    if (!welcome.relay_name.empty())
        groups |= 0x0010;
    if (v6)
        groups |= 0x0100;
    frame_builder_t f(pkt_welcome);
    base::prot::data_writer_t& w = f.out();
    w.write_u8(0);
    w.write_u16(groups);
    w.write_u32(welcome.client_id);
    w.write_string(welcome.alias);
    w.write_u32(v6 ? 0 : welcome.address.ipv4().to_host_u32());
    w.write_u16(welcome.port);
    if (groups & 0x0010) {
        const uint32_t n = welcome.relay_name.length() > 255 ? 255 : welcome.relay_name.length();
        w.write_u8(uint8_t(n));
        w.write_bytes(welcome.relay_name.c_str(), n);
    }
    w.write_u8(uint8_t(welcome.versions.size()));
    for (const version_row_t& v : welcome.versions) {
        w.write_u16(v.platform);
        w.write_u16(v.major);
        w.write_u16(v.minor);
        w.write_u16(v.patch);
    }
    w.write_string(welcome.network_id);
    if (v6)
        w.write_bytes(welcome.address.bytes, 16);
    return f.take();
}

base::shared_buffer_t write_close(result_t result, uint32_t close_value,
                                  const std::vector<vexnet::relay_group_t>& groups) {
    frame_builder_t f(pkt_close);
    base::prot::data_writer_t& w = f.out();
    w.write_u8(1);
    result.write_vexnet(w);
    w.write_u32(close_value);
    const size_t n = groups.size() > 255 ? 255 : groups.size();
    w.write_u8(uint8_t(n));
    for (size_t i = 0; i < n; ++i)
        groups[i].write(w);
    return f.take();
}

base::shared_buffer_t write_alias_answer(uint32_t request_id, result_t result,
                                         const base::string_t& alias) {
    frame_builder_t f(pkt_alias_answer);
    f.out().write_u8(0);
    f.out().write_u32(request_id);
    result.write_vexnet(f.out());
    if (result == vexnet_success)
        f.out().write_string(alias);
    return f.take();
}

base::shared_buffer_t write_namespace_answer(uint32_t request_id, result_t result,
                                             const base::string_t& name) {
    frame_builder_t f(pkt_namespace_answer);
    f.out().write_u8(0);
    f.out().write_u32(request_id);
    result.write_vexnet(f.out());
    if (result == vexnet_success)
        f.out().write_string(name);
    return f.take();
}

base::shared_buffer_t write_alias_push(const base::string_t& alias) {
    frame_builder_t f(pkt_alias_push);
    f.out().write_u8(0);
    f.out().write_u16(0x0001);
    f.out().write_string(alias);
    return f.take();
}

base::shared_buffer_t write_lookup_answer(uint32_t request_id, result_t result,
                                          const peer_record_t& peer) {
    frame_builder_t f(pkt_lookup_answer);
    base::prot::data_writer_t& w = f.out();
    w.write_u8(1);
    w.write_u32(request_id);
    result.write_vexnet(w);
    if (!(result == vexnet_success))
        return f.take();
    const bool online = peer.flags & peer_record_t::flag_online;
    const bool v6 = online && peer.address.is_ipv6();
    const uint32_t flags =
        (peer.flags & ~peer_record_t::flag_ipv6) | (v6 ? peer_record_t::flag_ipv6 : 0);
    w.write_u32(flags);
    w.write_u32(peer.client_id);
    w.write_string(peer.name);
    w.write_shared_buffer(peer.fingerprint);
    if (!online)
        return f.take();
    peer.group.write(w);
    w.write_u32(v6 ? 0 : peer.address.ipv4().to_host_u32());
    w.write_u16(peer.port);
    if (v6)
        w.write_bytes(peer.address.bytes, 16);
    return f.take();
}

base::shared_buffer_t write_tunnel_offer(const tunnel_offer_t& offer,
                                         const base::shared_buffer_t& payload) {
    frame_builder_t f(pkt_tunnel_offer, payload);
    base::prot::data_writer_t& w = f.out();
    w.write_u8(0);
    w.write_u32(offer.attempt_id);
    w.write_u8(offer.attributes);
    w.write_u32(offer.requester_id);
    w.write_u16(offer.requester_stream);
    vexnet::write_ipv4_candidates(w, offer.candidates);
    if (offer.attributes & 0x08)
        w.write_u64(offer.token);
    if (offer.attributes & 0x10)
        w.write_u64(offer.options);
    vexnet::write_ipv6_candidates(w, offer.candidates);
    return f.take();
}

base::shared_buffer_t write_tunnel_answer(uint32_t request_id, result_t result, uint16_t stream_id,
                                          const vexnet::candidate_list_t& candidates,
                                          uint8_t attributes, uint64_t token, uint64_t options,
                                          const base::shared_buffer_t& payload) {
    const bool ok = result == vexnet_success;
    frame_builder_t f(pkt_tunnel_answer, ok ? payload : base::shared_buffer_t());
    base::prot::data_writer_t& w = f.out();
    w.write_u8(0);
    w.write_u32(request_id);
    result.write_vexnet(w);
    if (!ok)
        return f.take();
    w.write_u16(stream_id);
    vexnet::write_ipv4_candidates(w, candidates);
    w.write_u32(attributes);
    if (attributes & 0x08)
        w.write_u64(token);
    if (attributes & 0x10)
        w.write_u64(options);
    vexnet::write_ipv6_candidates(w, candidates);
    return f.take();
}

base::shared_buffer_t write_stream_closed(uint16_t vconn_id, result_t result) {
    frame_builder_t f(pkt_stream_closed);
    f.out().write_u8(0);
    f.out().write_u16(vconn_id);
    result.write_vexnet(f.out());
    return f.take();
}

base::shared_buffer_t write_echo(const echo_t& echo) {
    frame_builder_t f(pkt_echo);
    f.out().write_u8(0);
    f.out().write_u32(echo.value);
    f.out().write_u16(echo.kind);
    f.out().write_shared_buffer(echo.block);
    return f.take();
}

base::shared_buffer_t write_device_push(uint8_t kind, uint32_t value,
                                        const std::vector<device_entry_t>& entries) {
    frame_builder_t f(pkt_device_push);
    base::prot::data_writer_t& w = f.out();
    w.write_u8(0);
    w.write_u8(kind);
    w.write_u32(value);
    w.write_u32(uint32_t(entries.size()));
    for (const device_entry_t& e : entries) {
        if (kind == 1)
            w.write_u32(e.ipv4);
        w.write_bytes(e.device.data(), 16);
    }
    return f.take();
}

base::shared_buffer_t write_notification(uint16_t kind, uint64_t value,
                                         const std::vector<uint64_t>& ids) {
    frame_builder_t f(pkt_notification);
    base::prot::data_writer_t& w = f.out();
    w.write_u8(0);
    w.write_u16(kind);
    w.write_u64(value);
    if (kind == 1) {
        w.write_u32(uint32_t(ids.size()));
        for (uint64_t id : ids)
            w.write_u64(id);
    }
    return f.take();
}

base::shared_buffer_t write_wake_request(uint32_t value,
                                         const std::vector<std::array<uint8_t, 6>>& macs) {
    frame_builder_t f(pkt_wake_request);
    base::prot::data_writer_t& w = f.out();
    w.write_u8(0);
    w.write_u32(value);
    w.write_u32(uint32_t(macs.size()));
    for (const auto& mac : macs)
        w.write_bytes(mac.data(), 6);
    return f.take();
}

base::shared_buffer_t write_notice(uint64_t first, uint32_t second) {
    frame_builder_t f(pkt_notice);
    f.out().write_u8(0);
    f.out().write_u64(first);
    f.out().write_u32(second);
    return f.take();
}

base::shared_buffer_t write_client_notification(const client_notification_t& n) {
    frame_builder_t f(pkt_client_notification);
    base::prot::data_writer_t& w = f.out();
    w.write_u8(0);
    w.write_u32(n.request_id);
    w.write_u64(n.origin);
    w.write_u32(n.target);
    w.write_u32(n.packet_type);
    w.write_shared_buffer(n.packet);
    return f.take();
}

base::shared_buffer_t write_result_answer(uint8_t type, uint8_t revision, uint32_t request_id,
                                          result_t result) {
    frame_builder_t f(type);
    f.out().write_u8(revision);
    f.out().write_u32(request_id);
    result.write_vexnet(f.out());
    return f.take();
}

bool read_count(base::prot::data_reader_t& reader, uint32_t entry_bytes, uint32_t& n) {
    reader.read_u32(n);
    if (!reader.failed() && uint64_t(n) * entry_bytes > reader.remaining())
        reader.on_overflow();
    return !reader.failed();
}

}  // namespace relay
