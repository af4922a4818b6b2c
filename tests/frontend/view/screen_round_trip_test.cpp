// The screen codec end to end: encoder -> packet bytes -> decoder.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/support/corpus.h"
#include "codec/tile_planes.h"
#include "tests/codec/text_frames.h"
#include "tests/codec/tile_pictures.h"
#include "tests/support/screen_loopback.h"

namespace codec {
namespace {

const quality_t lossless(9, subsampling_444);

// A desktop-like picture: flat background, a textured window at (x, y).
image_buffer_t desktop_with_window(uint32_t w, uint32_t h, int32_t x, int32_t y,
                                   const image_buffer_t& window) {
    image_buffer_t frame(w, h, pixel_format_x8r8g8b8);
    frame.fill(0.1f, 0.3f, 0.5f);
    frame.copy_rect_to(window,
                       base::rect_t{0, 0, int32_t(window.width()), int32_t(window.height())},
                       base::int_pair_t{x, y});
    return frame;
}

TEST(screen_round_trip, lossless_pictures_arrive_exactly) {
    struct case_t {
        const char* name;
        uint32_t workers;
    } cases[] = {{"one worker", 1}, {"three workers", 3}, {"eight workers", 8}};
    const image_buffer_t page = test::text_page(1366, 770, 11);
    const image_buffer_t window = test::noise_picture(300, 200, 4);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::screen_loopback_t loop(c.workers);
        loop.start(lossless);
        // Static, then scrolled by 16 and 34 pixels per frame, then a
        // window dragged by (40, 10) per frame.
        std::vector<image_buffer_t> frames;
        frames.push_back(test::text_view(page, 1366, 770, 0, 0));
        frames.push_back(test::text_view(page, 1366, 770, 0, 0));
        for (int32_t i = 1; i <= 4; ++i)
            frames.push_back(test::text_view(page, 1366, 770, 0, -16 * i));
        for (int32_t i = 1; i <= 4; ++i)
            frames.push_back(test::text_view(page, 1366, 770, 0, -64 - 34 * i));
        for (int32_t i = 0; i < 5; ++i)
            frames.push_back(desktop_with_window(1366, 770, 100 + 40 * i, 50 + 10 * i, window));
        for (size_t i = 0; i < frames.size(); ++i) {
            loop.publish(frames[i]);
            std::lock_guard lock(loop.sink.mutex);
            ASSERT_TRUE(test::same_pixels(frames[i], loop.sink.write)) << "frame " << i;
        }
        EXPECT_EQ(1, loop.sink.formats);
        EXPECT_EQ(0, loop.sink.decode_failures);
    }
}

// Real desktop frames (the benchmark corpus, when its folder is there):
// a scrolled man page and a dragged window arrive exactly.
TEST(screen_round_trip, corpus_sequences_arrive_exactly) {
    for (const char* sequence : {"text-scroll", "window-drag"}) {
        SCOPED_TRACE(sequence);
        std::string error;
        const std::vector<image_buffer_t>& frames = bench::load_sequence(sequence, error);
        if (frames.empty())
            GTEST_SKIP() << error;
        test::screen_loopback_t loop(4);
        loop.start(lossless);
        // Enough frames for moves and cache hits; all of them take long
        // under the sanitizers.
        for (size_t i = 0; i < std::min<size_t>(frames.size(), 8); ++i) {
            loop.publish(frames[i]);
            std::lock_guard lock(loop.sink.mutex);
            ASSERT_TRUE(test::same_pixels(frames[i], loop.sink.write)) << "frame " << i;
        }
        EXPECT_EQ(0, loop.sink.decode_failures);
        if (std::string(sequence) == "text-scroll") {
            EXPECT_GT(loop.sink.moved_tiles, 0);
        }
    }
}

// A monitor's size changes while a frame of the old size is still on its
// way: the new format overtakes it, and the viewer drops it when it comes
// (decoded at the new size it would break the fresh streams). What it
// would have stored must not be referred to at the new size, where the
// picture keeps the contents of the old one.
TEST(screen_round_trip, a_size_change_overtaking_a_frame_on_its_way_loses_no_tile) {
    struct case_t {
        const char* name;
        uint32_t old_width, old_height, new_width, new_height;
    } cases[] = {{"smaller", 256, 192, 192, 128}, {"larger", 192, 128, 320, 192}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::screen_loopback_t loop(2, false);
        loop.start(lossless);
        loop.publish(test::noise_picture(c.old_width, c.old_height, 20));
        const image_buffer_t before = test::noise_picture(c.old_width, c.old_height, 21);
        {
            std::lock_guard lock(loop.sink.mutex);
            loop.sink.hold_frames = true;
        }
        loop.publish(before);
        // The same contents where both sizes overlap, fresh ones elsewhere.
        image_buffer_t after = test::noise_picture(c.new_width, c.new_height, 22);
        const int32_t w = int32_t(std::min(c.old_width, c.new_width));
        const int32_t h = int32_t(std::min(c.old_height, c.new_height));
        after.copy_rect_to(before, base::rect_t{0, 0, w, h}, base::int_pair_t{0, 0});
        loop.publish(after);
        {
            std::lock_guard lock(loop.sink.mutex);
            ASSERT_EQ(2, loop.sink.formats);
            EXPECT_EQ(3, loop.sink.frames);
            EXPECT_TRUE(test::same_pixels(after, loop.sink.write));
        }
        // A frame later builds on what the viewer holds.
        image_buffer_t changed(after.width(), after.height(), after.format());
        changed.copy_from(after);
        const image_buffer_t block = test::noise_picture(16, 16, 23);
        changed.copy_rect_to(block, base::rect_t{0, 0, 16, 16}, base::int_pair_t{16, 16});
        loop.publish(changed);
        std::lock_guard lock(loop.sink.mutex);
        EXPECT_TRUE(test::same_pixels(changed, loop.sink.write));
        EXPECT_GT(loop.sink.stale_batches, 0);
        EXPECT_EQ(0, loop.sink.decode_failures);
    }
}

TEST(screen_round_trip, scrolled_text_is_sent_as_moves) {
    const image_buffer_t page = test::text_page(640, 480, 5);
    test::screen_loopback_t loop(2);
    loop.start(lossless);
    loop.publish(test::text_view(page, 640, 480, 0, 0));
    const size_t first = loop.sink.last_frame_bytes;
    loop.publish(test::text_view(page, 640, 480, 0, -16));
    loop.publish(test::text_view(page, 640, 480, 0, -32));
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_TRUE(test::same_pixels(test::text_view(page, 640, 480, 0, -32), loop.sink.write));
    // Only the newly exposed rows travel.
    EXPECT_LT(loop.sink.last_frame_bytes * 4, first);
}

TEST(screen_round_trip, subsampled_pictures_carry_only_the_transform_error) {
    const image_buffer_t window = test::noise_picture(200, 150, 8);
    const quality_t standard(7, subsampling_420);
    test::screen_loopback_t loop(3, false);
    loop.start(standard);
    for (int32_t i = 0; i < 4; ++i) {
        const image_buffer_t frame = desktop_with_window(700, 300, 30 + 70 * i, 20 + 9 * i, window);
        loop.publish(frame);
        // The reference: each tile through the forward and inverse
        // transform on its own.
        image_buffer_t expect(700, 300, pixel_format_x8r8g8b8);
        for (uint16_t r = 0; r < 5; ++r)
            for (uint16_t c = 0; c < 11; ++c) {
                tile_planes_t tile(c, r);
                tile.allocate_planes(standard);
                tile.from_rgb(standard, frame);
                tile.changed = all_blocks;
                tile.to_rgb(expect);
            }
        std::lock_guard lock(loop.sink.mutex);
        ASSERT_TRUE(test::same_pixels(expect, loop.sink.write)) << "frame " << i;
    }
}

// Random rectangles, text-like blocks, scrolled regions and repeated older
// contents (cache hits and id reuse), all decoded exactly.
TEST(screen_round_trip, random_runs_decode_exactly) {
    struct case_t {
        uint32_t seed, width, height, frames, workers;
    } cases[] = {{1, 640, 480, 120, 1}, {2, 640, 480, 120, 3}, {3, 1366, 770, 40, 8}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        std::mt19937 rng(c.seed);
        test::screen_loopback_t loop(c.workers);
        loop.start(lossless);
        image_buffer_t frame(c.width, c.height, pixel_format_x8r8g8b8);
        frame.fill(1, 1, 1);
        std::vector<image_buffer_t> history;
        for (uint32_t f = 0; f < c.frames; ++f) {
            const uint32_t kind = rng() % 4;
            const int32_t x = int32_t(rng() % c.width), y = int32_t(rng() % c.height);
            const int32_t w = 1 + int32_t(rng() % 300), h = 1 + int32_t(rng() % 200);
            if (kind == 0) {
                frame.fill_rect(float(rng() % 256) / 255, float(rng() % 256) / 255, 0.5f,
                                base::rect_t{x, y, x + w, y + h});
            } else if (kind == 1) {
                const image_buffer_t noise = test::noise_picture(uint32_t(w), uint32_t(h), rng());
                frame.copy_rect_to(noise, base::rect_t{0, 0, w, h}, base::int_pair_t{x, y});
            } else if (kind == 2) {
                image_buffer_t before(c.width, c.height, pixel_format_x8r8g8b8);
                before.copy_from(frame);
                const int32_t dy = int32_t(rng() % 64) - 32;
                frame.copy_rect_to(before, base::rect_t{0, 0, int32_t(c.width), int32_t(c.height)},
                                   base::int_pair_t{0, dy});
            } else if (!history.empty()) {
                frame.copy_from(history[rng() % history.size()]);
            }
            if (f % 10 == 0) {
                history.emplace_back(c.width, c.height, pixel_format_x8r8g8b8);
                history.back().copy_from(frame);
            }
            loop.publish(frame);
            std::lock_guard lock(loop.sink.mutex);
            ASSERT_TRUE(test::same_pixels(frame, loop.sink.write)) << "frame " << f;
        }
        EXPECT_EQ(0, loop.sink.decode_failures);
    }
}

}  // namespace
}  // namespace codec
