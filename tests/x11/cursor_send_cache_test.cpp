#include "x11/cursor_send_cache.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/image_buffer.h"
#include "prot/screen_packets.h"
#include "x11/cursor_shape.h"

namespace x11 {
namespace {

using shape_ptr_t = base::ref_ptr_t<cursor_shape_t>;

// A fresh capture of picture `n`: a new object each time, as the X thread
// makes one per pointer change, its id the picture's hash.
shape_ptr_t capture(uint32_t n) {
    codec::image_buffer_t image(8, 8, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            reinterpret_cast<uint32_t*>(image.row(y))[x] = 0xFF000000u | n << 8 | (x + y);
    return shape_ptr_t(new cursor_shape_t(image, 1, 1));
}

// What went out: the id and whether the record carried the image.
struct recording_sender_t : cursor_sender_t {
    struct sent_t {
        uint32_t id;
        bool with_image;
        bool operator==(const sent_t&) const = default;
    };
    void send_cursor(const shape_ptr_t& shape) override {
        sent.push_back({shape->id(), shape->to_record().image.size() != 0});
    }
    std::vector<sent_t> sent;
};

TEST(cursor_send_cache_t, carries_each_image_once_until_it_is_evicted) {
    recording_sender_t sender;
    cursor_send_cache_t cache(sender);
    std::vector<uint32_t> ids;
    for (uint32_t n = 0; n <= cursor_send_cache_t::capacity; ++n) {
        const shape_ptr_t shape = capture(n);
        ids.push_back(shape->id());
        cache.put(shape);
    }
    // 65 distinct shapes: each carried its image; the first was forgotten.
    ASSERT_EQ(sender.sent.size(), cursor_send_cache_t::capacity + 1);
    for (const auto& s : sender.sent)
        EXPECT_TRUE(s.with_image);
    EXPECT_EQ(cache.ids().size(), cursor_send_cache_t::capacity);
    EXPECT_EQ(cache.ids().front(), ids.back());

    struct case_t {
        const char* name;
        uint32_t picture;
        bool with_image;
    } cases[] = {
        {"the evicted first shape again", 0, true},
        {"a remembered one", 5, false},
        // Shape 1 made room for shape 0 coming back.
        {"the next one evicted", 1, true},
        {"the first again, now remembered", 0, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        sender.sent.clear();
        const shape_ptr_t shape = capture(c.picture);
        cache.put(shape);
        ASSERT_EQ(sender.sent.size(), 1u);
        EXPECT_EQ(sender.sent[0], (recording_sender_t::sent_t{ids[c.picture], c.with_image}));
        EXPECT_EQ(cache.ids().front(), ids[c.picture]);
        EXPECT_EQ(cache.ids().size(), cursor_send_cache_t::capacity);
    }
}

TEST(cursor_send_cache_t, one_shape_twice_is_compressed_once_and_sent_twice) {
    recording_sender_t sender;
    cursor_send_cache_t cache(sender);
    const shape_ptr_t first = capture(7);
    cache.put(first);
    const shape_ptr_t second = capture(7);
    cache.put(second);
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_TRUE(first->has_compressed_image());
    EXPECT_FALSE(second->has_compressed_image());
    EXPECT_FALSE(sender.sent[1].with_image);
}

TEST(cursor_send_cache_t, after_clear_every_shape_carries_its_image_again) {
    recording_sender_t sender;
    cursor_send_cache_t cache(sender);
    cache.put(capture(3));
    cache.clear();
    cache.put(capture(3));
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_TRUE(sender.sent[1].with_image);
}

TEST(cursor_send_cache_t, shapes_without_an_image_pass_through) {
    recording_sender_t sender;
    cursor_send_cache_t cache(sender);
    const shape_ptr_t blank(new cursor_shape_t(cursor_shape_t::kind_blank));
    cache.put(blank);
    cache.put(shape_ptr_t());
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_FALSE(sender.sent[0].with_image);
}

// Pointer changes arrive on the X thread while a restart clears the cache
// from the session's: the list stays whole and within its capacity.
TEST(cursor_send_cache_t, puts_and_clears_from_several_threads) {
    struct counting_sender_t : cursor_sender_t {
        void send_cursor(const shape_ptr_t&) override { ++sent; }
        std::atomic<uint32_t> sent{0};
    } sender;
    cursor_send_cache_t cache(sender);
    std::vector<shape_ptr_t> shapes;
    for (uint32_t n = 0; n < 80; ++n)
        shapes.push_back(capture(n));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                cache.put(shapes[(i * 7 + t) % shapes.size()]);
                if (t == 0 && i % 100 == 0)
                    cache.clear();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(sender.sent.load(), 2000u);
    EXPECT_LE(cache.ids().size(), cursor_send_cache_t::capacity);
}

}  // namespace
}  // namespace x11
