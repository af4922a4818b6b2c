// Frames per second through the viewer's remote screen (ordered packets,
// batch checks, frame completion, update) against the bare decoder and
// surface loop of the same packets, on the 1080p frame corpus. GL runs
// against a counting context, so the ratio is the remote screen's own
// overhead. Goal: remote screen >= 0.8 x the bare loop.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/threads/thread_pool.h"
#include "bench/support/corpus.h"
#include "bench/support/encoded_sequence.h"
#include "bench/support/one_monitor_desktop.h"
#include "codec/colour_kernels.h"
#include "codec/frame_store.h"
#include "codec/image_source.h"
#include "codec/screen_encoder.h"
#include "codec/screen_packets.h"
#include "codec/screen_sink.h"
#include "codec/scroll.h"
#include "codec/tile_batch.h"
#include "frontend/session/session_window.h"
#include "frontend/view/frame_decoder.h"
#include "frontend/view/gl_surface.h"
#include "prot/screen_packets.h"
#include "tests/frontend/view/null_gl.h"
#include "tests/ui/session/helpers/quiet_controller.h"
#include "ui/session/remote_screen.h"

namespace {

using clock_type = std::chrono::steady_clock;
using bytes_t = std::vector<uint8_t>;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

using bench::frame_packets_t;

// The sequence's packets, encoded once; skipped with the reason when the
// corpus is missing.
const std::vector<frame_packets_t>* encoded(benchmark::State& state, const char* sequence) {
    std::string error;
    const std::vector<frame_packets_t>* frames = bench::encoded_sequence(sequence, true, error);
    if (!frames)
        state.SkipWithError(error.c_str());
    return frames;
}

base::ref_ptr_t<codec::sess_pkt_0b_t> read_batch(const bytes_t& bytes) {
    base::ref_ptr_t<codec::sess_pkt_0b_t> packet(new codec::sess_pkt_0b_t());
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    packet->deserialise(reader);
    return packet;
}

using renderer_t = test::immediate_renderer_t<test::null_gl_t>;

// The bare loop: decode, mark, commit, apply, update.
double bare_seconds(const std::vector<frame_packets_t>& frames) {
    renderer_t renderer;
    bench::manual_clock_t clock;
    codec::gl_surface_t surface(nullptr, nullptr, &renderer, codec::view_mode_actual, &clock);
    codec::frame_decoder_t decoder;
    (void)surface.set_view_port_count(1);
    double total = 0;
    for (const frame_packets_t& frame : frames) {
        std::vector<base::ref_ptr_t<codec::sess_pkt_0b_t>> packets;
        for (const bytes_t& b : frame.batches)
            packets.push_back(read_batch(b));
        const auto start = clock_type::now();
        if (frame.width) {
            (void)decoder.resize(frame.width, frame.height);
            (void)surface.set_view_port(
                0, base::size_t::make(int32_t(frame.width), int32_t(frame.height)));
        }
        std::vector<std::unique_ptr<codec::tile_batch_t>> alive;
        for (const auto& packet : packets) {
            std::unique_ptr<codec::tile_batch_t> batch = packet->take_batch();
            codec::surface_lock_t write(surface, 1, 0);
            codec::surface_lock_t previous(surface, 0, 0);
            (void)decoder.decode(*batch, write.buffer(), previous.buffer());
            alive.push_back(std::move(batch));
        }
        for (const auto& batch : alive)
            for (uint32_t i = 0; i < batch->tile_count; ++i) {
                const codec::tile_planes_t& tile = batch->tiles[i];
                const uint16_t touched = tile.moved | tile.changed;
                for (uint32_t b = 0; b < 16; ++b)
                    if (touched & (1u << b))
                        surface.mark_dirty(0, 4u * tile.column + b % 4, 4u * tile.row + b / 4);
            }
        (void)surface.commit(0);
        decoder.apply_cache_updates();
        (void)surface.update_view_port(0);
        total += seconds_since(start);
    }
    return total;
}

using ::test::quiet_controller_t;

// The same packets through remote_screen_t::process, frames finished inline.
double screen_seconds(const std::vector<frame_packets_t>& frames, uint64_t& shown) {
    renderer_t renderer;
    bench::manual_clock_t clock;
    quiet_controller_t controller;
    ui::session::remote_screen_parts_t parts;
    parts.controller = &controller;
    parts.processors = 1;
    parts.make_surface = [&]() -> std::shared_ptr<codec::display_surface_t> {
        return std::make_shared<codec::gl_surface_t>(nullptr, nullptr, &renderer,
                                                     codec::view_mode_actual, &clock);
    };
    ui::session::remote_screen_t screen(parts);
    prot::monitor_entry_t monitor;
    monitor.right = 1920;
    monitor.bottom = 1080;
    monitor.primary = true;
    screen.process(*prot::packet_ref_t(new prot::sess_monitor_list_pkt_t(0, {monitor})));
    double total = 0;
    for (const frame_packets_t& frame : frames) {
        std::vector<prot::packet_ref_t> packets;
        if (frame.width)
            packets.emplace_back(new codec::sess_pkt_0a_t(0, frame.width, frame.height, 0));
        for (const bytes_t& b : frame.batches)
            packets.emplace_back(read_batch(b).get());
        const auto start = clock_type::now();
        for (const prot::packet_ref_t& p : packets)
            screen.process(*p);
        total += seconds_since(start);
    }
    shown = screen.frames_shown();
    return total;
}

void remote_screen_frames(benchmark::State& state, const char* sequence) {
    const std::vector<frame_packets_t>* frames = encoded(state, sequence);
    if (!frames)
        return;
    for (auto _ : state) {
        const double bare = bare_seconds(*frames);
        uint64_t shown = 0;
        const double screen = screen_seconds(*frames, shown);
        const double n = double(frames->size());
        state.counters["fps_bare"] = n / bare;
        state.counters["fps_remote_screen"] = n / screen;
        state.counters["remote_screen_vs_bare"] = bare / screen;
        state.counters["frames_shown"] = double(shown);
    }
}

BENCHMARK_CAPTURE(remote_screen_frames, window_drag, "window-drag")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(remote_screen_frames, text_scroll, "text-scroll")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
