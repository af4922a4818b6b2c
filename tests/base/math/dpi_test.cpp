#include "base/math/dpi.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(dpi_t, converts_points_sizes_and_rectangles) {
    struct case_t {
        const char* name;
        int32_t dpi_x, dpi_y;
        int_pair_t logical, device;  // scale(logical) == device
    };
    const case_t cases[] = {
        {"144 dpi", 144, 144, {10, 10}, {15, 15}},
        {"120 dpi truncates", 120, 120, {3, -3}, {3, -3}},  // 3.75, -3.75
        {"axes apart", 192, 96, {7, 7}, {14, 7}},
        {"72 dpi", 72, 72, {9, -9}, {6, -6}},  // 6.75
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        dpi_t dpi(c.dpi_x, c.dpi_y);
        EXPECT_EQ(dpi.scale(c.logical), c.device);
        EXPECT_EQ(scale(c.logical, dpi), c.device);
        size_t s = size_t::make(c.logical.x, c.logical.y);
        dpi.scale_in_place(s);
        EXPECT_EQ(s, size_t::make(c.device.x, c.device.y));
        // x factor on x1 and x2, y factor on y1 and y2.
        rect_t rect = rect_t::make(c.logical.x, c.logical.y, c.logical.x, c.logical.y);
        EXPECT_EQ(dpi.scale(rect), rect_t::make(c.device.x, c.device.y, c.device.x, c.device.y));
    }

    dpi_t dpi(144, 144);
    EXPECT_EQ(dpi.unscale(int_pair_t{15, 15}), (int_pair_t{10, 10}));
    EXPECT_EQ(unscale(rect_t::make(15, 3, 30, 4), dpi), rect_t::make(10, 2, 20, 2));
    // 120 dpi: 5 / 1.25 = 4, 6 / 1.25 = 4.8 -> 4.
    EXPECT_EQ(dpi_t(120, 120).unscale(size_t::make(5, 6)), size_t::make(4, 4));
}

TEST(dpi_t, default_and_reset) {
    EXPECT_EQ(default_dpi(), 96);
    dpi_t dpi;
    EXPECT_TRUE(dpi.is_default());
    EXPECT_FLOAT_EQ(dpi.x_factor(), 1.0f);
    dpi_t other(120, 96);
    EXPECT_FALSE(other.is_default());
    EXPECT_FLOAT_EQ(other.x_factor(), 1.25f);
    EXPECT_FLOAT_EQ(other.y_factor(), 1.0f);
    other.reset();
    EXPECT_TRUE(other.is_default());

    scale_factors_t ratio = dpi_t(192, 48).ratio(dpi_t(96, 96));
    EXPECT_FLOAT_EQ(ratio.x, 2.0f);
    EXPECT_FLOAT_EQ(ratio.y, 0.5f);
}

TEST(dpi_t, redirected_source_is_followed_by_factors_only) {
    int32_t monitor_x = 96;
    dpi_t dpi;
    dpi.redirect(&monitor_x, nullptr);
    monitor_x = 192;
    EXPECT_FLOAT_EQ(dpi.x_factor(), 2.0f);
    EXPECT_EQ(dpi.scale(int_pair_t{5, 5}), (int_pair_t{10, 5}));
    // is_default reads the own fields.
    EXPECT_TRUE(dpi.is_default());

    // A copy reads its own values, not the redirected one.
    dpi_t copy(dpi);
    EXPECT_FLOAT_EQ(copy.x_factor(), 1.0f);
    // Assignment copies the values and keeps the target's sources.
    dpi_t target(144, 144);
    target.redirect(&monitor_x, nullptr);
    target = dpi_t(48, 48);
    EXPECT_EQ(target.x(), 48);
    EXPECT_FLOAT_EQ(target.x_factor(), 2.0f);
    EXPECT_FLOAT_EQ(target.y_factor(), 0.5f);
}

TEST(dpi_t, explicit_factors_and_zero_resolution) {
    scale_factors_t f{0.5f, 3.0f};
    EXPECT_EQ(scale_by(int_pair_t{5, 5}, f), (int_pair_t{2, 15}));
    EXPECT_EQ(unscale_by(int_pair_t{5, 5}, f), (int_pair_t{10, 1}));
    rect_t r = rect_t::make(1, 1, 3, 3);
    scale_by_in_place(r, f);
    EXPECT_EQ(r, rect_t::make(0, 3, 1, 9));

    // A zero resolution never yields an undefined conversion.
    dpi_t zero(0, 0);
    EXPECT_EQ(zero.unscale(int_pair_t{3, 0}), (int_pair_t{INT32_MAX, 0}));
    EXPECT_EQ(zero.scale(int_pair_t{3, -3}), (int_pair_t{0, 0}));
}

}  // namespace
}  // namespace base
