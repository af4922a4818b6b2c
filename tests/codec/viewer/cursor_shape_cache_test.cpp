#include "codec/viewer/cursor_shape_cache.h"

#include <gtest/gtest.h>

#include "codec/image_buffer.h"
#include "codec/viewer/cursor_shape.h"
#include "tests/support/trace_capture.h"

namespace codec {
namespace {

using shape_ptr_t = base::ref_ptr_t<cursor_shape_t>;

// A 4 x 2 shape with image; every pixel 0xAARRGGBB = `argb`.
shape_ptr_t with_image(uint32_t id, uint32_t argb = 0x80FF2010) {
    image_buffer_t image(4, 2, pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(image.row(y))[x] = argb;
    return cursor_shape_t::from_image(id, image, 1, 1);
}

shape_ptr_t reference(uint32_t id) {
    return shape_ptr_t(new cursor_shape_t(cursor_shape_t::flag_image, id, 4, 2, 1, 1));
}

struct cache_fixture_t {
    cache_fixture_t() : cache([this](const shape_ptr_t& s) { delivered.push_back(s); }) {}
    std::vector<shape_ptr_t> delivered;
    cursor_shape_cache_t cache;
};

TEST(cursor_shape_cache_t, keeps_the_last_64_shapes_with_images) {
    test::trace_capture_t trace;
    cache_fixture_t f;
    for (uint32_t id = 1; id <= 65; ++id)
        f.cache.receive(with_image(id));
    EXPECT_EQ(f.cache.size(), 64u);
    EXPECT_EQ(f.cache.ids().front(), 65u);
    EXPECT_EQ(f.cache.ids().back(), 2u);
    ASSERT_EQ(f.delivered.size(), 65u);
    EXPECT_NE(f.delivered.back()->image(), nullptr);

    f.cache.receive(reference(1));
    EXPECT_EQ(f.delivered.size(), 65u);
    EXPECT_TRUE(trace.contains("Cursor shape 00000001 is not cached"));
}

TEST(cursor_shape_cache_t, answers_references_from_the_cache) {
    cache_fixture_t f;
    const shape_ptr_t first = with_image(10);
    f.cache.receive(first);
    f.cache.receive(with_image(11));
    const shape_ptr_t ref = reference(10);
    f.cache.receive(ref);
    ASSERT_EQ(f.delivered.size(), 3u);
    EXPECT_EQ(f.delivered[2].get(), first.get());
    EXPECT_EQ(f.cache.ids(), (std::list<uint32_t>{10, 11}));
    const uint8_t* pixel = f.delivered[2]->image()->row(0);
    EXPECT_EQ(pixel[0], 0x10);  // B, G, R, A in memory
    EXPECT_EQ(pixel[3], 0x80);
}

TEST(cursor_shape_cache_t, a_known_id_with_an_image_keeps_the_first_shape) {
    cache_fixture_t f;
    const shape_ptr_t first = with_image(10, 0xFF000000);
    f.cache.receive(first);
    f.cache.receive(with_image(11));
    const shape_ptr_t again = with_image(10, 0xFFFFFFFF);
    f.cache.receive(again);
    EXPECT_EQ(f.delivered.back().get(), again.get());
    EXPECT_EQ(f.cache.ids(), (std::list<uint32_t>{10, 11}));
    f.cache.receive(reference(10));
    EXPECT_EQ(f.delivered.back().get(), first.get());
}

TEST(cursor_shape_cache_t, passes_shapes_without_image_information_and_clears) {
    cache_fixture_t f;
    f.cache.receive(with_image(5));
    const shape_ptr_t blank(new cursor_shape_t(cursor_shape_t::flag_no_cursor, 5, 0, 0, 0, 0));
    f.cache.receive(blank);
    EXPECT_EQ(f.delivered.back().get(), blank.get());
    EXPECT_EQ(f.cache.size(), 1u);
    f.cache.clear();
    EXPECT_EQ(f.cache.size(), 0u);
    f.cache.receive(reference(5));
    EXPECT_EQ(f.delivered.size(), 2u);
}

struct broken_case_t {
    const char* name;
    uint16_t width, height;  // announced
    std::vector<uint8_t> compressed;
};

TEST(cursor_shape_cache_t, drops_shapes_whose_image_does_not_inflate_to_their_size) {
    image_buffer_t image(4, 2, pixel_format_x8r8g8b8);
    image.fill(1, 0, 0);
    const std::vector<uint8_t> four_by_two =
        cursor_shape_t::from_image(1, image, 0, 0)->compressed_image();
    const broken_case_t cases[] = {
        {"not zlib", 4, 2, {1, 2, 3, 4, 5}},
        {"truncated", 4, 2, std::vector<uint8_t>(four_by_two.begin(), four_by_two.begin() + 3)},
        {"narrower announced", 2, 2, four_by_two},
        {"taller announced", 4, 3, four_by_two},
        {"wider announced", 8, 2, four_by_two},
        {"largest announced", 512, 512, four_by_two},
    };
    test::trace_capture_t trace;
    for (const broken_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        cache_fixture_t f;
        shape_ptr_t s(new cursor_shape_t(cursor_shape_t::flag_image, 9, c.width, c.height, 0, 0));
        s->set_compressed_image(c.compressed);
        f.cache.receive(s);
        EXPECT_TRUE(f.delivered.empty());
        EXPECT_EQ(f.cache.size(), 0u);
        EXPECT_EQ(s->image(), nullptr);
    }
    EXPECT_EQ(trace.count("has a broken image"), std::size(cases));

    cache_fixture_t f;
    shape_ptr_t exact(new cursor_shape_t(cursor_shape_t::flag_image, 9, 4, 2, 0, 0));
    exact->set_compressed_image(four_by_two);
    f.cache.receive(exact);
    ASSERT_EQ(f.delivered.size(), 1u);
    EXPECT_EQ(exact->kind(), cursor_shape_t::kind_image);
    EXPECT_EQ(exact->image()->row(1)[2], 0xFF);  // red of x8r8g8b8
}

}  // namespace
}  // namespace codec
