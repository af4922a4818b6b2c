// A get-items answer of 500 items: decoding the relay's 0x1c and writing
// the 0x20 result the service makes of it, each beside copying the same
// number of bytes (what parsing adds to touching the memory).
#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>
#include <vector>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_server_packets.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace {

// The 0x1c body (after the type byte) of a kind-5 answer with `n` items,
// each with two tags.
std::vector<uint8_t> answer_body(uint32_t n) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t w(buffer);
    w.write_u8(2);
    w.write_u32(7);
    w.write_u8(1);
    w.write_u8(abook::req_get_roster_items);
    w.write_u64(0);
    w.write_u8(1);
    w.write_u32(abook::roster_server_response_t::item_flag_tags);
    w.write_u32(n);
    w.write_u32(n);
    for (uint32_t i = 0; i < n; ++i) {
        abook::abook_item_t item = abook::abook_item_t::make("Office computer", "", "", "note");
        item.item_id = 1000 + i;
        item.client_id = 123456789 + i;
        item.write(w, abook::item_wire_id | abook::item_wire_extra);
        w.write_u32(2);
        w.write_string("work");
        w.write_string("linux");
    }
    const uint8_t* p = buffer.read_pointer();
    return std::vector<uint8_t>(p, p + buffer.readable());
}

void BM_roster_answer_decode_500(benchmark::State& state) {
    const std::vector<uint8_t> body = answer_body(500);
    for (auto _ : state) {
        abook::roster_server_response_t answer;
        base::prot::data_reader_be_t reader(body.data(), uint32_t(body.size()));
        answer.deserialise(reader);
        benchmark::DoNotOptimize(answer.items.count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_roster_answer_decode_500);

void BM_roster_result_encode_500(benchmark::State& state) {
    const std::vector<uint8_t> body = answer_body(500);
    abook::roster_server_response_t answer;
    base::prot::data_reader_be_t reader(body.data(), uint32_t(body.size()));
    answer.deserialise(reader);
    const abook::roster_ipc_result_t result(std::move(answer), abook::req_get_roster_items);
    base::prot::byte_buffer_t buffer(uint32_t(body.size() * 2));
    for (auto _ : state) {
        buffer.set_readable(0);
        base::prot::data_writer_be_t w(buffer);
        result.serialise(w);
        benchmark::DoNotOptimize(buffer.readable());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_roster_result_encode_500);

void BM_roster_copy_baseline_500(benchmark::State& state) {
    const std::vector<uint8_t> body = answer_body(500);
    std::vector<uint8_t> copy(body.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_roster_copy_baseline_500);

}  // namespace
