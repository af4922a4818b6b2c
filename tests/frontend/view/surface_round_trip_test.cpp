// The viewer's owner rhythm end to end: encoder -> packet bytes -> frame
// decoder writing into the OpenGL surface's view-port buffers -> dirty
// blocks -> commit -> update, checked against the texture model of the
// recording GL context after every frame.
#include <mutex>

#include <gtest/gtest.h>

#include "base/threads/thread_pool.h"
#include "frontend/view/gl_surface.h"
#include "tests/codec/text_frames.h"
#include "tests/codec/tile_pictures.h"
#include "tests/frontend/view/view_fakes.h"
#include "tests/support/screen_loopback.h"

namespace codec {
namespace {

// Decodes every finished frame into view port 0 of `surface`, as the
// remote screen of a session window does.
class surface_sink_t : public screen_sink_t {
public:
    explicit surface_sink_t(gl_surface_t& surface) : surface_(surface) {}

    void send_format(const image_info_t& format, const base::string_t&) override {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(decoder.resize(format.width, format.height));
        EXPECT_TRUE(surface_.set_view_port(
            0, base::size_t::make(int32_t(format.width), int32_t(format.height))));
        for (uint32_t slot = 0; slot < 2; ++slot) {
            surface_lock_t buffer(surface_, slot, 0);
            buffer.buffer().fill(0, 0, 0);
        }
    }
    void send_batch(const tile_batch_t& batch, uint32_t batches, const base::string_t&) override {
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        sess_pkt_0b_t(0, uint8_t(batches), 0, batch).serialise(writer);
        std::lock_guard lock(mutex);
        packets.emplace_back(out.read_pointer(), out.read_pointer() + out.readable());
    }
    void frame_done() override {
        std::lock_guard lock(mutex);
        std::vector<std::unique_ptr<tile_batch_t>> alive;
        for (const test::bytes_t& p : packets) {
            base::prot::data_reader_be_t reader(p.data(), uint32_t(p.size()));
            sess_pkt_0b_t packet;
            packet.deserialise(reader);
            std::unique_ptr<tile_batch_t> batch = packet.take_batch();
            ASSERT_TRUE(batch);
            surface_lock_t write(surface_, 1, 0);
            surface_lock_t previous(surface_, 0, 0);
            ASSERT_EQ(result_success, decoder.decode(*batch, write.buffer(), previous.buffer()));
            alive.push_back(std::move(batch));
        }
        packets.clear();
        expected_blocks.clear();
        for (const auto& batch : alive) {
            for (uint32_t i = 0; i < batch->tile_count; ++i) {
                const tile_planes_t& tile = batch->tiles[i];
                const uint16_t touched = tile.moved | tile.changed;
                for (uint32_t b = 0; b < 16; ++b) {
                    if (!(touched & (1u << b)))
                        continue;
                    const uint32_t c = 4u * tile.column + b % 4, r = 4u * tile.row + b / 4;
                    surface_.mark_dirty(0, c, r);
                    expected_blocks.push_back(
                        base::rect_t::make(16 * c, 16 * r, 16 * c + 16, 16 * r + 16));
                }
            }
        }
        (void)surface_.commit(0);
        decoder.apply_cache_updates();
        (void)surface_.update_view_port(0);
        ++frames;
    }
    void cache_reset() override {}
    void paused_changed(bool) override {}

    std::mutex mutex;
    std::vector<test::bytes_t> packets;
    frame_decoder_t decoder;
    std::vector<base::rect_t> expected_blocks;  // of the last frame
    int frames = 0;

private:
    gl_surface_t& surface_;
};

// Whether texture `t` holds `frame` (x8r8g8b8) channel by channel.
::testing::AssertionResult texture_equals(const test::recording_gl_t::texture_t& t,
                                          const image_buffer_t& frame) {
    for (uint32_t y = 0; y < frame.height(); ++y) {
        for (uint32_t x = 0; x < frame.width(); ++x) {
            const uint8_t* p = frame.row(y) + x * 4;
            const uint8_t* q = &t.rgba[(size_t(y) * t.width + x) * 4];
            if (q[0] != p[2] || q[1] != p[1] || q[2] != p[0])
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Which pixels the uploaded rectangles cover, as a set of 16 x 16 blocks.
std::vector<bool> block_cover(const std::vector<base::rect_t>& rects, uint32_t columns,
                              uint32_t rows) {
    std::vector<bool> cover(columns * rows);
    for (const base::rect_t& r : rects)
        for (int32_t y = r.y1; y < r.y2; y += 16)
            for (int32_t x = r.x1; x < r.x2; x += 16)
                cover[(y / 16) * columns + x / 16] = true;
    return cover;
}

// The buffers take the GL context's format: X8B8G8R8 for GL 2.1 and GLES 2,
// X8R8G8B8 for the fixed-function pipeline; the source is X8R8G8B8.
void round_trip(uint32_t gl_format) {
    const quality_t lossless(9, subsampling_444);
    const uint32_t w = 1000, h = 600;
    test::manual_clock_t clock;
    test::test_renderer_t renderer(base::rect_t::make(0, 0, 1280, 720));
    renderer.gl.format = gl_format;
    gl_surface_t surface(nullptr, nullptr, &renderer, view_mode_actual, &clock);
    ASSERT_TRUE(surface.set_view_port_count(1));

    scroll_detector_t detector(nullptr, 1);
    test::fake_desktop_t desktop;
    frame_producer_t& producer = desktop.add_monitor("", &detector);
    surface_sink_t sink(surface);
    base::thread_pool_t pool(3);
    pool.start();
    screen_encoder_t encoder(pool, desktop, sink, 3);
    // Stopped on every exit, assertions included (start and stop belong to
    // the pool's control thread).
    struct encoder_run_t {
        base::thread_pool_t& pool;
        screen_encoder_t& encoder;
        ~encoder_run_t() {
            encoder.stop_async();
            pool.sync();
            pool.stop();
        }
    } run{pool, encoder};
    encoder.set_quality(lossless, false);
    encoder.set_adaptive(false);
    encoder.set_paused(false);
    encoder.start_async();
    pool.sync();

    const image_buffer_t page = test::text_page(w, h * 2, 5);
    const image_buffer_t window = test::noise_picture(200, 120, 9);
    std::vector<image_buffer_t> frames;
    frames.push_back(test::text_view(page, w, h, 0, 0));
    frames.push_back(test::text_view(page, w, h, 0, -32));
    frames.push_back(test::text_view(page, w, h, 0, -50));
    for (int32_t i = 0; i < 3; ++i) {
        image_buffer_t f = test::text_view(page, w, h, 0, -50);
        f.copy_rect_to(window, base::rect_t::make(0, 0, 200, 120),
                       base::int_pair_t{100 + 48 * i, 60 + 16 * i});
        frames.push_back(f);
    }
    frames.push_back(frames.back());

    std::vector<base::ref_ptr_t<test::buffer_source_t>> sources;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const size_t uploads_before = renderer.gl.count("upload_rects");
        const int frames_before = sink.frames;
        image_buffer_t copy(w, h, pixel_format_x8r8g8b8);
        copy.copy_from(frames[i]);
        sources.push_back(base::ref_ptr_t<test::buffer_source_t>(new test::buffer_source_t(copy)));
        base::ref_ptr_t<image_source_t> released;
        ASSERT_TRUE(producer.update(*sources.back(), released));
        encoder.wake();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!encoder.is_idle() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(encoder.is_idle());

        std::lock_guard lock(sink.mutex);
        if (sink.frames == frames_before) {
            EXPECT_EQ(i, frames.size() - 1);  // the repeated frame sends nothing
            continue;
        }
        const uint32_t texture = surface.view_port(0)->back_texture();
        ASSERT_TRUE(texture_equals(renderer.gl.textures.at(texture), frames[i]));
        const std::vector<test::gl_call_t> uploads = renderer.gl.of("upload_rects");
        ASSERT_EQ(uploads.size(), uploads_before + 1);
        if (i == 0)
            continue;  // the first update uploads the whole picture
        const uint32_t columns = (w + 15) / 16, rows = (h + 15) / 16;
        EXPECT_EQ(block_cover(uploads.back().rects, columns, rows),
                  block_cover(sink.expected_blocks, columns, rows));
    }
    EXPECT_EQ(sink.frames, int(frames.size()) - 1);
    EXPECT_EQ(surface.pixel_format(), gl_format);
}

TEST(gl_surface_t, decoded_frames_reach_the_texture_exactly) {
    for (uint32_t format : {pixel_format_x8b8g8r8, pixel_format_x8r8g8b8}) {
        SCOPED_TRACE(pixel_format_name(format));
        round_trip(format);
    }
}

}  // namespace
}  // namespace codec
