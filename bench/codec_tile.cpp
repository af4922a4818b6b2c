// Pieces of the tile codec: cache lookups, conversion with content ids,
// raw blocks through deflate, VP8 per tile, the frame packet's write and
// read against a memcpy of the same bytes, and an idle encoder wake-up.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/threads/reactor.h"
#include "base/threads/thread_pool.h"
#include "bench/support/corpus.h"
#include "bench/support/one_monitor_desktop.h"
#include "codec/colour_kernels.h"
#include "codec/desktop.h"
#include "codec/frame_store.h"
#include "codec/screen_encoder.h"
#include "codec/screen_sink.h"
#include "codec/tile_batch.h"
#include "codec/tile_cache.h"
#include "codec/tile_planes.h"
#include "codec/vp8_tile.h"

namespace {

codec::image_buffer_t test_picture() {
    std::string error;
    const auto& frames = bench::load_sequence("window-drag", error);
    if (!frames.empty())
        return frames[0];
    codec::image_buffer_t picture(1920, 1080, codec::pixel_format_x8r8g8b8);
    std::mt19937 rng(1);
    for (uint32_t i = 0; i < 1920 * 1080 * 4; ++i)
        picture.pixels()[i] = uint8_t(rng() % 4 * 60);
    return picture;
}

void BM_cache_lookup_and_commit(benchmark::State& state) {
    codec::tile_cache_t cache;
    uint64_t key = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 510; ++i)
            benchmark::DoNotOptimize(cache.look_up((key++ % 100000) * 0x9E3779B97F4A7C15ull));
        cache.commit();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 510);
}
BENCHMARK(BM_cache_lookup_and_commit);

void BM_from_rgb_and_ids(benchmark::State& state) {
    codec::select_colour_kernels();
    const codec::image_buffer_t picture = test_picture();
    const codec::quality_t quality(uint8_t(state.range(0)), uint32_t(state.range(1)));
    codec::tile_planes_t tile(7, 5);
    tile.allocate_planes(quality);
    for (auto _ : state) {
        tile.from_rgb(quality, picture);
        benchmark::DoNotOptimize(tile.compute_luma_hash());
        benchmark::DoNotOptimize(tile.compute_chroma_hash());
    }
    codec::colour_kernels.end_simd();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_from_rgb_and_ids)->Args({7, 0})->Args({9, 1});

// 64 whole tiles of one batch through its two streams, flushed.
void BM_raw_blocks_deflate_per_batch(benchmark::State& state) {
    codec::select_colour_kernels();
    const codec::image_buffer_t picture = test_picture();
    const codec::quality_t quality(7, codec::subsampling_420);
    std::vector<codec::tile_planes_t> tiles(64);
    for (uint32_t i = 0; i < 64; ++i) {
        tiles[i].column = uint16_t(i % 16 + 10);
        tiles[i].row = uint16_t(i / 16 + 4);
        tiles[i].allocate_planes(quality);
        tiles[i].from_rgb(quality, picture);
        tiles[i].changed = codec::all_blocks;
    }
    base::prot::byte_buffer_t luma_out, chroma_out;
    base::deflate_stream_t luma(luma_out), chroma(chroma_out);
    for (auto _ : state) {
        luma_out.reset();
        chroma_out.reset();
        for (const codec::tile_planes_t& t : tiles) {
            t.write_raw_luma(luma);
            t.write_raw_chroma(chroma);
        }
        luma.flush_if_pending();
        chroma.flush_if_pending();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * (4096 + 2048));
}
BENCHMARK(BM_raw_blocks_deflate_per_batch);

void BM_vp8_tile_encode_decode(benchmark::State& state) {
    std::vector<uint8_t> y(4096), u(1024, 100), v(1024, 140), out_y(4096), out_u(1024), out_v(1024);
    codec::vp8_tile_encoder_t encoder(15);
    codec::vp8_tile_decoder_t decoder;
    uint32_t frame = 0;
    double encode_s = 0, decode_s = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 4096; ++i)
            y[i] = uint8_t(i % 64 * 2 + i / 64 + frame * 3);
        ++frame;
        base::prot::byte_buffer_t segment;
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(encoder.encode(y.data(), u.data(), v.data(), segment, false));
        auto mid = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(decoder.decode(segment, out_y.data(), out_u.data(), out_v.data()));
        encode_s += std::chrono::duration<double>(mid - start).count();
        decode_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - mid).count();
    }
    state.counters["us_encode"] = encode_s / double(state.iterations()) * 1e6;
    state.counters["us_decode"] = decode_s / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_vp8_tile_encode_decode);

// A 510-tile batch (the whole 1920 x 1080 screen, masks varied) written
// and read, as MB/s of packet bytes beside memcpy of the same bytes.
codec::tile_batch_t full_batch() {
    codec::tile_batch_t batch(510);
    batch.set_quality(codec::quality_t(7, codec::subsampling_420));
    std::mt19937 rng(3);
    for (uint32_t t = 0; t < 510; ++t) {
        (void)batch.push(uint16_t(t % 30), uint16_t(t / 30), uint16_t(rng() % 3 ? 0 : rng()),
                         uint16_t(rng()));
        batch.tiles[t].luma_id = t;
        batch.tiles[t].chroma_id = t;
    }
    std::vector<uint8_t> segment(200000);
    for (auto& b : segment)
        b = uint8_t(rng());
    batch.luma_segment.append(segment.data(), 150000);
    batch.chroma_segment.append(segment.data(), 50000);
    return batch;
}

void BM_frame_packet_write(benchmark::State& state) {
    const codec::tile_batch_t batch = full_batch();
    base::prot::byte_buffer_t out(1 << 20);
    for (auto _ : state) {
        out.reset();
        base::prot::data_writer_be_t writer(out);
        batch.write(writer);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * out.readable());
}
BENCHMARK(BM_frame_packet_write);

void BM_frame_packet_read(benchmark::State& state) {
    const codec::tile_batch_t batch = full_batch();
    base::prot::byte_buffer_t bytes(1 << 20);
    base::prot::data_writer_be_t writer(bytes);
    batch.write(writer);
    for (auto _ : state) {
        codec::tile_batch_t back;
        base::prot::data_reader_be_t reader(bytes);
        benchmark::DoNotOptimize(back.read(reader));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.readable());
}
BENCHMARK(BM_frame_packet_read);

void BM_frame_packet_memcpy_baseline(benchmark::State& state) {
    const codec::tile_batch_t batch = full_batch();
    base::prot::byte_buffer_t bytes(1 << 20);
    base::prot::data_writer_be_t writer(bytes);
    batch.write(writer);
    std::vector<uint8_t> copy(bytes.readable());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.read_pointer(), bytes.readable());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.readable());
}
BENCHMARK(BM_frame_packet_memcpy_baseline);

class null_sink_t : public codec::screen_sink_t {
public:
    void send_format(const codec::image_info_t&, const base::string_t&) override {}
    void send_batch(const codec::tile_batch_t&, uint32_t, const base::string_t&) override {}
    void frame_done() override {}
    void cache_reset() override {}
    void paused_changed(bool) override {}
};

// A wake-up without a new frame: its share of a core at 60 wake-ups per
// second is counted as pct_core_at_60.
void BM_idle_wake_up(benchmark::State& state) {
    codec::frame_producer_t producer(base::string_t("screen"), nullptr, 0);
    bench::one_monitor_desktop_t desktop(producer);
    null_sink_t sink;
    base::thread_pool_t pool(2);
    pool.start();
    codec::screen_encoder_t encoder(pool, desktop, sink, 2);
    encoder.set_paused(false);
    encoder.start_async();
    pool.sync();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        encoder.wake();
    const double per =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        double(state.iterations());
    state.counters["pct_core_at_60"] = per * 60 * 100;
    encoder.stop_async();
    pool.sync();
    pool.stop();
}
BENCHMARK(BM_idle_wake_up);

}  // namespace
