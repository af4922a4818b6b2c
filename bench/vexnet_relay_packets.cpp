// Relay packets of the main road: the hello (0x01) and the tunnel answer
// (0x09) written with write_message and decoded through the standard
// registration, the hello answer (0x02) and the look-up answer (0x07)
// decoded, each against writing and reading the same fields directly; and
// the largest woa push (0x17) that fits one 65534-byte frame against a
// memcpy of its bytes.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "prot/dispatch.h"
#include "vexnet/relay_handshake.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_packets.h"

namespace {

using bytes_t = std::vector<uint8_t>;

base::prot::message_dispatcher_t& dispatcher() {
    static vexnet::relay_packet_table_t* table = [] {
        auto* t = new vexnet::relay_packet_table_t();
        vexnet::register_relay_packets(*t);
        return t;
    }();
    return table->dispatcher();
}

void write_then_decode(benchmark::State& state, const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    for (auto _ : state) {
        buffer.reset();
        base::prot::data_writer_be_t writer(buffer);
        base::prot::write_message(writer, packet);
        base::prot::data_reader_be_t reader(buffer);
        prot::packet_ref_t back = dispatcher().dispatch(reader);
        benchmark::DoNotOptimize(back.get());
    }
}

void decode_only(benchmark::State& state, const bytes_t& wire) {
    for (auto _ : state) {
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        prot::packet_ref_t back = dispatcher().dispatch(reader);
        benchmark::DoNotOptimize(back.get());
    }
}

vexnet::relay_pkt_01_t* hello() {
    auto* p = new vexnet::relay_pkt_01_t();
    p->version = 3;
    p->major = 6;
    p->minor = 4;
    p->patch = 2;
    p->hello_flags = 0x0041;
    p->platform = 2;
    p->os_description = "Debian GNU/Linux 12\n6.1.0\n#1 SMP\nx86_64";
    return p;
}

void BM_hello_packet(benchmark::State& state) {
    prot::packet_ref_t p(hello());
    write_then_decode(state, *p);
}

void BM_hello_fields(benchmark::State& state) {
    prot::packet_ref_t p(hello());
    auto& h = static_cast<vexnet::relay_pkt_01_t&>(*p);
    base::prot::byte_buffer_t buffer;
    for (auto _ : state) {
        buffer.reset();
        base::prot::data_writer_be_t w(buffer);
        w.write_u8(1);
        w.write_u8(0);
        for (uint16_t v :
             {h.version, h.major, h.minor, h.patch, uint16_t(0), h.hello_flags, h.platform})
            w.write_u16(v);
        w.write_string(h.os_description);
        base::prot::data_reader_be_t r(buffer);
        uint8_t type = 0, rev = 0;
        uint16_t v[7];
        base::string_t text;
        r.read_u8(type);
        r.read_u8(rev);
        for (uint16_t& x : v)
            r.read_u16(x);
        r.read_sized_string(text);
        benchmark::DoNotOptimize(text.c_str());
    }
}

vexnet::relay_pkt_09_t* tunnel_answer() {
    vexnet::candidate_list_t list(3);
    for (uint32_t i = 0; i < 3; ++i) {
        list[i].kind = i;
        list[i].address = vexnet::ip_address_t::v4(10, 0, 0, uint8_t(i));
        list[i].port = uint16_t(5000 + i);
    }
    auto* p = new vexnet::relay_pkt_09_t(7, vexnet_success, 12, std::move(list));
    p->attributes.set(0x11);
    p->options.set(0x55);
    return p;
}

void BM_tunnel_answer_packet(benchmark::State& state) {
    prot::packet_ref_t p(tunnel_answer());
    write_then_decode(state, *p);
}

void BM_tunnel_answer_fields(benchmark::State& state) {
    base::prot::byte_buffer_t buffer;
    for (auto _ : state) {
        buffer.reset();
        base::prot::data_writer_be_t w(buffer);
        w.write_u8(9);
        w.write_u8(0);
        w.write_u32(7);
        w.write_u8(1);
        w.write_u16(12);
        w.write_u32(3);
        for (uint32_t i = 0; i < 3; ++i) {
            w.write_u8(uint8_t(i));
            w.write_u32(0x0a000000 + i);
            w.write_u16(uint16_t(5000 + i));
        }
        w.write_u32(0x11);
        w.write_u64(0x55);
        w.write_u32(0);
        base::prot::data_reader_be_t r(buffer);
        uint8_t b = 0;
        uint16_t s = 0;
        uint32_t x = 0;
        uint64_t o = 0;
        r.read_u8(b);
        r.read_u8(b);
        r.read_u32(x);
        r.read_u8(b);
        r.read_u16(s);
        r.read_u32(x);
        std::vector<uint32_t> addresses;
        for (uint32_t i = 0; i < 3; ++i) {
            r.read_u8(b);
            r.read_u32(x);
            addresses.push_back(x);
            r.read_u16(s);
        }
        r.read_u32(x);
        r.read_u64(o);
        r.read_u32(x);
        benchmark::DoNotOptimize(addresses.data());
    }
}

bytes_t from_hex(const char* text) {
    bytes_t out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(uint8_t(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return out;
}

void BM_hello_answer_decode(benchmark::State& state) {
    decode_only(state, from_hex("02 00 00f9 00000063 00000002 6d65 0a000001 1b9e 02 7237 00000000"
                                " 02 0002 0006 0004 0002 0001 0007 0000 0001 00000003 6e6574"));
}

void BM_look_up_answer_decode(benchmark::State& state) {
    decode_only(state, from_hex("07 01 00000004 01 00000001 00000005 00000002 7063 00000014"
                                " 0102030405060708090a0b0c0d0e0f1011121314"
                                " 02 6731 01 00000001 04 686f7374 01 0001 0a000001 1b9e"));
}

void BM_look_up_answer_fields(benchmark::State& state) {
    const bytes_t wire = from_hex(
        "07 01 00000004 01 00000001 00000005 00000002 7063 00000014"
        " 0102030405060708090a0b0c0d0e0f1011121314"
        " 02 6731 01 00000001 04 686f7374 01 0001 0a000001 1b9e");
    for (auto _ : state) {
        base::prot::data_reader_be_t r(wire.data(), uint32_t(wire.size()));
        uint8_t b = 0;
        uint16_t s = 0;
        uint32_t x = 0;
        base::string_t name, group, host;
        base::shared_buffer_t fpr;
        r.read_u8(b);
        r.read_u8(b);
        r.read_u32(x);
        r.read_u8(b);
        r.read_u32(x);
        r.read_u32(x);
        r.read_sized_string(name);
        r.read_shared_buffer(fpr);
        r.read_u8(b);
        r.read_text(group, b);
        r.read_u8(b);
        r.read_u32(x);
        r.read_u8(b);
        r.read_text(host, b);
        r.read_u8(b);
        r.read_u16(s);
        r.read_u32(x);
        r.read_u16(s);
        benchmark::DoNotOptimize(host.c_str());
    }
}

bytes_t largest_woa_push() {
    // Type, revision, kind, value, count: 11 bytes; then 16 per id.
    const uint32_t count = (65534 - 11) / 16;
    bytes_t wire(11 + size_t(count) * 16, 0x5a);
    const uint8_t head[11] = {0x17,
                              0,
                              2,
                              0,
                              0,
                              0,
                              0,
                              uint8_t(count >> 24),
                              uint8_t(count >> 16),
                              uint8_t(count >> 8),
                              uint8_t(count)};
    std::memcpy(wire.data(), head, sizeof head);
    return wire;
}

void BM_largest_woa_push_decode(benchmark::State& state) {
    const bytes_t wire = largest_woa_push();
    decode_only(state, wire);
    state.SetBytesProcessed(int64_t(state.iterations() * wire.size()));
}

void BM_largest_woa_push_memcpy(benchmark::State& state) {
    const bytes_t wire = largest_woa_push();
    bytes_t copy(wire.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * wire.size()));
}

BENCHMARK(BM_hello_fields);
BENCHMARK(BM_hello_packet);
BENCHMARK(BM_tunnel_answer_fields);
BENCHMARK(BM_tunnel_answer_packet);
BENCHMARK(BM_hello_answer_decode);
BENCHMARK(BM_look_up_answer_fields);
BENCHMARK(BM_look_up_answer_decode);
BENCHMARK(BM_largest_woa_push_memcpy);
BENCHMARK(BM_largest_woa_push_decode);

}  // namespace
