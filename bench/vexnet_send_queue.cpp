// Send queue: a mixed stream of records over 4 channels encoded into
// frames, split and decoded back, against framing the same records one by
// one with packet_stream_t::send and receive_bytes (no channels, no
// supersede) over the same memory transport; and the same queue stream
// with supersede keys on a quarter of the records.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "fiber/msg.h"
#include "tests/vexnet/memory_stream.h"
#include "vexnet/packet_stream.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"

namespace {

using bytes_t = std::vector<uint8_t>;

using vexnet::test::memory_stream_t;

struct record_t {
    bytes_t bytes;
    uint8_t channel;
    uint8_t key;
};

// 1000 records, mostly small, some screen-sized, on channels 0, 1, 3, 5.
// With `keys` a quarter of them carry a supersede key that no other queued
// record of their channel shares: the same records go out, and the
// difference is the cost of the key bookkeeping alone.
std::vector<record_t> mixed_records(bool keys) {
    std::mt19937 rng(7);
    std::vector<record_t> records;
    const uint8_t channels[] = {0, 1, 3, 5};
    uint8_t next_key[11] = {};
    for (int i = 0; i < 1000; ++i) {
        const uint32_t size = rng() % 10 == 0 ? 4000 + rng() % 20000 : 8 + rng() % 120;
        record_t r{bytes_t(size, uint8_t(i)), channels[rng() % 4], 0};
        r.bytes[0] = 0x30;
        const bool keyed = rng() % 4 == 0;
        if (keys && keyed)
            r.key = ++next_key[r.channel];
        records.push_back(std::move(r));
    }
    return records;
}

uint64_t total_bytes(const std::vector<record_t>& records) {
    uint64_t n = 0;
    for (const record_t& r : records)
        n += r.bytes.size();
    return n;
}

void run_queue(benchmark::State& state, bool keys) {
    base::log_set_max_level(base::log_crash);
    const std::vector<record_t> records = mixed_records(keys);
    base::ref_ptr_t<memory_stream_t> tx(new memory_stream_t);
    base::ref_ptr_t<memory_stream_t> rx(new memory_stream_t);
    vexnet::send_queue_ref_t sender(new vexnet::send_queue_t(tx.get(), false));
    vexnet::send_queue_ref_t receiver(new vexnet::send_queue_t(rx.get(), false));
    sender->set_class(11);
    uint64_t messages = 0;
    for (auto _ : state) {
        for (const record_t& r : records)
            (void)sender->push(r.bytes.data(), uint32_t(r.bytes.size()), r.channel, r.key);
        while (sender->queued())
            sender->on_send_notification();
        rx->receive_bytes(tx->written.data(), uint32_t(tx->written.size()));
        tx->written.clear();
        while (fiber::msg_ref_t m = rx->take_local()) {
            base::shared_buffer_t frame = static_cast<vexnet::data_msg_t*>(m.get())->bytes();
            for (fiber::msg_ref_t out = receiver->on_frame(frame.data(), frame.size()); out;
                 out = out->take_next())
                ++messages;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(records)));
    state.counters["records/s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
}

void BM_send_queue_round_trip(benchmark::State& state) { run_queue(state, false); }

void BM_send_queue_round_trip_keys(benchmark::State& state) { run_queue(state, true); }

void BM_packet_stream_one_by_one(benchmark::State& state) {
    const std::vector<record_t> records = mixed_records(false);
    base::ref_ptr_t<memory_stream_t> tx(new memory_stream_t);
    base::ref_ptr_t<memory_stream_t> rx(new memory_stream_t);
    uint64_t messages = 0;
    for (auto _ : state) {
        for (const record_t& r : records)
            // The memory stream takes everything; only the bytes written matter.
            (void)tx->send(r.bytes.data(), uint32_t(r.bytes.size()));
        rx->receive_bytes(tx->written.data(), uint32_t(tx->written.size()));
        tx->written.clear();
        while (fiber::msg_ref_t m = rx->take_local())
            ++messages;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(records)));
    state.counters["records/s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_packet_stream_one_by_one);
BENCHMARK(BM_send_queue_round_trip);
BENCHMARK(BM_send_queue_round_trip_keys);

}  // namespace
