// The viewers' screen probe keeps only the blocks each frame touched in
// step between its two pictures and shows the decoder's own buffer: the
// pictures it shows must still be exactly the frames encoded, and a frame
// cut short must leave the last complete picture shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "codec/image_buffer.h"
#include "codec/quality.h"
#include "prot/screen_packets.h"
#include "tests/codec/text_frames.h"
#include "tests/codec/tile_pictures.h"
#include "tests/session/support/screen_probe.h"
#include "tests/support/screen_loopback.h"

namespace session {
namespace {

constexpr uint32_t width = 512;
constexpr uint32_t height = 256;

// The loopback's sink, keeping each frame's packets as bytes before its
// own decoder takes them.
class recording_sink_t final : public ::test::loopback_sink_t {
public:
    void frame_done() override {
        {
            std::lock_guard lock(mutex);
            frames.push_back(packets);
        }
        loopback_sink_t::frame_done();
    }
    std::vector<std::vector<::test::bytes_t>> frames;
};

// An encoder of four batches a frame into the recording sink.
struct encoder_loop_t {
    encoder_loop_t()
        : pool(4),
          detector(nullptr, 1),
          producer(desktop.add_monitor("", &detector)),
          encoder(pool, desktop, sink, 4) {
        pool.start();
        encoder.set_quality(codec::quality_t(9, codec::subsampling_444), false);
        encoder.set_adaptive(false);
        encoder.set_paused(false);
        encoder.start_async();
        pool.sync();
    }
    ~encoder_loop_t() {
        encoder.stop_async();
        pool.sync();
        pool.stop();
    }
    // The packets of the frame that shows `image`.
    std::vector<::test::bytes_t> encode(const codec::image_buffer_t& image) {
        codec::image_buffer_t copy(image.width(), image.height(), image.format());
        copy.copy_from(image);
        sources.push_back(
            base::ref_ptr_t<::test::buffer_source_t>(new ::test::buffer_source_t(copy)));
        base::ref_ptr_t<codec::image_source_t> released;
        EXPECT_TRUE(producer.update(*sources.back(), released));
        const size_t before = frames();
        const uint64_t wakes = encoder.wake_count();
        desktop.event.signal();
        EXPECT_TRUE(::test::wait_until([&] {
            const uint64_t now = encoder.wake_count();
            return now != wakes && encoder.is_idle() && encoder.wake_count() == now;
        }));
        std::lock_guard lock(sink.mutex);
        return sink.frames.size() > before ? sink.frames.back() : std::vector<::test::bytes_t>();
    }
    size_t frames() {
        std::lock_guard lock(sink.mutex);
        return sink.frames.size();
    }

    base::thread_pool_t pool;
    codec::scroll_detector_t detector;
    ::test::fake_desktop_t desktop;
    codec::frame_producer_t& producer;
    recording_sink_t sink;
    codec::screen_encoder_t encoder;
    std::vector<base::ref_ptr_t<::test::buffer_source_t>> sources;
};

// Text-like pixels changed all over by `seed`; `shift` rows down.
codec::image_buffer_t picture(uint32_t shift, uint32_t seed) {
    codec::image_buffer_t image(width, height, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t row = (y + height - shift) % height;
        uint32_t* out = reinterpret_cast<uint32_t*>(image.row(y));
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = (row * 2654435761u) ^ (x / 3 * 40503u) ^ (seed * 97u);
            out[x] = (v & 7) < 3 ? 0x00202020u : 0x00f0f0f0u ^ (v & 0x3f3f3fu);
        }
    }
    return image;
}

void take_all(::test::screen_probe_t& probe, const std::vector<::test::bytes_t>& packets) {
    for (const ::test::bytes_t& p : packets)
        ASSERT_TRUE(probe.take(p.data(), p.size())) << "packet type " << int(p[0]);
}

::test::bytes_t restart_ack() {
    base::prot::byte_buffer_t out;
    base::prot::data_writer_be_t writer(out);
    writer.write_u8(prot::sess_stream_ack_pkt_t::type_code);
    prot::sess_stream_ack_pkt_t(0, 0, prot::sess_stream_ack_pkt_t::flag_restart).serialise(writer);
    return ::test::bytes_t(out.read_pointer(), out.read_pointer() + out.readable());
}

TEST(screen_probe, every_complete_frame_shows_exactly_the_frame_encoded) {
    encoder_loop_t loop;
    ::test::screen_probe_t probe;
    // A page of text, the same again, scrolled three times (the encoder
    // sends moved blocks), then a picture changed all over.
    const codec::image_buffer_t page = ::test::text_page(width, height, 3);
    const std::vector<codec::image_buffer_t> frames = {
        ::test::text_view(page, width, height, 0, 0),
        ::test::text_view(page, width, height, 0, 0),
        ::test::text_view(page, width, height, 0, -16),
        ::test::text_view(page, width, height, 0, -32),
        ::test::text_view(page, width, height, 0, -66),
        picture(0, 9)};
    uint32_t shown = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        take_all(probe, loop.encode(frames[i]));
        if (probe.frames() == shown)
            continue;  // nothing changed: no frame went out
        shown = probe.frames();
        EXPECT_TRUE(::test::same_pixels(frames[i], probe.picture()));
        EXPECT_EQ(probe.picture_hash(), frames[i].hash());
    }
    EXPECT_GE(shown, 5u);
    EXPECT_EQ(probe.decode_failures(), 0u);
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_GT(loop.sink.moved_tiles, 0) << "the scrolls should move blocks";
}

TEST(screen_probe, a_frame_cut_short_leaves_the_last_complete_picture_shown) {
    encoder_loop_t loop;
    ::test::screen_probe_t probe;
    const codec::image_buffer_t first = picture(0, 1);
    take_all(probe, loop.encode(first));
    ASSERT_EQ(probe.frames(), 1u);
    const std::vector<::test::bytes_t> next = loop.encode(picture(0, 5));
    ASSERT_GE(next.size(), 2u) << "the changed frame should come in several batches";
    // The frame's first batch, then the sender restarts the stream.
    ASSERT_TRUE(probe.take(next[0].data(), next[0].size()));
    const ::test::bytes_t ack = restart_ack();
    ASSERT_TRUE(probe.take(ack.data(), ack.size()));
    EXPECT_EQ(probe.incomplete_frames(), 1u);
    EXPECT_EQ(probe.frames(), 1u);
    EXPECT_TRUE(::test::same_pixels(first, probe.picture()));
    EXPECT_EQ(probe.picture_hash(), first.hash());
}

}  // namespace
}  // namespace session
