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
#include "bench/support/one_monitor_desktop.h"
#include "codec/colour_kernels.h"
#include "codec/frame_store.h"
#include "codec/image_source.h"
#include "codec/screen_encoder.h"
#include "codec/screen_packets.h"
#include "codec/screen_sink.h"
#include "codec/scroll.h"
#include "codec/tile_batch.h"
#include "codec/viewer/frame_decoder.h"
#include "codec/viewer/gl_surface.h"
#include "prot/screen_packets.h"
#include "session/frontend/session_window.h"
#include "tests/codec/viewer/null_gl.h"
#include "ui/session/remote_screen.h"

namespace {

using clock_type = std::chrono::steady_clock;
using bytes_t = std::vector<uint8_t>;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct frame_packets_t {
    uint32_t width = 0, height = 0;
    std::vector<bytes_t> batches;
};

class bytes_sink_t : public codec::screen_sink_t {
public:
    void send_format(const codec::image_info_t& f, const base::string_t&) override {
        std::lock_guard lock(mutex);
        current.width = f.width;
        current.height = f.height;
    }
    void send_batch(const codec::tile_batch_t& batch, uint32_t batches,
                    const base::string_t&) override {
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        codec::sess_pkt_0b_t(frame, uint8_t(batches), 0, batch).serialise(writer);
        std::lock_guard lock(mutex);
        current.batches.emplace_back(out.read_pointer(), out.read_pointer() + out.readable());
    }
    void frame_done() override { ++frame; }
    void cache_reset() override {}
    void paused_changed(bool) override {}
    std::mutex mutex;
    frame_packets_t current;
    uint8_t frame = 0;
};

const std::vector<frame_packets_t>* encoded(benchmark::State& state, const char* sequence) {
    static std::map<std::string, std::vector<frame_packets_t>> done;
    if (auto it = done.find(sequence); it != done.end())
        return &it->second;
    std::string error;
    const std::vector<codec::image_buffer_t>& frames = bench::load_sequence(sequence, error);
    if (frames.empty()) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    codec::select_colour_kernels();
    bench::manual_clock_t clock;
    codec::scroll_detector_t detector(&clock, 1);
    codec::frame_producer_t producer(base::string_t("screen"), &detector, 0);
    bench::one_monitor_desktop_t desktop(producer);
    bytes_sink_t sink;
    base::thread_pool_t pool(codec::screen_encoder_t::default_worker_count());
    pool.start();
    codec::screen_encoder_t encoder(pool, desktop, sink, 0, &clock);
    encoder.set_quality(codec::quality_t(7, codec::subsampling_420), false);
    encoder.set_paused(false);
    encoder.start_async();
    pool.sync();
    std::vector<frame_packets_t>& out = done[sequence];
    std::vector<base::ref_ptr_t<bench::frame_source_t>> sources;
    for (const codec::image_buffer_t& frame : frames) {
        sources.push_back(base::ref_ptr_t<bench::frame_source_t>(new bench::frame_source_t(frame)));
        base::ref_ptr_t<codec::image_source_t> released;
        (void)producer.update(*sources.back(), released);
        encoder.wake();
        while (!encoder.is_idle())
            std::this_thread::yield();
        std::lock_guard lock(sink.mutex);
        out.push_back(std::move(sink.current));
        sink.current = frame_packets_t{};
        clock.now += 33'000;
    }
    encoder.stop_async();
    pool.sync();
    pool.stop();
    return &out;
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

class quiet_controller_t : public session::i_session_controller_t {
public:
    void close(bool, bool) override {}
    void submit_password(const base::string_t&, bool) override {}
    void submit_two_factor_code(const base::string_t&) override {}
    void reconnect() override {}
    void wake_on_lan() override {}
    void message_action(uint32_t) override {}
    void set_comment_pending(bool) override {}
    void submit_comment(uint64_t, const base::string_t&) override {}
    bool is_playback() override { return false; }
    uint32_t feature_state(uint32_t) override { return 1; }
    void notice_backlog(bool) override {}
    void notice_decoder_problem() override {}
    void notice_display_changed() override {}
    void notice_first_frame() override {}
};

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
