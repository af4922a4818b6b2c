#include "codec/frame_store.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "tests/codec/image_source_fake.h"
#include "tests/codec/text_frames.h"
#include "tests/support/trace_capture.h"

namespace codec {
namespace {

constexpr uint32_t w = 256, h = 192;  // 16 x 12 blocks

using source_ptr = base::ref_ptr_t<test::buffer_source_t>;

source_ptr make_source(uint32_t width = w, uint32_t height = h, uint8_t fill = 0) {
    image_buffer_t image(width, height, pixel_format_x8r8g8b8);
    std::memset(image.pixels(), fill, std::size_t(width) * height * 4);
    return source_ptr(new test::buffer_source_t(image));
}

// Changes one pixel of block (c, r).
void touch(test::buffer_source_t& source, uint32_t c, uint32_t r) {
    source.image().row(r * 16 + 3)[c * 64 + 5] ^= 0x5a;
}

void copy_pixels(test::buffer_source_t& dst, const test::buffer_source_t& src) {
    dst.image().copy_from(const_cast<test::buffer_source_t&>(src).image());
}

std::set<std::pair<uint32_t, uint32_t>> marked(const block_mask_t& m) {
    std::set<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t r = 0; r < m.rows(); ++r)
        for (uint32_t c = 0; c < m.cols(); ++c)
            if (m.at(c, r))
                out.emplace(c, r);
    return out;
}

bool all_marked(const block_mask_t& m) {
    return marked(m).size() == std::size_t(m.cols()) * m.rows();
}

// The pixels a reader sees now.
uint8_t* reader_pixels(frame_reader_t& reader) {
    image_buffer_t image = reader.get_image();
    uint8_t* p = image.pixels();
    reader.release_image();
    return p;
}

TEST(frame_store_t, first_frame_is_published_whole) {
    frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
    base::ref_ptr_t<frame_reader_t> reader = producer.create_reader();
    EXPECT_FALSE(reader->has_frame());
    EXPECT_FALSE(reader->fetch());
    source_ptr a = make_source();
    base::ref_ptr_t<image_source_t> released;
    ASSERT_TRUE(producer.update(*a, released));
    EXPECT_FALSE(released);
    EXPECT_TRUE(all_marked(producer.changes()));
    ASSERT_TRUE(reader->fetch());
    EXPECT_TRUE(reader->has_frame());
    EXPECT_TRUE(all_marked(reader->changes()));
    EXPECT_EQ(reader_pixels(*reader), a->image().pixels());
    EXPECT_FALSE(reader->fetch());  // nothing newer
    EXPECT_EQ(a->gets.load(), a->releases.load());
}

TEST(frame_store_t, without_readers_three_images_circulate) {
    frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
    source_ptr sources[3] = {make_source(), make_source(), make_source()};
    image_source_t* expected_back[] = {nullptr,          nullptr,          sources[0].get(),
                                       sources[1].get(), sources[2].get(), sources[0].get()};
    // The capture side grabs each next frame into the image handed back,
    // or into a fresh one while none comes back.
    std::vector<image_source_t*> grab_into = {sources[0].get(), sources[1].get(), sources[2].get()};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        image_source_t* next = grab_into[i];
        base::ref_ptr_t<image_source_t> released;
        ASSERT_TRUE(producer.update(*next, released));
        EXPECT_EQ(released.get(), expected_back[i]);
        if (released)
            grab_into.push_back(released.get());
    }
}

TEST(frame_store_t, a_slow_reader_gets_the_union_on_the_newest_frame) {
    frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
    base::ref_ptr_t<frame_reader_t> reader = producer.create_reader();
    source_ptr frames[4] = {make_source(), make_source(), make_source(), make_source()};
    base::ref_ptr_t<image_source_t> released;
    ASSERT_TRUE(producer.update(*frames[0], released));
    ASSERT_TRUE(reader->fetch());
    const std::pair<uint32_t, uint32_t> touched[3] = {{1, 1}, {5, 2}, {15, 11}};
    for (int i = 1; i < 4; ++i) {
        copy_pixels(*frames[i], *frames[i - 1]);
        touch(*frames[i], touched[i - 1].first, touched[i - 1].second);
        ASSERT_TRUE(producer.update(*frames[i], released));
        EXPECT_EQ(marked(producer.changes()).size(), 1u);
    }
    ASSERT_TRUE(reader->fetch());
    EXPECT_EQ(marked(reader->changes()),
              (std::set<std::pair<uint32_t, uint32_t>>{{1, 1}, {5, 2}, {15, 11}}));
    EXPECT_EQ(reader_pixels(*reader), frames[3]->image().pixels());
    EXPECT_FALSE(reader->fetch());
}

TEST(frame_store_t, each_reader_sees_the_changes_since_its_own_frame) {
    frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
    base::ref_ptr_t<frame_reader_t> fast = producer.create_reader();
    base::ref_ptr_t<frame_reader_t> slow = producer.create_reader();
    std::vector<source_ptr> pool;
    base::ref_ptr_t<image_source_t> released;
    source_ptr first = make_source();
    ASSERT_TRUE(producer.update(*first, released));
    ASSERT_TRUE(fast->fetch());
    ASSERT_TRUE(slow->fetch());
    source_ptr last = first;
    std::set<std::pair<uint32_t, uint32_t>> since_slow;
    for (uint32_t i = 1; i <= 9; ++i) {
        SCOPED_TRACE(i);
        source_ptr next = make_source();
        copy_pixels(*next, *last);
        touch(*next, i, i % 12);
        ASSERT_TRUE(producer.update(*next, released));
        pool.push_back(next);
        last = next;
        ASSERT_TRUE(fast->fetch());
        EXPECT_EQ(marked(fast->changes()), (std::set<std::pair<uint32_t, uint32_t>>{{i, i % 12}}));
        since_slow.emplace(i, i % 12);
        if (i % 3 == 0) {
            ASSERT_TRUE(slow->fetch());
            EXPECT_EQ(marked(slow->changes()), since_slow);
            EXPECT_EQ(reader_pixels(*slow), next->image().pixels());
            since_slow.clear();
        }
    }
}

TEST(frame_store_t, a_new_screen_size_starts_a_new_generation) {
    frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
    base::ref_ptr_t<frame_reader_t> reader = producer.create_reader();
    base::ref_ptr_t<image_source_t> released;
    source_ptr small = make_source(1920, 1080);
    ASSERT_TRUE(producer.update(*small, released));
    ASSERT_TRUE(reader->fetch());
    source_ptr big = make_source(2560, 1440);
    ASSERT_TRUE(producer.update(*big, released));
    EXPECT_FALSE(released);  // the old generation keeps its images
    EXPECT_TRUE(all_marked(producer.changes()));
    EXPECT_EQ(producer.changes().cols(), 160u);
    EXPECT_EQ(small->ref_count(), 2);  // the test's and the old slot's
    // The new size's frame is delivered at once and whole, although no
    // frame follows it: an idle screen sends its new size too.
    ASSERT_TRUE(reader->fetch());
    EXPECT_EQ(small->ref_count(), 1);  // its last reader left: old slots freed
    EXPECT_EQ(reader->changes().cols(), 160u);
    EXPECT_TRUE(all_marked(reader->changes()));
    EXPECT_EQ(reader_pixels(*reader), big->image().pixels());
    EXPECT_FALSE(reader->fetch());
    source_ptr big2 = make_source(2560, 1440);
    copy_pixels(*big2, *big);
    touch(*big2, 3, 3);
    ASSERT_TRUE(producer.update(*big2, released));
    ASSERT_TRUE(reader->fetch());
    EXPECT_EQ(marked(reader->changes()), (std::set<std::pair<uint32_t, uint32_t>>{{3, 3}}));
    EXPECT_EQ(reader_pixels(*reader), big2->image().pixels());
}

TEST(frame_store_t, slot_limit_drops_frames_when_every_slot_is_held) {
    test::trace_capture_t trace;
    frame_producer_t producer(base::string_t("mon-limit"), nullptr, 2);
    base::ref_ptr_t<frame_reader_t> r1 = producer.create_reader();
    base::ref_ptr_t<frame_reader_t> r2 = producer.create_reader();
    base::ref_ptr_t<image_source_t> released;
    source_ptr a = make_source(), b = make_source(), c = make_source();
    ASSERT_TRUE(producer.update(*a, released));
    ASSERT_TRUE(r1->fetch());
    ASSERT_TRUE(r2->fetch());
    touch(*b, 1, 1);
    ASSERT_TRUE(producer.update(*b, released));
    ASSERT_TRUE(r2->fetch());  // r1 holds slot a, r2 slot b
    EXPECT_FALSE(producer.update(*c, released));
    EXPECT_FALSE(released);
    EXPECT_TRUE(trace.contains("mon-limit"));
    EXPECT_EQ(c->gets.load(), c->releases.load());
    EXPECT_TRUE(producer.has_readers());
    r1.reset();
    r2.reset();
    EXPECT_FALSE(producer.has_readers());
}

TEST(frame_store_t, hint_limits_rehashing_and_returns_the_changes) {
    frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
    base::ref_ptr_t<image_source_t> released;
    source_ptr a = make_source(), b = make_source();
    ASSERT_TRUE(producer.update(*a, released));
    copy_pixels(*b, *a);
    touch(*b, 2, 2);
    touch(*b, 9, 9);  // outside the hint: not seen
    block_mask_t hint(w, h);
    hint.mark_rect(base::rect_t::make(32, 32, 40, 40));
    ASSERT_TRUE(producer.update(*b, released, &hint));
    EXPECT_EQ(marked(hint), (std::set<std::pair<uint32_t, uint32_t>>{{2, 2}}));
    EXPECT_EQ(marked(producer.changes()), marked(hint));
}

// Block rows hashed ahead, while a frame is still arriving, give the same
// changes as hashing at the update; hashes made for another image, another
// hint, or dropped by forget_ahead are never taken. The picture has a
// partial last column and row, and the frame after checks that the hashes
// taken ahead were kept as the next frame's reference.
TEST(frame_store_t, rows_hashed_ahead_give_the_changes_of_the_update) {
    constexpr uint32_t fw = 250, fh = 190;  // 16 x 12 blocks, the last ones partial
    struct band_t {
        uint32_t first, end;
    };
    enum class ahead_on { frame, other_image, other_hint, forgotten };
    struct case_t {
        const char* name;
        std::vector<band_t> bands;
        ahead_on on;
        bool full_hint;
    };
    const case_t cases[] = {
        {"every row ahead, full hint", {{0, 8}, {8, 12}}, ahead_on::frame, true},
        {"every row ahead, damage hint", {{0, 12}}, ahead_on::frame, false},
        {"rows 4-7 left to the update", {{0, 4}, {8, 12}}, ahead_on::frame, true},
        {"a band past the last row", {{8, 99}}, ahead_on::frame, true},
        {"hashed for another image", {{0, 12}}, ahead_on::other_image, true},
        {"hashed for another hint", {{0, 12}}, ahead_on::other_hint, true},
        {"forgotten after a failed pass", {{0, 12}}, ahead_on::forgotten, true},
    };
    // Blocks changed by the frame: corners, the partial column and row.
    const std::set<std::pair<uint32_t, uint32_t>> touched = {{0, 0},  {15, 0},  {7, 5},
                                                             {0, 11}, {15, 11}, {3, 9}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
        base::ref_ptr_t<image_source_t> released;
        source_ptr a = make_source(fw, fh, 0x31), b = make_source(fw, fh),
                   other = make_source(fw, fh);
        ASSERT_TRUE(producer.update(*a, released));
        copy_pixels(*b, *a);
        copy_pixels(*other, *a);
        // The last pixel of each touched block: a partial block's own edge.
        for (const auto& [col, row] : touched) {
            const uint32_t x = std::min(fw, col * 16 + 16) - 1, y = std::min(fh, row * 16 + 16) - 1;
            b->image().row(y)[x * 4 + 1] ^= 0x22;
        }
        block_mask_t hint(fw, fh), other_hint(fw, fh);
        if (c.full_hint) {
            hint.set_all();
        } else {
            for (const auto& [col, row] : touched)
                hint.mark_rect(base::rect_t::make(int32_t(col * 16), int32_t(row * 16),
                                                  int32_t(col * 16 + 1), int32_t(row * 16 + 1)));
        }
        for (const band_t& band : c.bands) {
            if (c.on == ahead_on::other_image)
                producer.hash_ahead(other->image(), hint, band.first, band.end);
            else if (c.on == ahead_on::other_hint)
                producer.hash_ahead(b->image(), other_hint, band.first, band.end);
            else
                producer.hash_ahead(b->image(), hint, band.first, band.end);
        }
        std::set<std::pair<uint32_t, uint32_t>> expected = touched;
        if (c.on == ahead_on::forgotten) {
            // The next pass into the same image fetches new pixels in a row
            // hashed before.
            producer.forget_ahead();
            touch(*b, 9, 2);
            expected.emplace(9, 2);
        }
        ASSERT_TRUE(producer.update(*b, released, &hint));
        EXPECT_EQ(marked(producer.changes()), expected);
        EXPECT_EQ(marked(hint), expected);

        // One block back to a's pixels: only it changes from b.
        source_ptr next = make_source(fw, fh);
        copy_pixels(*next, *b);
        next->image().row(fh - 1)[(fw - 1) * 4 + 1] ^= 0x22;
        block_mask_t all(fw, fh);
        all.set_all();
        ASSERT_TRUE(producer.update(*next, released, &all));
        EXPECT_EQ(marked(producer.changes()), (std::set<std::pair<uint32_t, uint32_t>>{{15, 11}}));
    }
}

TEST(frame_store_t, scroll_offsets_add_up_and_back_to_zero_clears_the_copy_mask) {
    const uint32_t fw = 640, fh = 464;
    const image_buffer_t page = test::text_page(fw, fh, 21);
    scroll_detector_t detector(nullptr, 7);
    frame_producer_t producer(base::string_t("mon0"), &detector, 0);
    base::ref_ptr_t<frame_reader_t> reader = producer.create_reader();
    base::ref_ptr_t<image_source_t> released;
    auto frame = [&](int32_t dy) {
        return source_ptr(new test::buffer_source_t(test::text_view(page, fw, fh, 0, dy)));
    };
    source_ptr f0 = frame(0), f1 = frame(-34), f2 = frame(-51);
    ASSERT_TRUE(producer.update(*f0, released));
    ASSERT_TRUE(reader->fetch());
    ASSERT_TRUE(producer.update(*f1, released));
    EXPECT_EQ(producer.frame_scroll(), (base::int_pair_t{0, -34}));
    ASSERT_TRUE(producer.update(*f2, released));
    EXPECT_EQ(producer.frame_scroll(), (base::int_pair_t{0, -17}));
    ASSERT_TRUE(reader->fetch());
    EXPECT_EQ(reader->scroll(), (base::int_pair_t{0, -51}));
    // The copy mask holds the blocks whose content is f0's moved up by 51.
    const auto copyable = marked(reader->copyable());
    EXPECT_GT(copyable.size(), 800u);
    for (const auto& [c, r] : copyable) {
        const uint32_t y = r * 16;
        ASSERT_LT(y + 16 + 51, fh + 1u);
        for (uint32_t k = 0; k < 16; ++k)
            ASSERT_EQ(0, std::memcmp(f2->image().row(y + k) + c * 64,
                                     f0->image().row(y + k + 51) + c * 64, 64));
    }
    EXPECT_FALSE(reader->copyable().at(5, 28));  // the bottom rows came from below
    // Scrolled down by 17 and up again: back at the reader's frame, so no
    // offset and no copy mask, only the changes on the way.
    ASSERT_TRUE(producer.update(*frame(-34), released));
    EXPECT_EQ(producer.frame_scroll(), (base::int_pair_t{0, 17}));
    ASSERT_TRUE(producer.update(*frame(-51), released));
    EXPECT_EQ(producer.frame_scroll(), (base::int_pair_t{0, -17}));
    ASSERT_TRUE(reader->fetch());
    EXPECT_EQ(reader->scroll(), base::int_pair_t{});
    EXPECT_TRUE(reader->changes().any());
    EXPECT_FALSE(reader->copyable().any());
    EXPECT_EQ(reader->stats().hint_hits, detector.stats().hint_hits);
}

TEST(frame_store_t, rates_reach_the_readers) {
    frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
    base::ref_ptr_t<frame_reader_t> reader = producer.create_reader();
    tile_rate_map_t rates;
    EXPECT_FALSE(reader->copy_rates(rates));
    base::ref_ptr_t<image_source_t> released;
    source_ptr a = make_source(), b = make_source();
    ASSERT_TRUE(producer.update(*a, released));
    for (int i = 0; i < 10; ++i) {
        source_ptr& next = i % 2 ? a : b;
        copy_pixels(*next, i % 2 ? *b : *a);
        touch(*next, 0, 0);
        ASSERT_TRUE(producer.update(*next, released));
    }
    producer.rotate_rates(1000);
    ASSERT_TRUE(reader->copy_rates(rates));
    EXPECT_DOUBLE_EQ(rates.rate(0, 0), 11.0);  // the first frame counts too
    EXPECT_DOUBLE_EQ(rates.rate(1, 0), 1.0);
}

// Readers come and go on other threads while the producer publishes. Run
// under ThreadSanitizer too (QX_TSAN).
TEST(frame_store_t, readers_on_other_threads_while_the_producer_updates) {
    frame_producer_t producer(base::string_t("mon0"), nullptr, 0);
    std::vector<source_ptr> sources;
    for (int i = 0; i < 4; ++i)
        sources.push_back(make_source());
    std::atomic<bool> stop{false};
    std::atomic<int> fetched{0};
    auto reader_loop = [&] {
        while (!stop.load()) {
            base::ref_ptr_t<frame_reader_t> reader = producer.create_reader();
            for (int i = 0; i < 20; ++i) {
                if (reader->fetch()) {
                    image_buffer_t image = reader->get_image();
                    if (image.has_pixels()) {
                        volatile uint8_t b = image.row(0)[0];
                        (void)b;
                        reader->release_image();
                    }
                    ++fetched;
                }
            }
        }  // destroyed here, on this thread
    };
    std::thread t1(reader_loop), t2(reader_loop);
    base::ref_ptr_t<image_source_t> released;
    image_source_t* next = sources[0].get();
    std::size_t fresh = 1;
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(producer.update(*next, released));
        if (released) {
            next = released.get();
        } else {
            if (fresh == sources.size())
                sources.push_back(make_source());
            next = sources[fresh++].get();
        }
    }
    stop = true;
    t1.join();
    t2.join();
    EXPECT_GT(fetched.load(), 0);
    EXPECT_FALSE(producer.has_readers());
    for (const source_ptr& s : sources)
        EXPECT_EQ(s->gets.load(), s->releases.load());
}

}  // namespace
}  // namespace codec
