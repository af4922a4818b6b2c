#include "codec/scroll.h"

#include <cstdint>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "codec/block_hash.h"
#include "codec/block_mask.h"
#include "codec/image_buffer.h"
#include "tests/codec/image_source_fake.h"
#include "tests/codec/text_frames.h"

namespace codec {
namespace {

// 29 block rows: the middle changed block of a full-width change then lies
// mid-picture, where a reference area fits.
constexpr uint32_t frame_w = 640, frame_h = 464;
image_buffer_t text_page(uint32_t seed) { return test::text_page(frame_w, frame_h, seed); }

image_buffer_t view(const image_buffer_t& page, int32_t dx, int32_t dy) {
    return test::text_view(page, frame_w, frame_h, dx, dy);
}

block_mask_t changes_between(const image_buffer_t& a, const image_buffer_t& b) {
    block_hash_grid_t ga, gb;
    ga.compute_all(a);
    gb.compute_all(b);
    block_mask_t mask(a.width(), a.height());
    (void)mask.compare_hashes(ga, gb);
    return mask;
}

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    int64_t now = 1000000;
};

TEST(scroll_detector_t, finds_the_shift_between_two_frames) {
    struct case_t {
        const char* name;
        int32_t dx, dy;
        bool found;
    };
    const case_t cases[] = {
        {"up 64", 0, -64, true},    {"up 100", 0, -100, true},
        {"up 128", 0, -128, true},  {"down 17", 0, 17, true},
        {"down 100", 0, 100, true}, {"window dragged", -40, -10, true},
        {"up 129", 0, -129, true},  {"up 200", 0, -200, true},
        {"down 194", 0, 194, true}, {"up 200 and across 40 is too far", 40, -200, false},
    };
    const image_buffer_t page = text_page(11);
    const image_buffer_t before = view(page, 0, 0);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::buffer_source_t previous(before);
        const image_buffer_t after = view(page, c.dx, c.dy);
        scroll_detector_t detector(nullptr, 5);
        const base::int_pair_t offset =
            detector.detect(previous, after, changes_between(before, after));
        EXPECT_EQ(offset, (c.found ? base::int_pair_t{c.dx, c.dy} : base::int_pair_t{}));
        EXPECT_EQ(previous.gets.load(), previous.releases.load());
    }
}

TEST(scroll_detector_t, ambiguous_or_unusable_changes_give_no_offset) {
    struct case_t {
        const char* name;
        image_buffer_t before, after;
        bool reference_taken;  // a reference area could be prepared
    };
    image_buffer_t white(frame_w, frame_h, pixel_format_x8r8g8b8);
    white.fill(1, 1, 1);
    image_buffer_t grey(frame_w, frame_h, pixel_format_x8r8g8b8);
    grey.fill(0.5f, 0.5f, 0.5f);
    // A pattern repeating every 16 pixels (so also every 64): every window
    // holds several matches.
    image_buffer_t stripes(frame_w, frame_h, pixel_format_x8r8g8b8),
        stripes_moved(frame_w, frame_h, pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < frame_h; ++y)
        for (uint32_t x = 0; x < frame_w; ++x) {
            const uint32_t v = (x * 7 + y * 13) % 16 * 16, w = (x * 7 + (y + 3) * 13) % 16 * 16;
            std::memcpy(stripes.row(y) + x * 4, &v, 4);
            std::memcpy(stripes_moved.row(y) + x * 4, &w, 4);
        }
    // Changes only within 32 pixels of the border.
    const image_buffer_t page = text_page(12);
    image_buffer_t border = view(page, 0, 0);
    image_buffer_t border_changed(frame_w, frame_h, pixel_format_x8r8g8b8);
    border_changed.copy_from(border);
    border_changed.fill_rect(0, 0, 0, base::rect_t::make(0, 0, frame_w, 16));
    border_changed.fill_rect(0, 0, 0, base::rect_t::make(0, frame_h - 16, frame_w, frame_h));
    const case_t cases[] = {
        {"uniform colour", white, grey, true},
        {"repeated pattern", stripes, stripes_moved, true},
        {"changes only at the border", border, border_changed, false},
        {"nothing changed", border, border, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::buffer_source_t previous(c.before);
        scroll_detector_t detector(nullptr, 9);
        EXPECT_EQ(detector.detect(previous, c.after, changes_between(c.before, c.after)),
                  base::int_pair_t{});
        EXPECT_FALSE(detector.active());
        if (!c.reference_taken) {
            EXPECT_EQ(detector.stats().x, 0);  // the matcher was not touched
            EXPECT_EQ(detector.stats().y, 0);
        }
    }
}

// Noise in which the 64 x 64 area around block (20, 14) also appears 96
// pixels lower: a search from that block finds the copy and reads a
// scroll of (0, 96) into a change of the block alone.
TEST(scroll_detector_t, a_change_within_one_block_is_never_a_scroll) {
    image_buffer_t before(frame_w, frame_h, pixel_format_x8r8g8b8);
    std::mt19937 noise(21);
    for (uint32_t y = 0; y < frame_h; ++y)
        for (uint32_t x = 0; x < frame_w; ++x) {
            const uint32_t v = noise() & 0xffffffu;
            std::memcpy(before.row(y) + x * 4, &v, 4);
        }
    for (uint32_t y = 200; y < 264; ++y)
        std::memcpy(before.row(y + 96) + 296 * 4, before.row(y) + 296 * 4, 64 * 4);
    const base::rect_t block = base::rect_t::make(320, 224, 336, 240);
    struct case_t {
        const char* name;
        base::rect_t changed;
    };
    const case_t cases[] = {
        {"the whole block", block},
        {"a 10 x 10 spot inside it", base::rect_t::make(323, 227, 333, 237)},
        {"one pixel", base::rect_t::make(335, 239, 336, 240)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        image_buffer_t after(frame_w, frame_h, pixel_format_x8r8g8b8);
        after.copy_from(before);
        after.fill_rect(0, 0, 0, c.changed);
        const block_mask_t changes = changes_between(before, after);
        ASSERT_NE(changes.at(20, 14), 0);
        test::buffer_source_t previous(before);
        scroll_detector_t detector(nullptr, 4);
        EXPECT_EQ(detector.detect(previous, after, changes), base::int_pair_t{});
        EXPECT_FALSE(detector.active());
        // The matcher was not even prepared.
        EXPECT_EQ(detector.stats().x, 0);
        EXPECT_EQ(detector.stats().y, 0);
    }
}

TEST(scroll_detector_t, follows_a_burst_for_250_ms) {
    manual_clock_t clock;
    const image_buffer_t page = text_page(13);
    scroll_detector_t detector(&clock, 3);
    image_buffer_t frames[4] = {view(page, 0, 0), view(page, 0, -34), view(page, 0, -68),
                                view(page, 0, -85)};
    test::buffer_source_t s0(frames[0]), s1(frames[1]), s2(frames[2]);

    EXPECT_EQ(detector.detect(s0, frames[1], changes_between(frames[0], frames[1])),
              (base::int_pair_t{0, -34}));
    EXPECT_TRUE(detector.active());
    const int gets_before = s1.gets.load();
    clock.now += 100000;
    // Within the burst the reference is re-found without a full search
    // (the previous frame is not even read).
    EXPECT_EQ(detector.detect(s1, frames[2], changes_between(frames[1], frames[2])),
              (base::int_pair_t{0, -34}));
    EXPECT_EQ(s1.gets.load(), gets_before);
    // An unchanged frame keeps the burst and reports no move.
    clock.now += 200000;
    EXPECT_EQ(detector.detect(s2, frames[2], block_mask_t(frame_w, frame_h)), base::int_pair_t{});
    EXPECT_TRUE(detector.active());
    EXPECT_EQ(detector.stats().ended_bursts, 0u);
    // 250 ms after the last move the burst ends and a full search runs in
    // the same call.
    clock.now += 60000;
    EXPECT_EQ(detector.detect(s2, frames[3], changes_between(frames[2], frames[3])),
              (base::int_pair_t{0, -17}));
    EXPECT_EQ(detector.stats().ended_bursts, 1u);
    EXPECT_TRUE(detector.active());  // the fresh search found a new burst
}

TEST(scroll_detector_t, a_hint_finds_a_jump_beyond_the_windows) {
    manual_clock_t clock;
    const image_buffer_t page = text_page(14);
    scroll_detector_t detector(&clock, 3);
    const image_buffer_t f0 = view(page, 0, 0), f1 = view(page, 0, -34), f2 = view(page, 40, 166);
    test::buffer_source_t s0(f0), s1(f1);
    ASSERT_EQ(detector.detect(s0, f1, changes_between(f0, f1)), (base::int_pair_t{0, -34}));
    detector.set_hint(base::int_pair_t{40, 200});
    EXPECT_EQ(detector.detect(s1, f2, changes_between(f1, f2)), (base::int_pair_t{40, 200}));
    EXPECT_EQ(detector.stats().hint_hits, 1u);
    detector.reset_hint();
}

// A scroll of most of a tall screen, either way: the far windows reach
// the picture's edges. An odd number of block rows puts the middle changed
// block mid-picture.
TEST(scroll_detector_t, finds_a_scroll_of_most_of_a_tall_screen) {
    constexpr uint32_t w = 320, h = 1616;
    const image_buffer_t page = test::text_page(w, 2 * h, 15);
    const image_buffer_t middle = test::text_view(page, w, h, 0, -int32_t(h) / 2);
    for (const int32_t dy : {-700, 700}) {
        SCOPED_TRACE(dy);
        const image_buffer_t after = test::text_view(page, w, h, 0, -int32_t(h) / 2 + dy);
        test::buffer_source_t previous(middle);
        scroll_detector_t detector(nullptr, 5);
        EXPECT_EQ(detector.detect(previous, after, changes_between(middle, after)),
                  (base::int_pair_t{0, dy}));
    }
}

TEST(scroll_matcher_t, rolling_hash_equals_the_direct_definition) {
    EXPECT_EQ(uint32_t(1143732479u +
                       [] {
                           uint32_t p = 1;
                           for (int i = 0; i < 64; ++i)
                               p *= 37;
                           return p;
                       }()),
              0u);
    image_buffer_t noise(300, 260, pixel_format_x8r8g8b8);
    std::mt19937 rng(77);
    for (uint32_t y = 0; y < 260; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            const uint32_t v = rng();
            std::memcpy(noise.row(y) + x * 4, &v, 4);
        }
    scroll_matcher_t matcher;
    for (int i = 0; i < 20; ++i) {
        const int32_t x = int32_t(rng() % (300 - 64)), y = int32_t(rng() % (260 - 64));
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const uint32_t key = scroll_matcher_t::area_hash(noise, x, y);
        base::int_pair_t found;
        // A window from the picture's corner, clipped at the far edges.
        ASSERT_TRUE(matcher.search(
            noise, base::rect_t::make(x - 20, y - 30, x + 64 + 50, y + 64 + 7), key, found));
        EXPECT_EQ(found, (base::int_pair_t{x + 32, y + 32}));
        ASSERT_TRUE(matcher.prepare(noise, found));
        EXPECT_EQ(matcher.reference_hash(), key);
    }
    base::int_pair_t found;
    EXPECT_FALSE(matcher.search(noise, base::rect_t::make(0, 0, 63, 200), 0, found));
    EXPECT_FALSE(matcher.prepare(noise, base::int_pair_t{31, 100}));
    EXPECT_FALSE(matcher.prepare(noise, base::int_pair_t{268, 100}));
    EXPECT_TRUE(matcher.prepare(noise, base::int_pair_t{267, 227}));
}

}  // namespace
}  // namespace codec
