// A typical session packet (a kind byte, two counters, a time stamp, a
// short text and a small block) written with write_message and decoded by
// a dispatcher, against writing and reading the same fields directly.
#include <benchmark/benchmark.h>

#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "prot/dispatch.h"
#include "prot/packet.h"

namespace {

class typical_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x14;
    typical_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    void serialise(base::prot::data_writer_t& w) const override {
        w.write_u8(kind);
        w.write_u32(a);
        w.write_u32(b);
        w.write_u64(stamp);
        w.write_string(text);
        w.write_shared_buffer(block);
    }
    void deserialise(base::prot::data_reader_t& r) override {
        r.read_u8(kind);
        r.read_u32(a);
        r.read_u32(b);
        r.read_u64(stamp);
        r.read_sized_string(text);
        r.read_shared_buffer(block);
    }
    uint8_t kind = 3;
    uint32_t a = 17, b = 900;
    uint64_t stamp = 1765000000000000ull;
    base::string_t text = "display-1";
    base::shared_buffer_t block =
        base::shared_buffer_t::from_bytes("0123456789abcdef0123456789abcdef", 32);
};

void BM_packet_write_and_dispatch(benchmark::State& state) {
    base::prot::message_dispatcher_t dispatcher;
    dispatcher.register_decoder(typical_packet_t::type_code,
                                &base::prot::decode_packet<typical_packet_t>);
    typical_packet_t packet;
    packet.add_ref();
    base::prot::byte_buffer_t buffer;
    for (auto _ : state) {
        buffer.reset();
        base::prot::data_writer_be_t writer(buffer);
        base::prot::write_message(writer, packet);
        base::prot::data_reader_be_t reader(buffer);
        prot::packet_ref_t back = dispatcher.dispatch(reader);
        benchmark::DoNotOptimize(back.get());
    }
}

void BM_fields_direct(benchmark::State& state) {
    typical_packet_t packet;
    packet.add_ref();
    base::prot::byte_buffer_t buffer;
    for (auto _ : state) {
        buffer.reset();
        base::prot::data_writer_be_t writer(buffer);
        writer.write_u8(typical_packet_t::type_code);
        writer.write_u8(packet.kind);
        writer.write_u32(packet.a);
        writer.write_u32(packet.b);
        writer.write_u64(packet.stamp);
        writer.write_string(packet.text);
        writer.write_shared_buffer(packet.block);
        base::prot::data_reader_be_t reader(buffer);
        uint8_t type = 0, kind = 0;
        uint32_t a = 0, b = 0;
        uint64_t stamp = 0;
        base::string_t text;
        base::shared_buffer_t block;
        reader.read_u8(type);
        reader.read_u8(kind);
        reader.read_u32(a);
        reader.read_u32(b);
        reader.read_u64(stamp);
        reader.read_sized_string(text);
        reader.read_shared_buffer(block);
        benchmark::DoNotOptimize(block.data());
    }
}

BENCHMARK(BM_fields_direct);
BENCHMARK(BM_packet_write_and_dispatch);

}  // namespace
