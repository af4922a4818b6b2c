#include "base/math/color.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace base {
namespace {

color_t c(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return color_t::make(r, g, b, a); }

TEST(color_t, packs_each_layout) {
    color_t col = c(0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(col.to_argb(), 0x44112233u);
    EXPECT_EQ(col.to_rgba(), 0x11223344u);
    EXPECT_EQ(col.to_abgr(), 0x44332211u);
    EXPECT_EQ(color_t::from_argb(0x44112233u), col);
    EXPECT_EQ(color_t::swap_red_blue(0x44112233u), 0x44332211u);
    EXPECT_EQ(color_t::swap_red_blue(color_t::swap_red_blue(0x01020304u)), 0x01020304u);
    EXPECT_FLOAT_EQ(c(51, 0, 255, 0).red(), 0.2f);
    EXPECT_FLOAT_EQ(c(51, 0, 255, 0).blue(), 1.0f);
}

TEST(color_t, blends_source_over_destination) {
    struct case_t {
        const char* name;
        color_t dest, source, out;
    };
    const case_t cases[] = {
        {"opaque source wins", c(200, 100, 50, 128), c(10, 20, 30, 255), c(10, 20, 30, 255)},
        {"transparent source keeps an opaque dest", c(200, 100, 50, 255), c(10, 20, 30, 0),
         c(200, 100, 50, 255)},
        {"half over opaque", c(0, 0, 255, 255), c(255, 0, 0, 128), c(128, 0, 127, 255)},
        {"half over transparent", c(9, 9, 9, 0), c(255, 0, 0, 128), c(255, 0, 0, 128)},
        // The truncated alpha makes the quotient 381: held at 255, not
        // wrapped to 125.
        {"channel held at 255", c(255, 255, 255, 2), c(255, 255, 255, 1), c(255, 255, 255, 2)},
        {"both transparent", c(20, 20, 20, 0), c(10, 10, 10, 0), c(0, 0, 0, 0)},
    };
    for (const case_t& t : cases) {
        SCOPED_TRACE(t.name);
        color_t d = t.dest;
        d.blend(t.source);
        EXPECT_EQ(d, t.out) << int(d.r) << " " << int(d.g) << " " << int(d.b) << " " << int(d.a);
        EXPECT_EQ(t.source.blend_over_abgr(t.dest.to_abgr()), t.out.to_abgr());
    }
}

TEST(color_t, alpha_and_packed_helpers) {
    color_t col = c(1, 2, 3, 4);
    struct case_t {
        float in;
        uint8_t alpha;
    };
    const case_t cases[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {0.999f, 254}};
    for (const case_t& t : cases) {
        col.set_alpha_f(t.in);
        EXPECT_EQ(col.a, t.alpha) << t.in;
    }
    col.set_transparent();
    EXPECT_TRUE(col.is_transparent());
    col.set_opaque();
    EXPECT_TRUE(col.is_opaque());
    EXPECT_TRUE(col.not_equals(c(1, 2, 3, 4)));
    col.clear();
    EXPECT_EQ(col, c(0, 0, 0, 0));

    EXPECT_EQ(color_t::white_alpha(0x80), 0x80ffffffu);
    EXPECT_EQ(color_t::white_alpha_f(0.5f), 0x7fffffffu);
    EXPECT_EQ(color_t::black_alpha(0x80), 0x80000000u);
    EXPECT_EQ(color_t::black_alpha_f(1.0f), 0xff000000u);
    EXPECT_EQ(color_t::grey_alpha(0x10, 0x20), 0x20101010u);
    EXPECT_EQ(color_t::grey_alpha_f(0x10, 1.0f), 0xff101010u);
    EXPECT_EQ(color_t::grey_f_alpha_f(0.5f, 0.5f), 0x7f7f7f7fu);
    EXPECT_EQ(color_t::transparent_white(), 0x00ffffffu);
}

}  // namespace
TEST(client_id_colour, grey_for_small_ids_and_hue_from_the_id) {
    const color_t grey = color_t::make(144, 144, 144, 255);
    for (uint64_t id : {0ull, 1ull, 99998ull})
        EXPECT_EQ(client_id_colour(id, true, 0.0f), grey);
    const color_t c = client_id_colour(99999, true, 0.0f);
    EXPECT_FALSE(c == grey);
    EXPECT_EQ(c.a, 255);
    // Hue near 240: blue at full value, red and green low.
    EXPECT_EQ(c.b, 235);
    EXPECT_LT(c.r, 100);
    EXPECT_LT(c.g, 70);
    // Dim and shaded colours are darker.
    const color_t dim = client_id_colour(99999, false, 0.0f);
    const color_t shaded = client_id_colour(99999, true, 1.0f);
    EXPECT_LT(dim.b, c.b);
    EXPECT_LT(shaded.b, c.b);
    // Different IDs, different hues.
    EXPECT_FALSE(client_id_colour(500000000, true, 0.0f) == c);
}

}  // namespace base
