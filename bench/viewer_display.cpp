// The viewer's display on the frame corpus. Each sequence is encoded once
// at the default quality (7, "420"); the packets are then replayed through
// the owner rhythm of a remote screen: decode into the OpenGL surface's
// view-port buffers, mark the moved and changed blocks, commit, apply the
// cache stores, update. GL runs against a counting context (no GL work),
// or, for the upload comparison, Mesa's llvmpipe under a private Xvfb.
#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include "base/time/clock.h"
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
#include "frontend/view/frame_decoder.h"
#include "frontend/view/gl_surface.h"
#include "frontend/view/view_widget.h"
#include "tests/frontend/view/glx_backend.h"
#include "tests/frontend/view/null_gl.h"
#include "tests/support/xvfb_server.h"

namespace {

using clock_type = std::chrono::steady_clock;
using bytes_t = std::vector<uint8_t>;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

using bench::frame_source_t;
using bench::manual_clock_t;

using bench::frame_packets_t;

// The sequence's packets, encoded once; skipped with the reason when the
// corpus is missing.
const std::vector<frame_packets_t>* encoded(benchmark::State& state, const char* sequence) {
    std::string error;
    const std::vector<frame_packets_t>* frames = bench::encoded_sequence(sequence, false, error);
    if (!frames)
        state.SkipWithError(error.c_str());
    return frames;
}

// Counts what would reach GL.
class counting_gl_t : public test::null_gl_t {
public:
    void upload_rects(uint32_t, uint32_t, uint32_t, const std::vector<base::rect_t>& list,
                      const codec::image_buffer_t&) override {
        ++uploads;
        rects += list.size();
        for (const base::rect_t& r : list)
            pixels += uint64_t(r.width()) * r.height();
    }

    uint64_t uploads = 0;
    uint64_t rects = 0;
    uint64_t pixels = 0;
};

using counting_renderer_t = test::immediate_renderer_t<counting_gl_t>;

// One remote screen: the frame decoder writing into view port 0.
struct remote_screen_t {
    explicit remote_screen_t(codec::view_renderer_t& renderer)
        : surface(nullptr, nullptr, &renderer, codec::view_mode_actual, &clock) {
        (void)surface.set_view_port_count(1);
    }

    // Decodes and commits one frame; the time of commit goes to
    // `commit_s`.
    void decode(const frame_packets_t& frame, double& commit_s) {
        if (frame.width) {
            (void)decoder.resize(frame.width, frame.height);
            (void)surface.set_view_port(
                0, base::size_t::make(int32_t(frame.width), int32_t(frame.height)));
        }
        std::vector<std::unique_ptr<codec::tile_batch_t>> alive;
        for (const bytes_t& bytes : frame.batches) {
            base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
            codec::sess_pkt_0b_t packet;
            packet.deserialise(reader);
            std::unique_ptr<codec::tile_batch_t> batch = packet.take_batch();
            if (!batch)
                continue;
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
        const auto start = clock_type::now();
        (void)surface.commit(0);
        commit_s = seconds_since(start);
        decoder.apply_cache_updates();
    }

    manual_clock_t clock;
    codec::gl_surface_t surface;
    codec::frame_decoder_t decoder;
};

// Decode + mark + commit + apply + update per frame; the commit against
// one copy of a 1080p frame.
void viewer_frames(benchmark::State& state, const char* sequence) {
    const std::vector<frame_packets_t>* frames = encoded(state, sequence);
    if (!frames)
        return;
    const double copy_s = bench::frame_copy_seconds();
    for (auto _ : state) {
        counting_renderer_t renderer;
        remote_screen_t screen(renderer);
        double total_s = 0, commit_sum = 0, commit_max = 0;
        uint64_t rects_after_first = 0;
        for (size_t i = 0; i < frames->size(); ++i) {
            const auto start = clock_type::now();
            double commit_s = 0;
            screen.decode((*frames)[i], commit_s);
            const uint64_t rects_before = renderer.gl.rects;
            (void)screen.surface.update_view_port(0);
            total_s += seconds_since(start);
            commit_sum += commit_s;
            commit_max = std::max(commit_max, commit_s);
            if (i > 0)
                rects_after_first += renderer.gl.rects - rects_before;
        }
        const double n = double(frames->size());
        state.counters["fps"] = n / total_s;
        state.counters["rects_per_frame"] = double(rects_after_first) / (n - 1);
        state.counters["ms_commit_mean"] = commit_sum / n * 1000;
        state.counters["commit_max_vs_copy"] = commit_max / copy_s;
        state.counters["commit_mean_vs_copy"] = commit_sum / n / copy_s;
    }
}

BENCHMARK_CAPTURE(viewer_frames, text_scroll, "text-scroll")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewer_frames, window_drag, "window-drag")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewer_frames, video_region, "video-region")->Unit(benchmark::kMillisecond);

// Dirty-rectangle uploads against whole-picture uploads of the same view
// port, through llvmpipe.
void gl_uploads(benchmark::State& state, const char* sequence) {
    const std::vector<frame_packets_t>* frames = encoded(state, sequence);
    if (!frames)
        return;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    test::xvfb_server_t server(640, 480, {"+extension", "GLX"});
    if (!server.running()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    test::glx_backend_t backend(server.display(), 1920, 1080);
    if (!backend.ok()) {
        state.SkipWithError(backend.error().c_str());
        return;
    }
    for (auto _ : state) {
        remote_screen_t screen(backend);
        double dirty_s = 0, full_s = 0, commit_s = 0;
        for (size_t i = 0; i < frames->size(); ++i) {
            screen.decode((*frames)[i], commit_s);
            const base::ref_ptr_t<codec::view_port_t> vp = screen.surface.view_port(0);
            backend.finish();
            auto start = clock_type::now();
            backend.run_with_context([&](codec::gl_context_t& gl) -> int64_t {
                vp->upload(gl, i == 0);
                return 0;
            });
            backend.finish();
            if (i > 0)
                dirty_s += seconds_since(start);
            start = clock_type::now();
            backend.run_with_context([&](codec::gl_context_t& gl) -> int64_t {
                vp->upload(gl, true);
                return 0;
            });
            backend.finish();
            if (i > 0)
                full_s += seconds_since(start);
            (void)vp->flip_display();
        }
        const double n = double(frames->size() - 1);
        state.counters["ms_dirty_upload"] = dirty_s / n * 1000;
        state.counters["ms_full_upload"] = full_s / n * 1000;
        state.counters["dirty_vs_full"] = dirty_s / full_s;
    }
    state.SetLabel(backend.renderer_name());
}

BENCHMARK_CAPTURE(gl_uploads, window_drag, "window-drag")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gl_uploads, text_scroll, "text-scroll")->Unit(benchmark::kMillisecond);

// 1000 pointer moves spread over one second of manual time, the repaint
// timer ticking every 16666 us.
void pointer_motion(benchmark::State& state) {
    for (auto _ : state) {
        counting_renderer_t renderer;
        manual_clock_t clock;
        codec::gl_surface_t surface(nullptr, nullptr, &renderer, 0, &clock);
        (void)surface.set_view_port_count(1);
        (void)surface.set_view_port(0, {1920, 1080});
        surface.set_cursor_visible(true);
        const int64_t start = clock.now;
        int64_t next_tick = start + codec::gl_surface_t::repaint_period_us;
        for (int i = 0; i < 1000; ++i) {
            clock.now = start + i * 1000;
            while (next_tick <= clock.now) {
                const int64_t now = clock.now;
                clock.now = next_tick;
                surface.tick();
                clock.now = now;
                next_tick += codec::gl_surface_t::repaint_period_us;
            }
            surface.set_cursor_position({i % 1920, i % 1080});
        }
        state.counters["repaints"] = renderer.presents;
    }
}

BENCHMARK(pointer_motion);

}  // namespace
