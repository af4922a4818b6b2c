#include "codec/screen_encoder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "tests/codec/psnr.h"
#include "tests/codec/text_frames.h"
#include "tests/codec/tile_pictures.h"
#include "tests/support/screen_loopback.h"
#include "tests/support/wait.h"

namespace codec {
namespace {

const quality_t lossless(9, subsampling_444);

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    std::atomic<int64_t> now{10'000'000};
};

uint32_t tiles_sent(const test::loopback_sink_t& sink) {
    return std::accumulate(sink.last_batch_tiles.begin(), sink.last_batch_tiles.end(), 0u);
}

double decoded_psnr(test::screen_loopback_t& loop, const image_buffer_t& source) {
    std::lock_guard lock(loop.sink.mutex);
    return test::psnr(source, loop.sink.write);
}

// Paints fresh noise into the 16 x 16 block at (x, y).
void touch(image_buffer_t& picture, int32_t x, int32_t y, uint32_t seed) {
    const image_buffer_t noise = test::noise_picture(16, 16, seed);
    picture.copy_rect_to(noise, base::rect_t{0, 0, 16, 16}, base::int_pair_t{x, y});
}

// A source that notes the stack depth of every get_image, which the frame
// step calls once per step, and then publishes the next, unchanged frame
// while `frames_left` lasts: each step finds a new frame to deal.
class stack_probe_source_t : public test::buffer_source_t {
public:
    stack_probe_source_t(const image_buffer_t& image, frame_producer_t& producer)
        : buffer_source_t(image), producer_(producer) {}
    image_buffer_t get_image() override {
        if (publishing_)  // the producer reading the frame it publishes
            return buffer_source_t::get_image();
        const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        lowest = std::min(lowest, here);
        highest = std::max(highest, here);
        ++steps;
        threads.insert(std::this_thread::get_id());
        if (frames_left > 0) {
            --frames_left;
            publishing_ = true;
            base::ref_ptr_t<image_source_t> released;
            published += producer_.update(*this, released) ? 1 : 0;
            publishing_ = false;
        }
        return buffer_source_t::get_image();
    }

    // Read by the test while the encoder is idle.
    uint32_t frames_left = 0;
    uint32_t published = 0;
    uint32_t steps = 0;
    uintptr_t lowest = UINTPTR_MAX;
    uintptr_t highest = 0;
    std::set<std::thread::id> threads;

private:
    frame_producer_t& producer_;
    bool publishing_ = false;
};

TEST(screen_encoder, worker_count_follows_the_processors) {
    EXPECT_EQ(1u, screen_encoder_t::worker_count_for(0));
    EXPECT_EQ(4u, screen_encoder_t::worker_count_for(4));
    EXPECT_EQ(8u, screen_encoder_t::worker_count_for(24));
}

TEST(screen_encoder, first_frame_is_whole_and_tiles_are_dealt_evenly) {
    test::screen_loopback_t loop(4);
    loop.start(lossless);
    image_buffer_t picture = test::noise_picture(640, 192, 1);
    loop.publish(picture);
    EXPECT_EQ(1, loop.sink.formats);
    EXPECT_EQ(30u, tiles_sent(loop.sink));
    // Ten changed tiles over four workers: 3, 3, 3, 1.
    for (int32_t t = 0; t < 10; ++t)
        touch(picture, 64 * t, 64, uint32_t(100 + t));
    loop.publish(picture);
    EXPECT_EQ((std::vector<uint32_t>{3, 3, 3, 1}), loop.sink.last_batch_tiles);
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_TRUE(test::same_pixels(picture, loop.sink.write));
}

// Frames that change nothing deal no tile; the step then runs again at
// once. Ten thousand of them in a row must run in a loop on a flat stack.
TEST(screen_encoder, a_run_of_frames_that_deal_nothing_stays_flat) {
    test::screen_loopback_t loop(2, false);
    loop.start(lossless);
    base::ref_ptr_t<stack_probe_source_t> source(
        new stack_probe_source_t(test::noise_picture(64, 64, 7), loop.producer));
    base::ref_ptr_t<image_source_t> released;
    ASSERT_TRUE(loop.producer.update(*source, released));
    loop.settle();
    ASSERT_EQ(1, loop.sink.frames);
    ASSERT_TRUE(loop.producer.update(*source, released));
    // From here on only the encoder reads the source.
    source->frames_left = 10'000;
    source->steps = 0;
    source->lowest = UINTPTR_MAX;
    source->highest = 0;
    source->threads.clear();
    loop.settle();
    EXPECT_EQ(1, loop.sink.frames);
    EXPECT_EQ(10'000u, source->published);
    EXPECT_EQ(10'001u, source->steps);
    EXPECT_EQ(1u, source->threads.size());
    EXPECT_LT(source->highest - source->lowest, 64u * 1024) << "the frame step recursed";
}

TEST(screen_encoder, a_stopped_encoder_takes_no_wake_ups_and_starts_again) {
    test::screen_loopback_t loop(2);
    loop.start(lossless);
    image_buffer_t picture = test::noise_picture(192, 128, 5);
    loop.publish(picture);
    loop.stop_encoder();
    touch(picture, 64, 64, 6);
    base::ref_ptr_t<test::buffer_source_t> source(new test::buffer_source_t(picture));
    base::ref_ptr_t<image_source_t> released;
    ASSERT_TRUE(loop.producer.update(*source, released));
    const uint64_t wakes = loop.encoder.wake_count();
    loop.desktop.event.signal();
    ::test::pause_ms(50);  // a quiet period: the detached handler takes no wake-up
    EXPECT_EQ(wakes, loop.encoder.wake_count());
    EXPECT_EQ(1, loop.sink.frames);

    // The new reader sees only later frames: the start asks for a whole
    // picture, which capture then publishes.
    const int full_frames = loop.desktop.full_frames.load();
    loop.start_encoder();
    EXPECT_EQ(full_frames + 1, loop.desktop.full_frames.load());
    loop.publish(picture);
    EXPECT_EQ(2, loop.sink.frames);
    EXPECT_EQ(6u, tiles_sent(loop.sink));  // all of them
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_TRUE(test::same_pixels(picture, loop.sink.write));
}

TEST(screen_encoder, reset_empties_both_caches_and_resends_everything) {
    test::screen_loopback_t loop(2);
    loop.start(lossless);
    image_buffer_t picture = test::noise_picture(256, 128, 3);
    loop.publish(picture);
    touch(picture, 0, 0, 9);
    loop.encoder.request_reset();
    EXPECT_GE(loop.desktop.full_frames.load(), 1);
    loop.publish(picture);
    EXPECT_EQ(1, loop.sink.cache_resets);
    EXPECT_EQ(2, loop.sink.formats);
    EXPECT_EQ(8u, tiles_sent(loop.sink));
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_TRUE(test::same_pixels(picture, loop.sink.write));
}

TEST(screen_encoder, quality_changes_send_tiles_whole) {
    test::screen_loopback_t loop(2);
    loop.start(lossless);
    image_buffer_t picture = test::noise_picture(256, 128, 3);
    loop.publish(picture);
    // Not whole: nothing now, a tile whole at its next change.
    loop.encoder.set_quality(quality_t(8, subsampling_444), false);
    touch(picture, 0, 0, 4);
    loop.publish(picture);
    EXPECT_EQ(1u, tiles_sent(loop.sink));
    // Whole: every tile at once.
    loop.encoder.set_quality(lossless, true);
    touch(picture, 64, 0, 5);
    loop.publish(picture);
    EXPECT_EQ(8u, tiles_sent(loop.sink));
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_TRUE(test::same_pixels(picture, loop.sink.write));
}

TEST(screen_encoder, deflate_level_changes_keep_the_streams_continuous) {
    test::screen_loopback_t loop(3);
    loop.start(lossless);
    image_buffer_t picture = test::noise_picture(320, 192, 6);
    for (int32_t level : {9, 1, 0, 6}) {
        loop.encoder.set_deflate_level(level);
        touch(picture, 16 * level, 80, uint32_t(level));
        loop.publish(picture);
        std::lock_guard lock(loop.sink.mutex);
        ASSERT_TRUE(test::same_pixels(picture, loop.sink.write)) << "level " << level;
    }
    EXPECT_EQ(0, loop.sink.decode_failures);
}

TEST(screen_encoder, paused_sends_nothing_sleeps_and_reports_each_change_once) {
    test::screen_loopback_t loop(1);
    loop.start(lossless);
    image_buffer_t picture = test::noise_picture(128, 64, 2);
    loop.publish(picture);
    // Pausing wakes the encoder by itself, which reports the pause.
    loop.encoder.set_paused(true);
    ASSERT_TRUE(::test::wait_until([&] {
        std::lock_guard lock(loop.sink.mutex);
        return loop.sink.pause_reports.size() == 2 && loop.encoder.is_idle();
    }));
    touch(picture, 0, 0, 3);
    loop.publish(picture);
    EXPECT_EQ(1, loop.sink.frames);
    // Nothing is left to do: a still, paused screen wakes the encoder for
    // nothing (no polling for the resume).
    const uint64_t wakes = loop.encoder.wake_count();
    ::test::pause_ms(80);  // a quiet period
    EXPECT_EQ(wakes, loop.encoder.wake_count());
    // Resuming wakes it by itself: no change event needed.
    loop.encoder.set_paused(false);
    EXPECT_TRUE(::test::wait_until([&] {
        std::lock_guard lock(loop.sink.mutex);
        return loop.sink.frames == 2;
    }));
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_EQ((std::vector<bool>{false, true, false}), loop.sink.pause_reports);
    EXPECT_TRUE(test::same_pixels(picture, loop.sink.write));
}

TEST(screen_encoder, a_missing_monitor_ends_the_step_and_capture_resumes_with_a_known_one) {
    test::screen_loopback_t loop(1);
    loop.start(lossless);
    loop.publish(test::noise_picture(128, 64, 1));
    EXPECT_EQ(1, loop.sink.frames);
    loop.encoder.select_source(base::string_t("HDMI-9"));
    ::test::pause_ms(50);  // the encoder looks for the monitor in vain meanwhile
    loop.settle();
    frame_producer_t& second = loop.desktop.add_monitor("HDMI-9", nullptr);
    image_buffer_t picture = test::noise_picture(192, 64, 2);
    // The monitor keeps publishing; the encoder asks for it again by
    // itself within 500 ms.
    std::vector<base::ref_ptr_t<test::buffer_source_t>> sources;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(::test::wait_ceiling_ms);
    for (uint32_t i = 0; loop.sink.frames < 2 && std::chrono::steady_clock::now() < until; ++i) {
        touch(picture, 0, 0, i);
        image_buffer_t copy(192, 64, pixel_format_x8r8g8b8);
        copy.copy_from(picture);
        sources.push_back(base::ref_ptr_t<test::buffer_source_t>(new test::buffer_source_t(copy)));
        base::ref_ptr_t<image_source_t> released;
        ASSERT_TRUE(second.update(*sources.back(), released));
        loop.desktop.event.signal();
        ::test::pause_ms(20);  // the monitor publishes at its own pace
    }
    loop.encoder.set_paused(true);
    loop.settle();
    EXPECT_GE(loop.sink.frames, 2);
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_EQ(192u, loop.sink.write.width());
}

TEST(screen_encoder, busy_tiles_turn_lossy_and_come_back_whole) {
    manual_clock_t clock;
    test::screen_loopback_t loop(2, false, &clock);
    loop.encoder.set_quality(quality_t(7, subsampling_420), false);
    loop.encoder.set_paused(false);
    loop.start_encoder();  // adaptive lossy on
    image_buffer_t picture = test::noise_picture(256, 128, 1);
    loop.publish(picture);
    // Tile (1, 0) changes 30 times in a second.
    for (uint32_t i = 0; i < 30; ++i) {
        touch(picture, 64, 0, 200 + i);
        loop.publish(picture);
    }
    loop.producer.rotate_rates(1000.0);
    touch(picture, 64, 0, 300);
    loop.publish(picture);
    EXPECT_TRUE(loop.encoder.tile_lossy(1, 0));
    EXPECT_FALSE(loop.encoder.tile_lossy(0, 0));
    EXPECT_EQ(1, loop.sink.vp8_tiles);
    EXPECT_EQ(1u, loop.encoder.vp8_encoders_open());
    const double first_lossy_psnr = decoded_psnr(loop, picture);
    // Quiet for a second: back to lossless, sent whole once.
    loop.producer.rotate_rates(1000.0);
    touch(picture, 192, 64, 400);
    loop.publish(picture);
    EXPECT_TRUE(loop.encoder.tile_lossy(1, 0));  // cooling down
    clock.now += 1'001'000;
    touch(picture, 192, 64, 401);
    loop.publish(picture);
    EXPECT_FALSE(loop.encoder.tile_lossy(1, 0));
    EXPECT_EQ(2u, tiles_sent(loop.sink));             // the touched tile and the refreshed one
    EXPECT_EQ(0u, loop.encoder.vp8_encoders_open());  // sent whole: its stream ended

    // Busy again: a fresh encoder starts a new stream with a key frame,
    // which the receiver's decoder of that tile takes as well as the first.
    for (uint32_t i = 0; i < 30; ++i) {
        touch(picture, 64, 0, 500 + i);
        loop.publish(picture);
    }
    loop.producer.rotate_rates(1000.0);
    touch(picture, 64, 0, 600);
    loop.publish(picture);
    EXPECT_TRUE(loop.encoder.tile_lossy(1, 0));
    EXPECT_EQ(2, loop.sink.vp8_tiles);
    EXPECT_EQ(1u, loop.encoder.vp8_encoders_open());
    EXPECT_GT(decoded_psnr(loop, picture), first_lossy_psnr - 1.0);
    EXPECT_EQ(0, loop.sink.decode_failures);
}

TEST(screen_encoder, a_scroll_turns_lossy_tiles_back_to_lossless_moves) {
    manual_clock_t clock;
    test::screen_loopback_t loop(2, true, &clock);
    loop.encoder.set_quality(quality_t(7, subsampling_420), false);
    loop.encoder.set_paused(false);
    loop.start_encoder();
    const image_buffer_t page = test::text_page(640, 480, 9);
    image_buffer_t picture = test::text_view(page, 640, 480, 0, 0);
    loop.publish(picture);
    for (uint32_t i = 0; i < 30; ++i) {
        touch(picture, 80, 80, 500 + i);
        loop.publish(picture);
    }
    loop.producer.rotate_rates(1000.0);
    touch(picture, 80, 80, 600);
    loop.publish(picture);
    ASSERT_TRUE(loop.encoder.tile_lossy(1, 1));
    const int vp8_before = loop.sink.vp8_tiles;

    // Everything moves up by 16; the bottom rows come from the page.
    image_buffer_t scrolled = test::text_view(page, 640, 480, 0, -16);
    scrolled.copy_rect_to(picture, base::rect_t{0, 16, 640, 480}, base::int_pair_t{0, 0});
    clock.now += 100'000;
    loop.publish(scrolled);
    EXPECT_FALSE(loop.encoder.tile_lossy(1, 1));
    EXPECT_EQ(vp8_before, loop.sink.vp8_tiles);
    EXPECT_GT(loop.sink.moved_tiles, 0);
    EXPECT_EQ(0, loop.sink.decode_failures);
}

TEST(screen_encoder, full_chroma_never_goes_lossy) {
    test::screen_loopback_t loop(1);
    loop.encoder.set_quality(lossless, false);
    loop.encoder.set_all_lossy(true);
    loop.encoder.set_paused(false);
    loop.start_encoder();
    image_buffer_t picture = test::noise_picture(128, 64, 1);
    for (uint32_t i = 0; i < 3; ++i) {
        touch(picture, 0, 0, i);
        loop.publish(picture);
        loop.producer.rotate_rates(1000.0);
    }
    EXPECT_EQ(0, loop.sink.vp8_tiles);
    std::lock_guard lock(loop.sink.mutex);
    EXPECT_TRUE(test::same_pixels(picture, loop.sink.write));
}

// ---- photographs on their first appearance ----

const quality_t standard(7, subsampling_420);

// A text page with a photograph on it: page coordinates, as text_page's.
image_buffer_t page_with_photo(uint32_t width, uint32_t height, const base::rect_t& photo) {
    image_buffer_t page = test::text_page(width, height, 9);
    const image_buffer_t inset =
        test::photo_picture(uint32_t(photo.x2 - photo.x1), uint32_t(photo.y2 - photo.y1), 4);
    page.copy_rect_to(inset, base::rect_t{0, 0, photo.x2 - photo.x1, photo.y2 - photo.y1},
                      base::int_pair_t{photo.x1 + test::page_margin, photo.y1 + test::page_margin});
    return page;
}

// The same frames through an encoder that never goes lossy: what the
// adaptive one must show once its lossy tiles are refined.
struct lossless_twin_t {
    explicit lossless_twin_t(bool detect_scroll, const base::clock_source_t* clock)
        : loop(2, detect_scroll, clock) {
        loop.start(standard);
    }
    test::screen_loopback_t loop;
};

// An encoder with adaptive lossy on beside a twin that never goes lossy,
// both on one manual clock.
struct lossy_pair_t {
    explicit lossy_pair_t(bool detect_scroll)
        : loop(2, detect_scroll, &clock), twin(detect_scroll, &clock) {
        loop.encoder.set_quality(standard, false);
        loop.encoder.set_paused(false);
        loop.start_encoder();
    }
    manual_clock_t clock;
    test::screen_loopback_t loop;
    lossless_twin_t twin;
};

bool same_decoded(test::screen_loopback_t& a, test::screen_loopback_t& b) {
    std::scoped_lock lock(a.sink.mutex, b.sink.mutex);
    return test::same_pixels(a.sink.write, b.sink.write);
}

TEST(screen_encoder, a_new_photograph_goes_lossy_and_turns_lossless_once_still) {
    lossy_pair_t pair(false);
    manual_clock_t& clock = pair.clock;
    test::screen_loopback_t& loop = pair.loop;
    lossless_twin_t& twin = pair.twin;
    // Photograph in tiles (0..1, 0..1), text in the others.
    const image_buffer_t page = page_with_photo(256, 128, base::rect_t{0, 0, 128, 128});
    image_buffer_t picture = test::text_view(page, 256, 128, 0, 0);
    loop.publish(picture);
    twin.loop.publish(picture);
    for (uint32_t row = 0; row < 2; ++row) {
        for (uint32_t column = 0; column < 2; ++column)
            EXPECT_TRUE(loop.encoder.tile_lossy(column, row)) << column << "," << row;
        for (uint32_t column = 2; column < 4; ++column)
            EXPECT_FALSE(loop.encoder.tile_lossy(column, row)) << column << "," << row;
    }
    EXPECT_EQ(4, loop.sink.vp8_tiles);
    EXPECT_EQ(4u, loop.encoder.vp8_encoders_open());
    EXPECT_FALSE(same_decoded(loop, twin.loop));

    // Still, but not for long enough: a change elsewhere finds it lossy.
    clock.now += 300'000;
    touch(picture, 192, 64, 1);
    loop.publish(picture);
    twin.loop.publish(picture);
    EXPECT_TRUE(loop.encoder.tile_lossy(0, 0));
    EXPECT_EQ(4, loop.sink.vp8_tiles);

    clock.now += 300'000;
    touch(picture, 192, 64, 2);
    loop.publish(picture);
    twin.loop.publish(picture);
    EXPECT_FALSE(loop.encoder.tile_lossy(0, 0));
    EXPECT_EQ(4, loop.sink.vp8_tiles);
    EXPECT_EQ(5u, tiles_sent(loop.sink));  // the four refined and the touched one
    EXPECT_EQ(0u, loop.encoder.vp8_encoders_open());
    EXPECT_TRUE(same_decoded(loop, twin.loop));
    // Covered and shown again, it is not new: the receiver's cache has it.
    image_buffer_t covered(256, 128, pixel_format_x8r8g8b8);
    covered.copy_from(picture);
    image_buffer_t grey(128, 128, pixel_format_x8r8g8b8);
    grey.fill(128, 128, 128);
    covered.copy_rect_to(grey, base::rect_t{0, 0, 128, 128}, base::int_pair_t{0, 0});
    for (const image_buffer_t* shown : {&covered, &picture}) {
        clock.now += 100'000;
        loop.publish(*shown);
        twin.loop.publish(*shown);
    }
    EXPECT_EQ(4, loop.sink.vp8_tiles);
    EXPECT_TRUE(same_decoded(loop, twin.loop));
    EXPECT_EQ(0, loop.sink.decode_failures);
}

// Nothing else changes on the screen: the encoder wakes by itself to send
// the photograph lossless once it has stood still long enough.
TEST(screen_encoder, a_photograph_on_a_still_screen_turns_lossless_by_itself) {
    lossy_pair_t pair(false);
    manual_clock_t& clock = pair.clock;
    test::screen_loopback_t& loop = pair.loop;
    lossless_twin_t& twin = pair.twin;
    const image_buffer_t page = page_with_photo(256, 128, base::rect_t{0, 0, 128, 128});
    const image_buffer_t picture = test::text_view(page, 256, 128, 0, 0);
    loop.publish(picture);
    twin.loop.publish(picture);
    ASSERT_TRUE(loop.encoder.tile_lossy(0, 0));
    ASSERT_FALSE(same_decoded(loop, twin.loop));
    // Still for longer than it must be by the time the encoder's own timer
    // wakes it; no frame follows.
    clock.now += 600'000;
    EXPECT_TRUE(test::wait_until([&] { return same_decoded(loop, twin.loop); }));
    EXPECT_EQ(4, loop.sink.vp8_tiles);
    EXPECT_EQ(0, loop.sink.decode_failures);
}

TEST(screen_encoder, settings_without_adaptive_lossy_send_photographs_lossless) {
    struct case_t {
        const char* name;
        quality_t quality;
        bool adaptive;
    };
    const case_t cases[] = {
        {"444", lossless, true},
        {"adaptive off", standard, false},
    };
    for (const case_t& c : cases) {
        manual_clock_t clock;
        test::screen_loopback_t loop(2, false, &clock);
        loop.encoder.set_quality(c.quality, false);
        loop.encoder.set_adaptive(c.adaptive);
        loop.encoder.set_paused(false);
        loop.start_encoder();
        image_buffer_t picture = test::photo_picture(256, 128, 8);
        loop.publish(picture);
        clock.now += 100'000;
        picture = test::photo_picture(256, 128, 9);  // every tile new again
        loop.publish(picture);
        EXPECT_EQ(0, loop.sink.vp8_tiles) << c.name;
        EXPECT_FALSE(loop.encoder.tile_lossy(0, 0)) << c.name;
        if (c.quality == lossless) {
            std::lock_guard lock(loop.sink.mutex);
            EXPECT_TRUE(test::same_pixels(picture, loop.sink.write)) << c.name;
        }
    }
}

TEST(screen_encoder, a_scrolled_photograph_is_sent_lossless_once_still) {
    lossy_pair_t pair(true);
    manual_clock_t& clock = pair.clock;
    test::screen_loopback_t& loop = pair.loop;
    lossless_twin_t& twin = pair.twin;
    const image_buffer_t page = page_with_photo(640, 480, base::rect_t{64, 128, 320, 320});
    const image_buffer_t first = test::text_view(page, 640, 480, 0, 0);
    loop.publish(first);
    twin.loop.publish(first);
    ASSERT_TRUE(loop.encoder.tile_lossy(2, 3));
    // Everything moves up by 16: the lossy pixels are copied on the
    // receiver into tiles that now count as lossless.
    image_buffer_t scrolled = test::text_view(page, 640, 480, 0, -16);
    clock.now += 100'000;
    loop.publish(scrolled);
    twin.loop.publish(scrolled);
    EXPECT_GT(loop.sink.moved_tiles, 0);
    EXPECT_FALSE(loop.encoder.tile_lossy(2, 3));
    EXPECT_FALSE(same_decoded(loop, twin.loop));
    // Still for long enough: every tile that took lossy pixels is resent.
    clock.now += 600'000;
    touch(scrolled, 600, 440, 3);
    loop.publish(scrolled);
    twin.loop.publish(scrolled);
    EXPECT_TRUE(same_decoded(loop, twin.loop));
    EXPECT_EQ(0, loop.sink.decode_failures);
}

// Lossy pixels that a scroll moved into lossless tiles are stored by the
// receiver under the true content's id. Covered and shown again, those
// contents are cache hits: they must not bring the lossy pixels back for
// good.
TEST(screen_encoder, content_stored_from_lossy_pixels_is_not_served_from_the_cache) {
    lossy_pair_t pair(true);
    manual_clock_t& clock = pair.clock;
    test::screen_loopback_t& loop = pair.loop;
    lossless_twin_t& twin = pair.twin;
    const auto show = [&](const image_buffer_t& shown, int64_t after_us) {
        clock.now += after_us;
        loop.publish(shown);
        twin.loop.publish(shown);
    };
    const image_buffer_t page = page_with_photo(640, 480, base::rect_t{64, 128, 320, 320});
    show(test::text_view(page, 640, 480, 0, 0), 0);
    ASSERT_TRUE(loop.encoder.tile_lossy(2, 3));
    image_buffer_t scrolled = test::text_view(page, 640, 480, 0, -16);
    show(scrolled, 100'000);
    ASSERT_GT(loop.sink.moved_tiles, 0);
    // Another window over the whole screen, closed again before the lossy
    // tiles were refined.
    image_buffer_t grey(640, 480, pixel_format_x8r8g8b8);
    grey.fill(128, 128, 128);
    show(grey, 100'000);
    show(scrolled, 100'000);
    // Still for long enough: nothing may stay lossy.
    for (uint32_t i = 0; i < 2; ++i) {
        touch(scrolled, 600, 440, 5 + i);
        show(scrolled, 600'000);
    }
    EXPECT_TRUE(same_decoded(loop, twin.loop));
    EXPECT_EQ(0, loop.sink.decode_failures);
}

// ---- lossless refinement paced ----

TEST(refine_budget, pays_out_its_rate_up_to_the_burst) {
    struct step_t {
        int64_t at_ms;
        uint32_t wanted;
        uint32_t taken;
    };
    struct case_t {
        const char* name;
        std::vector<step_t> steps;
    };
    // 100 tiles a second, 30 at once.
    const case_t cases[] = {
        {"the first call finds the burst", {{5000, 50, 30}}},
        {"less wanted leaves the rest", {{0, 10, 10}, {0, 50, 20}}},
        {"the rate refills", {{0, 30, 30}, {100, 30, 10}, {150, 30, 5}}},
        {"a long pause fills the burst only", {{0, 30, 30}, {60'000, 100, 30}}},
        {"a clock that goes back earns nothing",
         {{1000, 30, 30}, {500, 30, 0}, {1000, 30, 0}, {1100, 30, 10}}},
    };
    for (const case_t& c : cases) {
        refine_budget_t budget(100, 30);
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(c.steps[i].taken, budget.take(c.steps[i].wanted, c.steps[i].at_ms))
                << c.name << ", step " << i;
    }
}

// A screen of photographs above a line of text; every tile of the
// photographs is new, so each goes lossy on its first appearance.
constexpr uint32_t wide = 1024, photo_rows = 8;
constexpr uint32_t photo_tiles = wide / 64 * photo_rows;  // twice the burst

image_buffer_t photographs_over_text(uint32_t seed) {
    image_buffer_t picture = test::text_view(test::text_page(wide, 576, 9), wide, 576, 0, 0);
    const image_buffer_t photo = test::photo_picture(wide, 64 * photo_rows, seed);
    picture.copy_rect_to(photo, base::rect_t{0, 0, int32_t(wide), int32_t(64 * photo_rows)},
                         base::int_pair_t{0, 0});
    return picture;
}

uint32_t lossy_tiles(const screen_encoder_t& encoder) {
    uint32_t n = 0;
    for (uint32_t r = 0; r < 9; ++r)
        for (uint32_t c = 0; c < wide / 64; ++c)
            n += encoder.tile_lossy(c, r) ? 1 : 0;
    return n;
}

// Of the photographs' bottom row but its first tile, the last in line.
double last_row_psnr(test::screen_loopback_t& loop, const image_buffer_t& picture) {
    const base::rect_t row{64, 64 * int32_t(photo_rows - 1), int32_t(wide),
                           64 * int32_t(photo_rows)};
    image_buffer_t shown(wide - 64, 64, pixel_format_x8r8g8b8);
    image_buffer_t wanted(wide - 64, 64, pixel_format_x8r8g8b8);
    wanted.copy_rect_to(picture, row, base::int_pair_t{0, 0});
    std::lock_guard lock(loop.sink.mutex);
    shown.copy_rect_to(loop.sink.write, row, base::int_pair_t{0, 0});
    return test::psnr(shown, wanted);
}

// Turning a whole screen lossless at once sends it all in one frame;
// paced, a frame carries at most the burst, then the rate, and the tiles
// still longest go first. Those that must wait are sharpened once as VP8
// meanwhile. In the end nothing is lossy.
TEST(screen_encoder, photographs_due_together_turn_lossless_paced_oldest_first) {
    ASSERT_GT(photo_tiles, screen_encoder_t::refine_burst_tiles);
    lossy_pair_t pair(false);
    manual_clock_t& clock = pair.clock;
    test::screen_loopback_t& loop = pair.loop;
    lossless_twin_t& twin = pair.twin;
    image_buffer_t picture = photographs_over_text(3);
    loop.publish(picture);
    twin.loop.publish(picture);
    ASSERT_EQ(photo_tiles, lossy_tiles(loop.encoder));
    // The left column becomes still last: a new photograph there.
    const image_buffer_t other = test::photo_picture(64, 64 * photo_rows, 11);
    clock.now += 100'000;
    picture.copy_rect_to(other, base::rect_t{0, 0, 64, int32_t(64 * photo_rows)},
                         base::int_pair_t{0, 0});
    loop.publish(picture);
    twin.loop.publish(picture);
    ASSERT_EQ(photo_tiles, lossy_tiles(loop.encoder));

    const uint32_t per_tick = uint32_t(screen_encoder_t::refine_tiles_per_second *
                                       screen_encoder_t::refine_tick_ms / 1000);
    uint32_t refined_steps = 0, sharpened = 0;
    const double psnr_lossy = last_row_psnr(loop, picture);
    for (uint32_t step = 0; step < 40 && lossy_tiles(loop.encoder) > 0; ++step) {
        // Counted before the clock moves: the encoder's own timer may run a
        // frame step at the new time before the published frame arrives.
        const uint32_t lossy_before = lossy_tiles(loop.encoder);
        const int vp8_before = loop.sink.vp8_tiles;
        // One touched text tile a frame besides the refined ones.
        clock.now += screen_encoder_t::refine_tick_ms * 1000;
        touch(picture, int32_t(wide) - 32, 64 * photo_rows + 16, 20 + step);
        loop.publish(picture);
        twin.loop.publish(picture);
        const uint32_t refined = lossy_before - lossy_tiles(loop.encoder);
        const auto sharpened_now = uint32_t(loop.sink.vp8_tiles - vp8_before);
        sharpened += sharpened_now;
        if (refined == 0)
            continue;
        ++refined_steps;
        if (refined_steps == 1) {
            EXPECT_GT(last_row_psnr(loop, picture), psnr_lossy + 1.0);
        }
        EXPECT_LE(tiles_sent(loop.sink), refined + sharpened_now + 1) << "step " << step;
        EXPECT_LE(refined, refined_steps == 1 ? screen_encoder_t::refine_burst_tiles : per_tick)
            << "step " << step;
        // The newer column waits while any older tile does.
        uint32_t newer_lossy = 0;
        for (uint32_t r = 0; r < photo_rows; ++r)
            newer_lossy += loop.encoder.tile_lossy(0, r) ? 1 : 0;
        if (lossy_tiles(loop.encoder) > newer_lossy) {
            EXPECT_EQ(photo_rows, newer_lossy) << "step " << step;
        }
    }
    EXPECT_EQ(0u, lossy_tiles(loop.encoder));
    EXPECT_GT(refined_steps, 2u);
    EXPECT_GT(sharpened, 0u);
    EXPECT_LE(sharpened, photo_tiles - screen_encoder_t::refine_burst_tiles);
    EXPECT_TRUE(same_decoded(loop, twin.loop));
    EXPECT_EQ(0, loop.sink.decode_failures);
}

// With nothing else changing, the encoder's timer keeps waking it until
// the tiles left over from the burst are sent too.
TEST(screen_encoder, photographs_on_a_still_screen_turn_lossless_beyond_the_burst) {
    lossy_pair_t pair(false);
    manual_clock_t& clock = pair.clock;
    test::screen_loopback_t& loop = pair.loop;
    lossless_twin_t& twin = pair.twin;
    const image_buffer_t picture = photographs_over_text(5);
    loop.publish(picture);
    twin.loop.publish(picture);
    ASSERT_EQ(photo_tiles, lossy_tiles(loop.encoder));
    // Time runs on while the test waits; no frame follows.
    EXPECT_TRUE(test::wait_until([&] {
        clock.now += 50'000;
        return same_decoded(loop, twin.loop);
    }));
    EXPECT_EQ(0u, lossy_tiles(loop.encoder));
    EXPECT_EQ(0, loop.sink.decode_failures);
}

}  // namespace
}  // namespace codec
