// The whiteboard's shapes without a display: how each grows, what it asks
// of the canvas (recorded) and where the eraser hits it.
#include "collab/whiteboard/shapes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/collab/whiteboard/recording_canvas.h"

namespace collab {
namespace {

const base::color_t red = base::color_t::make(255, 0, 0, 119);

using recording_canvas_t = test::recording_canvas_t<>;

std::unique_ptr<whiteboard_shape_t> drawn(uint32_t tool, std::vector<wb_point_t> path) {
    auto shape = make_shape(tool, path.front(), red);
    for (size_t i = 1; i < path.size(); ++i)
        shape->extend(path[i]);
    return shape;
}

TEST(whiteboard_shapes, tools_make_their_shapes) {
    const char* names[] = {"free_hand", "line",          "rectangle", "filled_rectangle",
                           "circle",    "filled_circle", "arrow",     "filled_arrow"};
    for (uint32_t tool = 1; tool <= 8; ++tool)
        EXPECT_EQ(make_shape(tool, {0, 0}, red)->name(), base::string_t(names[tool - 1]));
    for (uint32_t tool : {0u, 9u, 10u, 11u, 0xffffffffu})
        EXPECT_EQ(make_shape(tool, {0, 0}, red), nullptr) << tool;
    EXPECT_EQ(canvas_colour(red), 0x770000ffu) << "r lowest, a highest";
}

TEST(whiteboard_shapes, hit_tests) {
    const struct {
        const char* name;
        uint32_t tool;
        std::vector<wb_point_t> path;
        wb_point_t probe;
        bool hit;
    } cases[] = {
        {"rectangle left edge", 3, {{10, 10}, {20, 30}}, {10, 15}, true},
        {"rectangle top edge", 4, {{10, 10}, {20, 30}}, {15, 10}, true},
        {"rectangle right edge", 3, {{10, 10}, {20, 30}}, {20, 15}, false},
        {"rectangle bottom edge", 4, {{10, 10}, {20, 30}}, {15, 30}, false},
        {"outlined rectangle inside", 3, {{20, 30}, {10, 10}}, {15, 20}, true},
        {"line on its axis", 2, {{0, 0}, {10, 0}}, {5, 0}, true},
        {"line on the band's edge", 2, {{0, 0}, {10, 0}}, {5, 1}, false},
        {"line past its end", 2, {{0, 0}, {10, 0}}, {11, 0}, false},
        {"line of length 0", 2, {{5, 5}}, {5, 5}, false},
        {"free hand within 7 px", 1, {{0, 0}, {100, 0}}, {50, 6}, true},
        {"free hand on 7 px", 1, {{0, 0}, {100, 0}}, {50, 7}, false},
        {"free hand from its press point", 1, {{0, 0}, {100, 0}}, {2, 0}, true},
        {"free hand of its press point alone", 1, {{5, 5}}, {5, 5}, false},
        {"free hand segment of length 0", 1, {{5, 5}, {5, 5}}, {5, 5}, false},
        {"circle inside", 5, {{0, 0}, {10, 0}}, {5, 4}, true},
        {"circle on its edge", 6, {{0, 0}, {10, 0}}, {10, 0}, true},
        {"circle outside", 5, {{0, 0}, {10, 0}}, {5, 6}, false},
        {"circle never moved: its centre", 5, {{3, 3}}, {3, 3}, true},
        {"circle never moved: beside it", 6, {{3, 3}}, {4, 3}, false},
        {"arrow shaft", 7, {{0, 0}, {100, 0}}, {20, 10}, true},
        {"arrow beside the shaft", 8, {{0, 0}, {100, 0}}, {20, 20}, false},
        {"arrow head", 8, {{0, 0}, {100, 0}}, {60, 25}, true},
        {"arrow past its tip", 7, {{0, 0}, {100, 0}}, {101, 0}, false},
        {"arrow of length 1", 7, {{0, 0}, {1, 0}}, {0, 0}, false},
        {"arrow of length 0", 8, {{4, 4}}, {4, 4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawn(c.tool, c.path)->hit_test(c.probe), c.hit);
    }
}

TEST(whiteboard_shapes, circles_take_the_drag_as_their_diameter) {
    const struct {
        wb_point_t to, centre;
    } cases[] = {{{5, 3}, {2, 1}}, {{-5, -3}, {-2, -1}}, {{0, 0}, {0, 0}}};
    for (const auto& c : cases) {
        circle_shape_t circle({0, 0}, red);
        circle.extend(c.to);
        EXPECT_EQ(circle.centre(), c.centre);
        EXPECT_EQ(circle.edge(), c.to);
    }
}

TEST(whiteboard_shapes, each_shape_draws_with_its_own_operation) {
    const struct {
        uint32_t tool;
        std::vector<wb_point_t> path;
        std::vector<std::string> calls;
    } cases[] = {
        // A press alone, or one resting in place, draws nothing; a quick
        // drag whose only move is its end draws from the press point.
        {1, {{0, 0}}, {}},
        {1, {{3, 3}, {3, 3}, {3, 3}}, {}},
        {1, {{0, 0}, {9, 9}}, {"line (0,0)(9,9) 1996488959 2"}},
        {1,
         {{0, 0}, {1, 1}, {1, 1}, {3, 3}},
         {"line (0,0)(1,1) 1996488959 2", "line (1,1)(3,3) 1996488959 2"}},
        {2, {{0, 0}, {4, 4}}, {"line (0,0)(4,4) 1996488959 1"}},
        {3, {{0, 0}, {4, 4}}, {"rect (0,0)(4,4)"}},
        {4, {{0, 0}, {4, 4}}, {"fill_rect (0,0)(4,4)"}},
        {5, {{0, 0}, {6, 8}}, {"circle (3,4) 5.000000 5.000000"}},
        {6, {{0, 0}, {6, 8}}, {"fill_circle (3,4) 5.000000"}},
        {7, {{0, 0}, {9, 0}}, {"arrow (0,0)(9,0)"}},
        {8, {{0, 0}, {9, 0}}, {"fill_arrow (0,0)(9,0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "tool " << c.tool << ", " << c.path.size() << " points");
        recording_canvas_t canvas;
        drawn(c.tool, c.path)->draw(canvas);
        EXPECT_EQ(canvas.calls, c.calls);
    }
}

TEST(whiteboard_shapes, a_stroke_keeps_at_most_its_cap_of_points) {
    free_hand_shape_t stroke({-1, 0}, red);
    for (size_t i = 0; i < free_hand_shape_t::max_points + 500; ++i)
        stroke.extend({int32_t(i), 0});
    ASSERT_EQ(stroke.points().size(), free_hand_shape_t::max_points);
    EXPECT_EQ(stroke.points().front().x, -1) << "the press point counts";
    EXPECT_EQ(stroke.points().back().x, int32_t(free_hand_shape_t::max_points - 2))
        << "later moves change nothing";
}

}  // namespace
}  // namespace collab
