#include "base/math/geometry.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace base {
namespace {

rect_t r(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return rect_t::make(x1, y1, x2, y2); }

TEST(rect_t, intersect_needs_overlap_not_touch) {
    struct case_t {
        const char* name;
        rect_t a, b;
        bool hit;
        rect_t out;
    };
    const case_t cases[] = {
        {"touching on x", r(0, 0, 10, 10), r(10, 0, 20, 10), false, r(0, 0, 0, 0)},
        {"touching on y", r(0, 0, 10, 10), r(0, 10, 10, 20), false, r(0, 0, 0, 0)},
        {"one column shared", r(0, 0, 10, 10), r(9, 0, 20, 10), true, r(9, 0, 10, 10)},
        {"inside", r(0, 0, 10, 10), r(2, 3, 4, 5), true, r(2, 3, 4, 5)},
        {"crossing", r(0, 0, 10, 10), r(5, -5, 15, 5), true, r(5, 0, 10, 5)},
        {"far apart", r(0, 0, 1, 1), r(5, 5, 8, 8), false, r(0, 0, 0, 0)},
        // Only the four strict comparisons count: a zero-size rectangle strictly
        // inside another "intersects" it with an empty result.
        {"zero-size inside", r(5, 5, 5, 5), r(0, 0, 10, 10), true, r(5, 5, 5, 5)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        rect_t out = r(7, 7, 7, 7);  // stale contents must not survive
        EXPECT_EQ(rect_t::intersect(c.a, c.b, &out), c.hit);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(rect_t::intersect(c.b, c.a, nullptr), c.hit);
    }
}

TEST(rect_t, contains_and_clamps_against_the_outside_corner) {
    rect_t box = r(0, 0, 10, 10);
    EXPECT_TRUE(box.contains_point({0, 0}));
    EXPECT_TRUE(box.contains_point({9, 9}));
    EXPECT_FALSE(box.contains_point({10, 5}));
    EXPECT_FALSE(box.contains_point({5, 10}));
    EXPECT_FALSE(box.contains_point({-1, 5}));

    EXPECT_TRUE(box.contains_rect(r(0, 0, 10, 10)));
    EXPECT_TRUE(box.contains_rect(r(2, 2, 3, 3)));
    EXPECT_FALSE(box.contains_rect(r(2, 2, 11, 3)));

    // The upper bounds are x2 and y2 themselves, one past the last pixel.
    EXPECT_EQ(box.clamp_point({15, -3}), (int_pair_t{10, 0}));
    EXPECT_EQ(box.clamp_point({-4, 12}), (int_pair_t{0, 10}));
    EXPECT_EQ(box.clamp_point({4, 6}), (int_pair_t{4, 6}));
}

TEST(rect_t, unite_of_cleared_copies_and_otherwise_takes_bounds) {
    rect_t a;
    a.unite(r(5, 5, 8, 8));
    EXPECT_EQ(a, r(5, 5, 8, 8));

    rect_t b = r(0, 0, 1, 1);
    b.unite(r(5, 5, 8, 8));
    EXPECT_EQ(b, r(0, 0, 8, 8));

    // A set rectangle that lies at the origin still counts: only all four
    // zeros mean "nothing yet".
    rect_t c = r(0, 0, 0, 2);
    c.unite(r(5, 5, 8, 8));
    EXPECT_EQ(c, r(0, 0, 8, 8));

    // Swapped corners are ordered by the bounding box.
    rect_t d = r(10, 10, 4, 4);
    d.unite(r(5, 5, 6, 6));
    EXPECT_EQ(d, r(4, 4, 10, 10));
}

TEST(rect_t, align_and_anchor_by_flags) {
    struct case_t {
        const char* name;
        uint32_t flags;
        rect_t aligned;     // a 10 x 4 rectangle starting at (1, 2), aligned on (100, 50)
        int_pair_t anchor;  // anchor of (0, 0, 10, 4) shifted to (20, 30)
    };
    const case_t cases[] = {
        {"centre middle", anchor_center | anchor_middle, r(95, 48, 105, 52), {25, 32}},
        {"right bottom", anchor_right | anchor_bottom, r(90, 46, 100, 50), {30, 34}},
        {"left top", anchor_left | anchor_top, r(100, 50, 110, 54), {20, 30}},
        {"none", 0, r(1, 2, 11, 6), {0, 0}},
        {"horizontal only", anchor_right, r(90, 2, 100, 6), {30, 0}},
        {"vertical only", anchor_middle, r(1, 48, 11, 52), {0, 32}},
        {"two bits in a group are no anchor", 3u | 24u, r(1, 2, 11, 6), {0, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        rect_t a = r(1, 2, 11, 6);
        a.align(100, 50, c.flags);
        EXPECT_EQ(a, c.aligned);
        EXPECT_EQ(r(20, 30, 30, 34).anchor(c.flags), c.anchor);
    }

    // An odd width puts the extra pixel on the right of the centre.
    rect_t odd = r(0, 0, 5, 3);
    odd.align(int_pair_t{10, 10}, anchor_center | anchor_middle);
    EXPECT_EQ(odd, r(8, 9, 13, 12));
    // Anchors divide towards zero.
    EXPECT_EQ(r(-5, -5, 0, 0).anchor(anchor_center | anchor_middle), (int_pair_t{-2, -2}));
}

TEST(rect_t, size_and_placement) {
    EXPECT_EQ(r(10, 0, 4, 0).width(), 6);
    EXPECT_EQ(r(0, 9, 0, 2).height(), 7);
    EXPECT_EQ(r(1, 2, 6, 10).size(), size_t::make(5, 8));
    EXPECT_EQ(r(1, 2, 6, 10).center(), (int_pair_t{3, 6}));
    EXPECT_EQ(rect_t::from_size(size_t::make(3, 4)), r(0, 0, 3, 4));
    EXPECT_EQ(rect_t::from_point_size({5, 6}, size_t::make(3, 4)), r(5, 6, 8, 10));
    EXPECT_TRUE(r(3, 3, 3, 9).is_empty());
    EXPECT_FALSE(r(3, 3, 4, 4).is_empty());
    EXPECT_FALSE(rect_t().is_set());
    EXPECT_TRUE(r(0, 0, 0, 1).is_set());

    rect_t a = r(5, 6, 8, 10);
    a.to_origin();
    EXPECT_EQ(a, r(0, 0, 3, 4));
    a.move_to(int_pair_t{-2, 7});
    EXPECT_EQ(a, r(-2, 7, 1, 11));
    a.translate(2, -7);
    EXPECT_EQ(a, r(0, 0, 3, 4));
    a.set_size(size_t::make(10, 1));
    EXPECT_EQ(a, r(0, 0, 10, 1));
    a.grow(1);
    EXPECT_EQ(a, r(0, 0, 11, 2));
    a.inflate(1, 2, 3, 4);
    EXPECT_EQ(a, r(-1, -2, 14, 6));
    a.inflate(1);
    EXPECT_EQ(a, r(-2, -3, 15, 7));
    a.transpose();
    EXPECT_EQ(a, r(-3, -2, 7, 15));

    rect_t c = r(0, 0, 10, 4);
    c.center_on({50, 50});
    EXPECT_EQ(c, r(45, 48, 55, 52));
    c.center_x_on(0);
    EXPECT_EQ(c, r(-5, 48, 5, 52));
}

TEST(int_pair_t, distance_rounds_to_nearest) {
    struct case_t {
        int_pair_t a, b;
        int32_t distance;
    };
    const case_t cases[] = {
        {{0, 0}, {3, 4}, 5},
        {{0, 0}, {1, 1}, 1},  // 1.414
        {{0, 0}, {1, 2}, 2},  // 2.236
        {{0, 0}, {2, 3}, 4},  // 3.606
        {{5, 5}, {5, 5}, 0},
        {{-3, 0}, {0, -4}, 5},
        // Differences beyond 32 bits must not wrap.
        {{INT32_MIN, 0}, {INT32_MAX, 0}, INT32_MAX},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b.x << "," << c.b.y);
        EXPECT_EQ(c.a.distance(c.b), c.distance);
    }
}

TEST(int_pair_t, arithmetic) {
    int_pair_t a = int_pair_t::make(3, -4);
    EXPECT_EQ(a.negate(), (int_pair_t{-3, 4}));
    EXPECT_EQ(a.plus({1, 1}), (int_pair_t{4, -3}));
    EXPECT_EQ(a.minus({1, 1}), (int_pair_t{2, -5}));
    a.add({10, 10});
    EXPECT_EQ(a, (int_pair_t{13, 6}));
    a.subtract({13, 6});
    EXPECT_EQ(a, (int_pair_t{0, 0}));
    EXPECT_TRUE(a.not_equals({0, 1}));
}

TEST(geometry, scaling_truncates_toward_zero_and_saturates) {
    int_pair_t p{7, -7};
    p.scale(1.5f);  // 10.5, -10.5
    EXPECT_EQ(p, (int_pair_t{10, -10}));
    p.divide(4.0f);  // 2.5, -2.5
    EXPECT_EQ(p, (int_pair_t{2, -2}));

    size_t s = size_t::make(3, 5);
    s.scale_round(0.5);  // 1.5 + 0.5, 2.5 + 0.5
    EXPECT_EQ(s, size_t::make(2, 3));
    s = size_t::make(10, 10);
    s.scale_xy(0.25f, 0.35f);
    EXPECT_EQ(s, size_t::make(2, 3));
    s.set(9);
    EXPECT_EQ(s, size_t::make(9, 9));

    rect_t q = r(-3, 3, 5, 9);
    q.scale(0.5f);
    EXPECT_EQ(q, r(-1, 1, 2, 4));

    // Out of range and division by zero give defined, saturated results.
    int_pair_t big{INT32_MAX, INT32_MIN};
    big.scale(4.0f);
    EXPECT_EQ(big, (int_pair_t{INT32_MAX, INT32_MIN}));
    int_pair_t z{5, 0};
    z.divide(0.0f);  // inf and NaN
    EXPECT_EQ(z, (int_pair_t{INT32_MAX, 0}));
    EXPECT_EQ(truncate_to_i32(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(truncate_to_i32(-0.99), 0);
}

}  // namespace
}  // namespace base
