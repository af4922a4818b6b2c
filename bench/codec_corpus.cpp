// The screen codec on the frame corpus: each sequence replayed through a
// frame store with scroll detection into the screen encoder (simulated
// capture clock, tile rates rotated every simulated second), the packets
// decoded by a frame decoder; against whole-frame libvpx VP8 (realtime,
// cpu-used 16, one thread, CBR 6000 kbit/s at 30 fps) in the same run.
// Counters: change detection + encode and decode time per frame, bytes of
// the first frame and mean / p95 of the others, PSNR over R, G, B of the
// decoded picture (99 = exact), and the memory the decoder holds after the
// sequence. Moving sequences are replayed, which lets the tile cache serve
// the repeats: "pass1_" counters give the first pass alone beside them.
// The photo-* sequences (a slideshow with cuts, one with cross-fades, a
// browser-like page with photos beside text) are made from installed
// desktop photographs and skipped, with the reason, when there are none.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/threads/reactor.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "bench/support/busy_load.h"
#include "bench/support/corpus.h"
#include "bench/support/one_monitor_desktop.h"
#include "codec/colour_kernels.h"
#include "codec/desktop.h"
#include "codec/frame_store.h"
#include "codec/image.h"
#include "codec/image_source.h"
#include "codec/screen_encoder.h"
#include "codec/screen_packets.h"
#include "codec/screen_sink.h"
#include "codec/scroll.h"
#include "codec/tile_batch.h"
#include "frontend/view/frame_decoder.h"
#include "tests/codec/psnr.h"

namespace {

using frames_t = std::vector<codec::image_buffer_t>;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// ---- photographic sequences ----
//
// Made at run time from the nature photographs of the mate-backgrounds
// package (JPEG, 1280 x 1024 to 2560 x 1920), each scaled to cover 1080p
// and cropped to its centre. Frames that show the same picture share its
// pixels, so a long hold costs no memory.

constexpr uint32_t photo_width = 1920, photo_height = 1080;

std::string photo_folder() {
    if (const char* env = std::getenv("QX_BENCH_PHOTOS"); env && *env)
        return env;
    return "/usr/share/backgrounds/mate/nature";
}

// The JPEG files of the folder in name order.
std::vector<std::string> photo_paths() {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(photo_folder(), ec))
        if (entry.path().extension() == ".jpg")
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// `path` scaled to cover `width` x `height`, centre crop, as X8R8G8B8.
codec::image_buffer_t load_photo(const std::string& path, uint32_t width, uint32_t height) {
    const codec::image_t source{base::string_t(path.c_str())};
    const double scale = std::max(double(width) / source.width(), double(height) / source.height());
    const int32_t sw = std::max(int32_t(width), int32_t(std::ceil(source.width() * scale)));
    const int32_t sh = std::max(int32_t(height), int32_t(std::ceil(source.height() * scale)));
    const base::ref_ptr_t<codec::image_t> scaled = source.scaled(sw, sh);
    const uint32_t x0 = uint32_t(sw - int32_t(width)) / 2, y0 = uint32_t(sh - int32_t(height)) / 2;
    // A JPEG decodes without alpha: three bytes a pixel, rows padded to 4.
    const uint32_t channels = scaled->row_stride() >= 4 * sw ? 4 : 3;
    codec::image_buffer_t out(width, height, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in =
            scaled->pixels() + int64_t(y + y0) * scaled->row_stride() + channels * x0;
        uint8_t* o = out.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            o[4 * x] = in[channels * x + 2];
            o[4 * x + 1] = in[channels * x + 1];
            o[4 * x + 2] = in[channels * x];
            o[4 * x + 3] = 0;
        }
    }
    return out;
}

// (a * (n - k) + b * k) / n per byte.
codec::image_buffer_t blend(const codec::image_buffer_t& a, const codec::image_buffer_t& b,
                            uint32_t k, uint32_t n) {
    codec::image_buffer_t out(a.width(), a.height(), codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < a.height(); ++y) {
        const uint8_t *pa = a.row(y), *pb = b.row(y);
        uint8_t* o = out.row(y);
        for (uint32_t x = 0; x < 4 * a.width(); ++x)
            o[x] = uint8_t((pa[x] * (n - k) + pb[x] * k + n / 2) / n);
    }
    return out;
}

// Capture interval of every photographic sequence: 10 frames a second.
constexpr int64_t photo_interval_ms = 100;
constexpr uint32_t photo_hold_frames = 30;  // three seconds per photo

// "photo-slideshow": six photos, cut from one to the next.
frames_t slideshow(const std::vector<codec::image_buffer_t>& photos) {
    frames_t frames;
    for (const codec::image_buffer_t& photo : photos)
        for (uint32_t i = 0; i < photo_hold_frames; ++i)
            frames.push_back(photo);
    return frames;
}

// "photo-crossfade": four photos, each fading into the next over one
// second.
frames_t crossfade(const std::vector<codec::image_buffer_t>& photos) {
    constexpr uint32_t fade = 10;
    frames_t frames;
    for (size_t p = 0; p < photos.size(); ++p) {
        for (uint32_t i = 0; i < photo_hold_frames - fade; ++i)
            frames.push_back(photos[p]);
        if (p + 1 < photos.size())
            for (uint32_t k = 1; k < fade; ++k)
                frames.push_back(blend(photos[p], photos[p + 1], k, fade));
    }
    return frames;
}

// "photo-page": a browser-like page, text on the left (the text-scroll
// corpus' xterm frames) and photos (the files at `photos`) in a column on
// the right, scrolled
// down 45 px a frame for 24 frames, then held for two seconds.
frames_t page(const std::vector<std::string>& photos, const frames_t& text) {
    constexpr uint32_t header = 96, text_width = 1180, column_x = 1240, column_width = 640;
    constexpr uint32_t photo_h = 420, gap = 40, step = 45, scrolled = 24, held = 20;
    const uint32_t tall = photo_height * 2;
    codec::image_buffer_t sheet(photo_width, tall, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < tall; ++y)
        std::memset(sheet.row(y), 0xf4, 4 * photo_width);
    for (uint32_t y = 0; y < tall; ++y) {
        const codec::image_buffer_t& t = text[(y / photo_height * 7) % text.size()];
        std::memcpy(sheet.row(y) + 4 * 40, t.row(y % photo_height) + 4 * 40, 4 * text_width);
    }
    for (uint32_t i = 0; i < photos.size(); ++i) {
        const uint32_t top = gap + i * (photo_h + gap);
        if (top + photo_h > tall)
            break;
        const codec::image_buffer_t inset = load_photo(photos[i], column_width, photo_h);
        for (uint32_t y = 0; y < photo_h; ++y)
            std::memcpy(sheet.row(top + y) + 4 * column_x, inset.row(y), 4 * column_width);
    }
    frames_t frames;
    for (uint32_t f = 0; f < scrolled + held; ++f) {
        const uint32_t offset = std::min(f, scrolled - 1) * step;
        if (f >= scrolled) {
            frames.push_back(frames.back());
            continue;
        }
        codec::image_buffer_t frame(photo_width, photo_height, codec::pixel_format_x8r8g8b8);
        for (uint32_t y = 0; y < header; ++y)
            std::memset(frame.row(y), y < header - 2 ? 0x3c : 0xc0, 4 * photo_width);
        for (uint32_t y = header; y < photo_height; ++y)
            std::memcpy(frame.row(y), sheet.row(y - header + offset), 4 * photo_width);
        frames.push_back(frame);
    }
    return frames;
}

// The 3840 x 2160 sequences, made of the 1080p corpus' frames: "4k-scroll"
// an editor-like page (text-scroll frames stacked, two abreast) scrolled
// down 194 px a frame, as a 4K screen's wheel moves text; "4k-video" the
// video-region frames tiled two by two. Empty, with `error`, without the
// corpus.
constexpr uint32_t uhd_width = 3840, uhd_height = 2160, uhd_scroll_step = 194;

frames_t uhd_sequence(const std::string& name, std::string& error) {
    const bool scroll = name == "4k-scroll";
    const frames_t& small = bench::load_sequence(scroll ? "text-scroll" : "video-region", error);
    frames_t frames;
    if (small.empty())
        return frames;
    const uint32_t w = small[0].width(), h = small[0].height();
    const auto paste = [&](codec::image_buffer_t& to, const codec::image_buffer_t& from, uint32_t x,
                           uint32_t y) {
        for (uint32_t r = 0; r < h && y + r < to.height(); ++r)
            std::memcpy(to.row(y + r) + 4 * x, from.row(r), 4 * std::min(w, to.width() - x));
    };
    if (!scroll) {
        for (const codec::image_buffer_t& f : small) {
            codec::image_buffer_t frame(uhd_width, uhd_height, codec::pixel_format_x8r8g8b8);
            for (uint32_t k = 0; k < 4; ++k)
                paste(frame, f, (k % 2) * w, (k / 2) * h);
            frames.push_back(frame);
        }
        return frames;
    }
    constexpr uint32_t pages = 4;
    codec::image_buffer_t sheet(uhd_width, pages * h, codec::pixel_format_x8r8g8b8);
    for (uint32_t k = 0; k < 2 * pages; ++k)
        paste(sheet, small[(k * 7) % small.size()], (k % 2) * w, (k / 2) * h);
    for (uint32_t offset = 0; offset + uhd_height <= sheet.height(); offset += uhd_scroll_step) {
        codec::image_buffer_t frame(uhd_width, uhd_height, codec::pixel_format_x8r8g8b8);
        for (uint32_t y = 0; y < uhd_height; ++y)
            std::memcpy(frame.row(y), sheet.row(offset + y), 4 * uhd_width);
        frames.push_back(frame);
    }
    return frames;
}

// The named photographic sequence, built once per process; empty, with
// `error` saying why, when the photographs are not installed.
const frames_t& photo_sequence(const std::string& name, std::string& error) {
    static std::map<std::string, frames_t> built;
    if (auto found = built.find(name); found != built.end())
        return found->second;
    frames_t& frames = built[name];
    const std::vector<std::string> paths = photo_paths();
    if (paths.size() < 6) {
        error = "fewer than 6 photographs (*.jpg) in " + photo_folder() +
                " (install mate-backgrounds or set QX_BENCH_PHOTOS)";
        return frames;
    }
    std::vector<codec::image_buffer_t> photos;
    try {
        for (size_t i = 0; i < 6; ++i)
            photos.push_back(load_photo(paths[i], photo_width, photo_height));
    } catch (const std::exception& e) {
        error = std::string("photographs not loaded: ") + e.what();
        return frames;
    }
    if (name == "photo-slideshow") {
        frames = slideshow(photos);
    } else if (name == "photo-crossfade") {
        photos.resize(4);
        frames = crossfade(photos);
    } else if (name == "photo-page") {
        const frames_t& text = bench::load_sequence("text-scroll", error);
        if (!text.empty())
            frames = page(paths, text);
    }
    return frames;
}

const frames_t* corpus_or_skip(benchmark::State& state, const char* sequence) {
    std::string error;
    static std::map<std::string, frames_t> uhd;
    const std::string name(sequence);
    if (name.starts_with("4k-") && !uhd.count(name))
        uhd[name] = uhd_sequence(name, error);
    const frames_t& frames = name.starts_with("4k-")      ? uhd[name]
                             : name.starts_with("photo-") ? photo_sequence(sequence, error)
                                                          : bench::load_sequence(sequence, error);
    if (frames.empty()) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    return &frames;
}

using bench::frame_source_t;
using bench::manual_clock_t;

// Keeps each frame's packets as bytes; decoding is timed apart.
class bytes_sink_t : public codec::screen_sink_t {
public:
    void send_format(const codec::image_info_t& format, const base::string_t&) override {
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        writer.write_u8(0x0a);
        codec::sess_pkt_0a_t(0, format.width, format.height, 0).serialise(writer);
        std::lock_guard lock(mutex);
        packets.emplace_back(out.read_pointer(), out.read_pointer() + out.readable());
    }
    void send_batch(const codec::tile_batch_t& batch, uint32_t batches,
                    const base::string_t&) override {
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        writer.write_u8(0x0b);
        codec::sess_pkt_0b_t(0, uint8_t(batches), 0, batch).serialise(writer);
        std::lock_guard lock(mutex);
        packets.emplace_back(out.read_pointer(), out.read_pointer() + out.readable());
    }
    // Packets after the last frame_done belong to a frame still being
    // encoded; take_frames leaves them.
    void frame_done() override {
        std::lock_guard lock(mutex);
        frame_ends.push_back(packets.size());
    }
    void cache_reset() override {}
    void paused_changed(bool) override {}

    using frame_t = std::vector<std::vector<uint8_t>>;
    // The packets of every finished frame, one entry per frame. One wake-up
    // may encode more than one frame (a refinement due at once follows the
    // fresh frame), and a timer may start another while the caller decodes.
    std::vector<frame_t> take_frames() {
        std::lock_guard lock(mutex);
        std::vector<frame_t> frames;
        size_t from = 0;
        for (size_t end : frame_ends) {
            frames.emplace_back(std::make_move_iterator(packets.begin() + ptrdiff_t(from)),
                                std::make_move_iterator(packets.begin() + ptrdiff_t(end)));
            from = end;
        }
        packets.erase(packets.begin(), packets.begin() + ptrdiff_t(from));
        frame_ends.clear();
        return frames;
    }

    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<size_t> frame_ends;  // packets.size() at each frame_done
};

// Decodes frames as a viewer would, one after the other; within a frame
// batches of different indexes touch different tiles and streams, so each
// runs on its own thread. Batches of one index in two frames share the
// index's streams and must never run at once.
struct viewer_t {
    codec::frame_decoder_t decoder;
    codec::image_buffer_t write;
    codec::image_buffer_t previous;

    void decode(const std::vector<bytes_sink_t::frame_t>& frames) {
        for (const bytes_sink_t::frame_t& packets : frames)
            decode_frame(packets);
    }

    void decode_frame(const bytes_sink_t::frame_t& packets) {
        std::vector<std::unique_ptr<codec::tile_batch_t>> batches;
        bool copied = false;
        for (const auto& p : packets) {
            base::prot::data_reader_be_t reader(p.data() + 1, uint32_t(p.size() - 1));
            if (p[0] == 0x0a) {
                decode_all(batches);
                codec::sess_pkt_0a_t packet;
                packet.deserialise(reader);
                (void)decoder.resize(packet.width, packet.height);
                write = codec::image_buffer_t(packet.width, packet.height,
                                              codec::pixel_format_x8r8g8b8);
                previous = codec::image_buffer_t(packet.width, packet.height,
                                                 codec::pixel_format_x8r8g8b8);
                write.fill(0, 0, 0);
                continue;
            }
            if (!copied) {
                previous.copy_from(write);
                copied = true;
            }
            codec::sess_pkt_0b_t packet;
            packet.deserialise(reader);
            if (auto batch = packet.take_batch())
                batches.push_back(std::move(batch));
        }
        decode_all(batches);
        decoder.apply_cache_updates();
        alive.clear();
    }

    // The frames of one wake-up, each frame's batches in order on the
    // calling thread, as the session's receiving thread decodes them;
    // `previous` is the caller's.
    void decode_on_one_thread(const std::vector<bytes_sink_t::frame_t>& frames) {
        for (const bytes_sink_t::frame_t& packets : frames)
            decode_frame_on_one_thread(packets);
    }
    void decode_frame_on_one_thread(const bytes_sink_t::frame_t& packets) {
        for (const auto& p : packets) {
            base::prot::data_reader_be_t reader(p.data() + 1, uint32_t(p.size() - 1));
            if (p[0] == 0x0a) {
                codec::sess_pkt_0a_t packet;
                packet.deserialise(reader);
                (void)decoder.resize(packet.width, packet.height);
                write = codec::image_buffer_t(packet.width, packet.height,
                                              codec::pixel_format_x8r8g8b8);
                previous = codec::image_buffer_t(packet.width, packet.height,
                                                 codec::pixel_format_x8r8g8b8);
                write.fill(0, 0, 0);
                continue;
            }
            codec::sess_pkt_0b_t packet;
            packet.deserialise(reader);
            if (auto batch = packet.take_batch()) {
                (void)decoder.decode(*batch, write, previous);
                alive.push_back(std::move(batch));
            }
        }
        const auto stores = clock_type::now();
        decoder.apply_cache_updates();
        alive.clear();
        cache_store_s += seconds_since(stores);
    }
    double cache_store_s = 0;  // of decode_on_one_thread

    void decode_all(std::vector<std::unique_ptr<codec::tile_batch_t>>& batches) {
        std::vector<std::thread> threads;
        for (size_t i = 1; i < batches.size(); ++i)
            threads.emplace_back(
                [this, &batches, i] { (void)decoder.decode(*batches[i], write, previous); });
        if (!batches.empty())
            (void)decoder.decode(*batches[0], write, previous);
        for (std::thread& t : threads)
            t.join();
        // Alive until the frame's cache stores are applied.
        for (auto& batch : batches)
            alive.push_back(std::move(batch));
        batches.clear();
    }

    std::vector<std::unique_ptr<codec::tile_batch_t>> alive;
};

// The resident set of the process in bytes (/proc/self/statm).
double resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return got == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) : 0;
}

// Mean and p95 of `bytes` in KB; 0 when empty.
std::pair<double, double> mean_and_p95_kb(std::vector<double> bytes) {
    if (bytes.empty())
        return {0, 0};
    double mean = 0;
    for (double b : bytes)
        mean += b;
    mean /= double(bytes.size());
    std::sort(bytes.begin(), bytes.end());
    const double p95 = bytes[std::min(bytes.size() - 1, bytes.size() * 95 / 100)];
    return {mean / 1000, p95 / 1000};
}

struct figures_t {
    std::vector<double> bytes;
    double encode_s = 0;
    double detect_s = 0;
    double decode_s = 0;
    double psnr_sum = 0;
    double psnr_min = 99;
    uint32_t frames = 0;
    // The figures when the first pass over the sequence ended: content the
    // codec meets for the first time, before its caches serve replays.
    uint32_t first_pass_frames = 0;
    double first_pass_encode_s = 0;
    double first_pass_decode_s = 0;
    double first_pass_psnr_sum = 0;

    void end_pass() {
        if (first_pass_frames)
            return;
        first_pass_frames = frames;
        first_pass_encode_s = encode_s;
        first_pass_decode_s = decode_s;
        first_pass_psnr_sum = psnr_sum;
    }

    // Byte figures leave out the first frame (reported alone): it is the
    // whole screen. Plain names cover every pass, "pass1_" the first.
    void report(benchmark::State& state) const {
        state.counters["first_KB"] = bytes.empty() ? 0 : bytes[0] / 1000;
        const size_t skip = bytes.empty() ? 0 : 1;
        const auto [mean, p95] =
            mean_and_p95_kb(std::vector<double>(bytes.begin() + skip, bytes.end()));
        state.counters["mean_KB"] = mean;
        state.counters["p95_KB"] = p95;
        state.counters["ms_encode"] = encode_s / frames * 1000;
        state.counters["ms_detect"] = detect_s / frames * 1000;
        state.counters["fps"] = frames / encode_s;
        state.counters["ms_decode"] = decode_s / frames * 1000;
        state.counters["psnr_mean"] = psnr_sum / frames;
        state.counters["psnr_min"] = psnr_min;
        const uint32_t pass = first_pass_frames ? first_pass_frames : frames;
        const size_t pass_end = std::max(skip, std::min(bytes.size(), size_t(pass)));
        const auto [pass_mean, pass_p95] =
            mean_and_p95_kb(std::vector<double>(bytes.begin() + skip, bytes.begin() + pass_end));
        state.counters["pass1_mean_KB"] = pass_mean;
        state.counters["pass1_p95_KB"] = pass_p95;
        const bool split = first_pass_frames != 0;
        state.counters["pass1_ms_encode"] = (split ? first_pass_encode_s : encode_s) / pass * 1000;
        state.counters["pass1_ms_decode"] = (split ? first_pass_decode_s : decode_s) / pass * 1000;
        state.counters["pass1_psnr_mean"] = (split ? first_pass_psnr_sum : psnr_sum) / pass;
    }
};

// (sequence, capture interval ms, replays, quality level, subsampling)
void tile_codec(benchmark::State& state, const char* sequence, int64_t interval_ms, int replays,
                uint8_t level, uint32_t subsampling) {
    const frames_t* frames = corpus_or_skip(state, sequence);
    if (!frames)
        return;
    codec::select_colour_kernels();
    for (auto _ : state) {
        manual_clock_t clock;
        codec::scroll_detector_t detector(&clock, 1);
        codec::frame_producer_t producer(base::string_t("screen"), &detector, 0);
        bench::one_monitor_desktop_t desktop(producer);
        bytes_sink_t sink;
        base::thread_pool_t pool(codec::screen_encoder_t::default_worker_count());
        pool.start();
        codec::screen_encoder_t encoder(pool, desktop, sink, 0, &clock);
        encoder.set_quality(codec::quality_t(level, subsampling), false);
        encoder.set_paused(false);
        encoder.start_async();
        pool.sync();
        auto viewer_owner = std::make_unique<viewer_t>();
        viewer_t& viewer = *viewer_owner;
        figures_t figures;
        std::vector<base::ref_ptr_t<frame_source_t>> sources;
        int64_t next_rotation = clock.now + 1'000'000;
        uint32_t vp8_open_max = 0;
        for (int replay = 0; replay < replays; ++replay, figures.end_pass())
            for (const codec::image_buffer_t& frame : *frames) {
                sources.push_back(base::ref_ptr_t<frame_source_t>(new frame_source_t(frame)));
                base::ref_ptr_t<codec::image_source_t> released;
                const auto start = clock_type::now();
                (void)producer.update(*sources.back(), released);
                figures.detect_s += seconds_since(start);
                // Woken here rather than through the change event: the
                // figure is the encoder's, not the event's latency.
                encoder.wake();
                while (!encoder.is_idle())
                    std::this_thread::yield();
                figures.encode_s += seconds_since(start);
                const std::vector<bytes_sink_t::frame_t> sent = sink.take_frames();
                size_t bytes = 0;
                for (const bytes_sink_t::frame_t& f : sent)
                    for (const auto& p : f)
                        bytes += p.size();
                figures.bytes.push_back(double(bytes));
                const auto decode_start = clock_type::now();
                viewer.decode(sent);
                figures.decode_s += seconds_since(decode_start);
                const double p = test::psnr(frame, viewer.write);
                figures.psnr_sum += p;
                figures.psnr_min = std::min(figures.psnr_min, p);
                ++figures.frames;
                clock.now += interval_ms * 1000;
                if (clock.now >= next_rotation) {
                    producer.rotate_rates(1000.0);
                    next_rotation += 1'000'000;
                }
                if (sources.size() > 4)
                    sources.erase(sources.begin());
                vp8_open_max = std::max(vp8_open_max, encoder.vp8_encoders_open());
            }
        // Per-tile VP8 encoders: the most open after any frame and what
        // the sequence left open.
        state.counters["vp8_encoders_max"] = vp8_open_max;
        state.counters["vp8_encoders_end"] = encoder.vp8_encoders_open();
        encoder.stop_async();
        pool.sync();
        pool.stop();
        // What the decoder holds after the sequence (caches, pictures,
        // streams): the memory its destruction gives back.
        const double with_decoder = resident_bytes();
        viewer_owner.reset();
        state.counters["decoder_rss_MB"] = (with_decoder - resident_bytes()) / (1 << 20);
        figures.report(state);
    }
}

// BT.601 limited range, as the corpus' reference conversion.
void rgb_to_i420(const codec::image_buffer_t& in, vpx_image_t& out) {
    for (uint32_t y = 0; y < in.height(); ++y) {
        const uint8_t* p = in.row(y);
        uint8_t* yy = out.planes[0] + y * out.stride[0];
        for (uint32_t x = 0; x < in.width(); ++x) {
            const int b = p[4 * x], g = p[4 * x + 1], r = p[4 * x + 2];
            yy[x] = uint8_t((66 * r + 129 * g + 25 * b + 128) / 256 + 16);
        }
    }
    for (uint32_t y = 0; y < in.height() / 2; ++y)
        for (uint32_t x = 0; x < in.width() / 2; ++x) {
            int r = 0, g = 0, b = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint8_t* p = in.row(2 * y + k / 2) + 4 * (2 * x + k % 2);
                b += p[0];
                g += p[1];
                r += p[2];
            }
            r /= 4;
            g /= 4;
            b /= 4;
            out.planes[1][y * out.stride[1] + x] =
                uint8_t((-38 * r - 74 * g + 112 * b + 128) / 256 + 128);
            out.planes[2][y * out.stride[2] + x] =
                uint8_t((112 * r - 94 * g - 18 * b + 128) / 256 + 128);
        }
}

void i420_to_rgb(const vpx_image_t& in, codec::image_buffer_t& out) {
    const auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (uint32_t y = 0; y < out.height(); ++y) {
        uint8_t* p = out.row(y);
        for (uint32_t x = 0; x < out.width(); ++x) {
            const int c = in.planes[0][y * in.stride[0] + x] - 16;
            const int d = in.planes[1][(y / 2) * in.stride[1] + x / 2] - 128;
            const int e = in.planes[2][(y / 2) * in.stride[2] + x / 2] - 128;
            p[4 * x + 2] = clamp((298 * c + 409 * e + 128) >> 8);
            p[4 * x + 1] = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
            p[4 * x] = clamp((298 * c + 516 * d + 128) >> 8);
            p[4 * x + 3] = 0;
        }
    }
}

void vp8_baseline(benchmark::State& state, const char* sequence, int replays) {
    const frames_t* frames = corpus_or_skip(state, sequence);
    if (!frames)
        return;
    const uint32_t w = (*frames)[0].width(), h = (*frames)[0].height();
    for (auto _ : state) {
        vpx_codec_enc_cfg_t cfg;
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
        cfg.g_w = w;
        cfg.g_h = h;
        cfg.g_threads = 1;
        cfg.g_timebase = {1, 30};
        cfg.rc_end_usage = VPX_CBR;
        cfg.rc_target_bitrate = 6000;
        cfg.g_lag_in_frames = 0;
        cfg.kf_max_dist = 9999;
        vpx_codec_ctx_t enc, dec;
        vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, 0);
        vpx_codec_control(&enc, VP8E_SET_CPUUSED, 16);
        vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0);
        vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w, h, 16);
        codec::image_buffer_t decoded(w, h, codec::pixel_format_x8r8g8b8);
        figures_t figures;
        int64_t pts = 0;
        for (int replay = 0; replay < replays; ++replay, figures.end_pass())
            for (const codec::image_buffer_t& frame : *frames) {
                const auto start = clock_type::now();
                rgb_to_i420(frame, *image);
                vpx_codec_encode(&enc, image, pts++, 1, 0, VPX_DL_REALTIME);
                std::vector<uint8_t> bytes;
                vpx_codec_iter_t iter = nullptr;
                while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc, &iter))
                    if (pkt->kind == VPX_CODEC_CX_FRAME_PKT)
                        bytes.insert(
                            bytes.end(), static_cast<const uint8_t*>(pkt->data.frame.buf),
                            static_cast<const uint8_t*>(pkt->data.frame.buf) + pkt->data.frame.sz);
                figures.encode_s += seconds_since(start);
                figures.bytes.push_back(double(bytes.size()));
                const auto decode_start = clock_type::now();
                vpx_codec_decode(&dec, bytes.data(), uint32_t(bytes.size()), nullptr, 0);
                vpx_codec_iter_t diter = nullptr;
                if (const vpx_image_t* out = vpx_codec_get_frame(&dec, &diter))
                    i420_to_rgb(*out, decoded);
                figures.decode_s += seconds_since(decode_start);
                const double p = test::psnr(frame, decoded);
                figures.psnr_sum += p;
                figures.psnr_min = std::min(figures.psnr_min, p);
                ++figures.frames;
            }
        vpx_img_free(image);
        vpx_codec_destroy(&enc);
        vpx_codec_destroy(&dec);
        figures.report(state);
    }
}

// ---- the encoder's workers under load ----

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Counts finished frames; the benchmark sleeps on it rather than spinning,
// so that its own thread takes no processor from the encoder's workers.
class waking_sink_t : public bytes_sink_t {
public:
    void frame_done() override {
        {
            std::lock_guard lock(mutex);
            ++frames;
            packets.clear();
        }
        done.notify_all();
    }
    std::condition_variable done;
    uint64_t frames = 0;
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct encode_run_t {
    double cpu_s = 0;
    double wall_s = 0;
    uint32_t frames = 0;
};

// A frame store feeding an encoder of `workers` batches on a pool of as
// many threads, lossy adaptive 4:2:0.
struct encoder_lane_t {
    explicit encoder_lane_t(uint32_t workers)
        : detector(&clock, 1),
          producer(base::string_t("screen"), &detector, 0),
          desktop(producer),
          pool(workers),
          encoder(pool, desktop, sink, workers, &clock) {
        pool.start();
        encoder.set_quality(codec::quality_t(7, codec::subsampling_420), false);
        encoder.set_paused(false);
        encoder.start_async();
        pool.sync();
    }
    ~encoder_lane_t() {
        encoder.stop_async();
        pool.sync();
        pool.stop();
    }

    // Publishes `frame` (change detection is not counted) and wakes the
    // encoder as a capture does, through the desktop's change event, which
    // a pool worker takes; returns when the encoder is idle again. The
    // encoder's CPU is the process's less this thread's: the other lane's
    // workers sleep meanwhile.
    void encode(const codec::image_buffer_t& frame, encode_run_t& run) {
        sources.push_back(base::ref_ptr_t<frame_source_t>(new frame_source_t(frame)));
        base::ref_ptr_t<codec::image_source_t> released;
        (void)producer.update(*sources.back(), released);
        if (sources.size() > 4)
            sources.erase(sources.begin());
        const double cpu0 = process_cpu_seconds(), own0 = thread_cpu_seconds();
        const auto start = clock_type::now();
        const uint64_t woken = encoder.wake_count();
        desktop.signal_change();
        std::unique_lock lock(sink.mutex);
        while (encoder.wake_count() == woken || !encoder.is_idle())
            sink.done.wait_for(lock, std::chrono::microseconds(500));
        lock.unlock();
        run.wall_s += seconds_since(start);
        run.cpu_s += process_cpu_seconds() - cpu0 - (thread_cpu_seconds() - own0);
        ++run.frames;
        clock.now += 100'000;
    }

    manual_clock_t clock;
    codec::scroll_detector_t detector;
    codec::frame_producer_t producer;
    bench::one_monitor_desktop_t desktop;
    waking_sink_t sink;
    base::thread_pool_t pool;
    codec::screen_encoder_t encoder;
    std::vector<base::ref_ptr_t<frame_source_t>> sources;
};

// text-scroll through a 1-worker and an 8-worker encoder, frame by frame
// in turn (which one goes first alternates), so that both meet the same
// load; three rounds with new encoders, on a quiet machine (arg 0) or
// beside one spinning thread per processor (arg 1). cpu_ms_per_frame_N is
// the CPU of the encoder's threads per frame, fps_N frames over the time
// from the change event to the encoder's idle; workers_cpu_ratio is the
// 8-worker CPU over the 1-worker one (goal under load <= 1.5), fps_ratio
// the 8-worker throughput over the 1-worker one (goal >= 1), _max and
// _min the worst round.
void encoder_workers(benchmark::State& state) {
    const frames_t* frames = corpus_or_skip(state, "text-scroll");
    if (!frames)
        return;
    codec::select_colour_kernels();
    bench::busy_load_t load(state.range(0) == 1);
    encode_run_t one, eight;
    double cpu_ratio_max = 0, fps_ratio_min = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            encoder_lane_t lane1(1), lane8(8);
            encode_run_t run1, run8;
            for (size_t f = 0; f < frames->size(); ++f) {
                if (f % 2 == 0) {
                    lane1.encode((*frames)[f], run1);
                    lane8.encode((*frames)[f], run8);
                } else {
                    lane8.encode((*frames)[f], run8);
                    lane1.encode((*frames)[f], run1);
                }
            }
            cpu_ratio_max = std::max(cpu_ratio_max, run8.cpu_s / run1.cpu_s);
            fps_ratio_min = std::min(fps_ratio_min, run1.wall_s / run8.wall_s);
            for (auto [total, run] : {std::pair{&one, &run1}, std::pair{&eight, &run8}}) {
                total->cpu_s += run->cpu_s;
                total->wall_s += run->wall_s;
                total->frames += run->frames;
            }
        }
    }
    const double cpu1 = one.cpu_s / one.frames * 1000, cpu8 = eight.cpu_s / eight.frames * 1000;
    const double fps1 = one.frames / one.wall_s, fps8 = eight.frames / eight.wall_s;
    state.counters["cpu_ms_per_frame_1"] = cpu1;
    state.counters["cpu_ms_per_frame_8"] = cpu8;
    state.counters["workers_cpu_ratio"] = cpu8 / cpu1;
    state.counters["workers_cpu_ratio_max"] = cpu_ratio_max;
    state.counters["fps_1"] = fps1;
    state.counters["fps_8"] = fps8;
    state.counters["fps_ratio"] = fps8 / fps1;
    state.counters["fps_ratio_min"] = fps_ratio_min;
    state.SetLabel(state.range(0) == 1 ? "nproc busy threads" : "quiet");
}
BENCHMARK(encoder_workers)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- decoding beside libvpx ----

// The packets of every frame of `replays` passes over `frames`, encoded as
// corpus/tiles_420_adaptive encodes them (scroll detection, capture
// interval, tile rates rotated every simulated second).
std::vector<std::vector<bytes_sink_t::frame_t>> tile_packets(const frames_t& frames,
                                                             int64_t interval_ms, int replays) {
    manual_clock_t clock;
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
    std::vector<std::vector<bytes_sink_t::frame_t>> out;
    std::vector<base::ref_ptr_t<frame_source_t>> sources;
    int64_t next_rotation = clock.now + 1'000'000;
    for (int replay = 0; replay < replays; ++replay)
        for (const codec::image_buffer_t& frame : frames) {
            sources.push_back(base::ref_ptr_t<frame_source_t>(new frame_source_t(frame)));
            base::ref_ptr_t<codec::image_source_t> released;
            (void)producer.update(*sources.back(), released);
            encoder.wake();
            while (!encoder.is_idle())
                std::this_thread::yield();
            std::lock_guard lock(sink.mutex);
            out.push_back(sink.take_frames());
            clock.now += interval_ms * 1000;
            if (clock.now >= next_rotation) {
                producer.rotate_rates(1000.0);
                next_rotation += 1'000'000;
            }
            if (sources.size() > 4)
                sources.erase(sources.begin());
        }
    encoder.stop_async();
    pool.sync();
    pool.stop();
    return out;
}

// The same passes as whole-frame VP8 frames (the vp8_baseline settings).
std::vector<std::vector<uint8_t>> vp8_frames(const frames_t& frames, int replays) {
    const uint32_t w = frames[0].width(), h = frames[0].height();
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = w;
    cfg.g_h = h;
    cfg.g_threads = 1;
    cfg.g_timebase = {1, 30};
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = 6000;
    cfg.g_lag_in_frames = 0;
    cfg.kf_max_dist = 9999;
    vpx_codec_ctx_t enc;
    vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, 0);
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 16);
    vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w, h, 16);
    std::vector<std::vector<uint8_t>> out;
    int64_t pts = 0;
    for (int replay = 0; replay < replays; ++replay)
        for (const codec::image_buffer_t& frame : frames) {
            rgb_to_i420(frame, *image);
            vpx_codec_encode(&enc, image, pts++, 1, 0, VPX_DL_REALTIME);
            std::vector<uint8_t>& bytes = out.emplace_back();
            vpx_codec_iter_t iter = nullptr;
            while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc, &iter))
                if (pkt->kind == VPX_CODEC_CX_FRAME_PKT)
                    bytes.insert(
                        bytes.end(), static_cast<const uint8_t*>(pkt->data.frame.buf),
                        static_cast<const uint8_t*>(pkt->data.frame.buf) + pkt->data.frame.sz);
        }
    vpx_img_free(image);
    vpx_codec_destroy(&enc);
    return out;
}

// Decoding one sequence, both codecs on this one thread, frame by frame in
// turn (which goes first alternates), three rounds with new decoders. Ours
// is timed from the packets' bytes to pixels in the write buffer with the
// frame's cache stores applied; libvpx's from its frame's bytes to the
// decoded I420 picture (no colour conversion of the harness on either
// side; the display's copy of the picture is not timed). decode_ratio is
// ours over libvpx's (goal <= 1), _max the worst round, pass1_ the first
// pass alone (content met for the first time).
void decode_vs_vp8(benchmark::State& state, const char* sequence, int64_t interval_ms,
                   int replays) {
    const frames_t* frames = corpus_or_skip(state, sequence);
    if (!frames)
        return;
    codec::select_colour_kernels();
    const auto tiles = tile_packets(*frames, interval_ms, replays);
    const auto vp8 = vp8_frames(*frames, replays);
    const size_t pass = frames->size();
    double ours_s = 0, vp8_s = 0, ours1_s = 0, vp81_s = 0, worst = 0, cache_store_s = 0;
    uint32_t decoded = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            auto viewer = std::make_unique<viewer_t>();
            vpx_codec_ctx_t dec;
            vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0);
            double round_ours = 0, round_vp8 = 0;
            for (size_t f = 0; f < tiles.size(); ++f) {
                double times[2] = {0, 0};
                for (int k = 0; k < 2; ++k) {
                    const bool ours = (k == 0) == (f % 2 == 0);
                    const auto start = clock_type::now();
                    if (ours) {
                        viewer->decode_on_one_thread(tiles[f]);
                    } else {
                        vpx_codec_decode(&dec, vp8[f].data(), uint32_t(vp8[f].size()), nullptr, 0);
                        vpx_codec_iter_t iter = nullptr;
                        benchmark::DoNotOptimize(vpx_codec_get_frame(&dec, &iter));
                    }
                    times[ours ? 0 : 1] = seconds_since(start);
                    if (ours)
                        viewer->previous.copy_from(viewer->write);
                }
                round_ours += times[0];
                round_vp8 += times[1];
                if (f < pass) {
                    ours1_s += times[0];
                    vp81_s += times[1];
                }
            }
            vpx_codec_destroy(&dec);
            cache_store_s += viewer->cache_store_s;
            ours_s += round_ours;
            vp8_s += round_vp8;
            worst = std::max(worst, round_ours / round_vp8);
            decoded += uint32_t(tiles.size());
        }
    }
    state.counters["ms_decode"] = ours_s / decoded * 1000;
    state.counters["vp8_ms_decode"] = vp8_s / decoded * 1000;
    state.counters["decode_ratio"] = ours_s / vp8_s;
    state.counters["decode_ratio_max"] = worst;
    state.counters["pass1_decode_ratio"] = ours1_s / vp81_s;
    state.counters["ms_cache_stores"] = cache_store_s / decoded * 1000;
}

struct sequence_t {
    const char* name;
    int64_t interval_ms;
    int replays;
};
constexpr sequence_t sequences[] = {{"static", 500, 1},
                                    {"text-scroll", 100, 3},
                                    {"window-drag", 100, 3},
                                    {"video-region", 33, 3},
                                    {"photo-slideshow", photo_interval_ms, 1},
                                    {"photo-crossfade", photo_interval_ms, 1},
                                    {"photo-page", photo_interval_ms, 1},
                                    {"4k-scroll", 100, 1},
                                    {"4k-video", 33, 3}};

[[maybe_unused]] const bool registered = [] {
    for (const sequence_t& s : sequences) {
        benchmark::RegisterBenchmark((std::string("corpus/tiles_420_adaptive/") + s.name).c_str(),
                                     tile_codec, s.name, s.interval_ms, s.replays, uint8_t(7),
                                     codec::subsampling_420)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("corpus/tiles_444_level9/") + s.name).c_str(),
                                     tile_codec, s.name, s.interval_ms, s.replays, uint8_t(9),
                                     codec::subsampling_444)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("corpus/vp8_baseline/") + s.name).c_str(),
                                     vp8_baseline, s.name, s.replays)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        if (s.replays > 1)  // the moving ones
            benchmark::RegisterBenchmark((std::string("corpus/decode_vs_vp8/") + s.name).c_str(),
                                         decode_vs_vp8, s.name, s.interval_ms, s.replays)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
