// Serialisation cost: one 12-field packet record written and read in both
// byte orders (ns per record), and varint encoding and decoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"

namespace {

using namespace base::prot;

struct record_t {
    bool flag = true;
    uint8_t kind = 9;
    uint16_t width = 1920;
    uint16_t height = 1080;
    uint32_t id = 0xcafebabe;
    int32_t x = -40;
    uint64_t stamp = 1'700'000'000'000'000ull;
    float scale = 1.25f;
    uint32_t count = 300;
    uint64_t sequence = 1ull << 40;
    base::string_t name = "display-0";
    base::shared_buffer_t payload = base::shared_buffer_t::from_bytes("0123456789abcdef", 16);
};

void write_record(data_writer_t& w, const record_t& r) {
    w.write_bool(r.flag);
    w.write_u8(r.kind);
    w.write_u16(r.width);
    w.write_u16(r.height);
    w.write_u32(r.id);
    w.write_i32(r.x);
    w.write_u64(r.stamp);
    w.write_float(r.scale);
    w.write_varint(r.count);
    w.write_varint64(r.sequence);
    w.write_string(r.name);
    w.write_shared_buffer(r.payload);
}

void read_record(data_reader_t& rd, record_t& r) {
    rd.read_bool(r.flag);
    rd.read_u8(r.kind);
    rd.read_u16(r.width);
    rd.read_u16(r.height);
    rd.read_u32(r.id);
    rd.read_i32(r.x);
    rd.read_u64(r.stamp);
    rd.read_float(r.scale);
    rd.read_varint(r.count);
    rd.read_varint64(r.sequence);
    rd.read_sized_string(r.name);
    rd.read_shared_buffer(r.payload);
}

template <typename writer_t>
void write_records(benchmark::State& state) {
    record_t r;
    byte_buffer_t buffer;
    for (auto _ : state) {
        buffer.reset();
        writer_t w(buffer);
        write_record(w, r);
        benchmark::DoNotOptimize(buffer.read_pointer());
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename writer_t, typename reader_t>
void read_records(benchmark::State& state) {
    record_t in;
    byte_buffer_t buffer;
    writer_t w(buffer);
    write_record(w, in);
    record_t out;
    for (auto _ : state) {
        reader_t rd(buffer.read_pointer(), buffer.readable());
        read_record(rd, out);
        benchmark::DoNotOptimize(rd.failed());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(write_records<data_writer_be_t>)->Name("data_stream/write_record_be");
BENCHMARK(write_records<data_writer_le_t>)->Name("data_stream/write_record_le");
BENCHMARK(read_records<data_writer_be_t, data_reader_be_t>)->Name("data_stream/read_record_be");
BENCHMARK(read_records<data_writer_le_t, data_reader_le_t>)->Name("data_stream/read_record_le");

// 1000 values spread over every encoded length (1 to 5 bytes).
std::vector<uint32_t> varint_values() {
    std::vector<uint32_t> v;
    uint32_t x = 12345;
    for (int i = 0; i < 1000; ++i) {
        x = x * 1664525u + 1013904223u;
        v.push_back(x >> ((i % 5) * 7));
    }
    return v;
}

void varint_encode(benchmark::State& state) {
    const std::vector<uint32_t> values = varint_values();
    byte_buffer_t buffer(8192);
    for (auto _ : state) {
        buffer.reset();
        data_writer_be_t w(buffer);
        for (uint32_t v : values)
            w.write_varint(v);
        benchmark::DoNotOptimize(buffer.read_pointer());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(varint_encode)->Name("data_stream/varint_encode");

void varint_decode(benchmark::State& state) {
    const std::vector<uint32_t> values = varint_values();
    byte_buffer_t buffer(8192);
    data_writer_be_t w(buffer);
    for (uint32_t v : values)
        w.write_varint(v);
    for (auto _ : state) {
        data_reader_be_t rd(buffer.read_pointer(), buffer.readable());
        uint32_t sum = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            uint32_t v = 0;
            rd.read_varint(v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(varint_decode)->Name("data_stream/varint_decode");

void shared_buffer_slice(benchmark::State& state) {
    base::shared_buffer_t whole(uint32_t(1 << 20));
    for (auto _ : state) {
        base::shared_buffer_t part = whole.slice_range(1024, 4096);
        benchmark::DoNotOptimize(part.data());
    }
}
BENCHMARK(shared_buffer_slice)->Name("shared_buffer/slice_and_release");

}  // namespace
