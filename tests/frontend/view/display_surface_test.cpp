#include "frontend/view/display_surface.h"

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "frontend/view/gl_surface.h"
#include "tests/frontend/view/view_fakes.h"
#include "tests/support/trace_capture.h"

namespace codec {
namespace {

// A surface over an 800 x 600 drawable with `count` view ports.
struct surface_fixture_t {
    explicit surface_fixture_t(uint32_t view_mode, uint32_t count = 1)
        : widget(&renderer), surface(nullptr, &widget, &renderer, view_mode, &clock) {
        EXPECT_TRUE(surface.set_view_port_count(count));
    }

    test::manual_clock_t clock;
    test::test_renderer_t renderer;
    test::test_widget_t widget;
    gl_surface_t surface;
};

struct layout_case_t {
    const char* name;
    uint32_t mode;
    base::size_t picture;
    float fx, fy;
    base::rect_t view;
    bool scaled, scroll_h, scroll_v;
    base::int_pair_t offset;
};

const layout_case_t layout_cases[] = {
    {"actual, smaller", 0, {640, 480}, 0, 0, {80, 60, 720, 540}, false, false, false, {0, 0}},
    {"actual, as wide", 0, {800, 480}, 0, 0, {0, 60, 800, 540}, false, true, false, {0, 0}},
    {"actual, larger",
     0,
     {1920, 1080},
     0.5f,
     1.0f,
     {0, 0, 800, 600},
     false,
     true,
     true,
     {560, 480}},
    {"fit enlarges", 1, {640, 480}, 0, 0, {0, 0, 800, 600}, true, false, false, {0, 0}},
    {"fit, wide", 1, {400, 100}, 0, 0, {0, 200, 800, 400}, true, false, false, {0, 0}},
    {"shrink keeps", 2, {640, 480}, 0, 0, {80, 60, 720, 540}, false, false, false, {0, 0}},
    {"shrink 1080p", 2, {1920, 1080}, 0, 0, {0, 75, 800, 525}, true, false, false, {0, 0}},
    {"stretch", 3, {640, 480}, 0, 0, {0, 0, 800, 600}, true, false, false, {0, 0}},
    {"stretch as wide", 3, {800, 100}, 0, 0, {0, 0, 800, 600}, false, false, false, {0, 0}},
    {"other mode", 7, {640, 480}, 0, 0, {0, 0, 640, 480}, false, false, false, {0, 0}},
};

TEST(display_surface_t, lays_out_each_view_mode) {
    for (const layout_case_t& c : layout_cases) {
        SCOPED_TRACE(c.name);
        surface_fixture_t f(c.mode);
        ASSERT_TRUE(f.surface.set_view_port(0, c.picture));
        (void)f.surface.set_scroll_position(c.fx, c.fy);
        base::rect_t v;
        bool scaled = !c.scaled;
        f.surface.view_rect(v, &scaled);
        EXPECT_EQ(v, c.view) << v.x1 << "," << v.y1 << "," << v.x2 << "," << v.y2;
        EXPECT_EQ(scaled, c.scaled);
        bool h = false, vv = false;
        const base::int_pair_t offset = f.surface.scroll_state(h, vv);
        EXPECT_EQ(h, c.scroll_h);
        EXPECT_EQ(vv, c.scroll_v);
        EXPECT_EQ(offset, c.offset) << offset.x << "," << offset.y;
    }
}

TEST(display_surface_t, fixed_mode_keeps_the_rectangle_and_no_view_port_empties_it) {
    surface_fixture_t f(0);
    ASSERT_TRUE(f.surface.set_view_port(0, {640, 480}));
    f.surface.set_view_mode(4);
    f.renderer.drawable = base::rect_t::make(0, 0, 1000, 1000);
    f.surface.layout();
    base::rect_t v;
    f.surface.view_rect(v);
    EXPECT_EQ(v, base::rect_t::make(80, 60, 720, 540));

    surface_fixture_t g(0);
    ASSERT_TRUE(g.surface.set_view_port(0, {1920, 1080}));
    g.surface.switch_view_port(-1);
    g.surface.view_rect(v);
    EXPECT_TRUE(v == base::rect_t{});
    bool h = true, vv = true;
    (void)g.surface.scroll_state(h, vv);
    EXPECT_FALSE(h);
    EXPECT_FALSE(vv);
    base::int_pair_t p{300, 200};
    EXPECT_FALSE(g.surface.map_point(p));
    EXPECT_EQ(p, (base::int_pair_t{0, 0}));
}

struct map_case_t {
    const char* name;
    uint32_t mode;
    base::size_t picture;
    float fx, fy;
    base::int_pair_t in, out;
    bool inside;
};

const map_case_t map_cases[] = {
    {"shrunk to half, centre", 2, {1600, 1200}, 0, 0, {400, 300}, {800, 600}, true},
    {"shrunk, origin", 2, {1600, 1200}, 0, 0, {0, 0}, {0, 0}, true},
    {"shrunk, far corner", 2, {1600, 1200}, 0, 0, {799, 599}, {1599, 1199}, true},
    {"actual centred", 0, {640, 480}, 0, 0, {100, 70}, {20, 10}, true},
    {"left of the view", 0, {640, 480}, 0, 0, {10, 70}, {0, 10}, false},
    {"below the view", 0, {640, 480}, 0, 0, {100, 590}, {20, 479}, false},
    {"scrolled both", 0, {1920, 1080}, 0.5f, 1.0f, {10, 20}, {570, 500}, true},
    {"scrolled across", 0, {1920, 600}, 1.0f, 0, {0, 599}, {1120, 599}, true},
    // Found by fuzzing: the offset from V overflowed before the clamp.
    {"far outside, shrunk", 2, {1600, 1200}, 0, 0, {INT32_MIN, INT32_MAX}, {0, 1199}, false},
    {"far outside, actual", 0, {640, 480}, 0, 0, {INT32_MIN + 3, INT32_MIN}, {0, 0}, false},
};

TEST(display_surface_t, maps_widget_points_into_the_picture) {
    for (const map_case_t& c : map_cases) {
        SCOPED_TRACE(c.name);
        surface_fixture_t f(c.mode);
        ASSERT_TRUE(f.surface.set_view_port(0, c.picture));
        (void)f.surface.set_scroll_position(c.fx, c.fy);
        base::int_pair_t p = c.in;
        EXPECT_EQ(f.surface.map_point(p), c.inside);
        EXPECT_EQ(p, c.out) << p.x << "," << p.y;
    }
}

TEST(display_surface_t, view_port_table_starts_empty_and_checks_indexes) {
    surface_fixture_t f(2, 3);
    EXPECT_EQ(f.surface.view_port_count(), 3u);
    EXPECT_EQ(f.surface.current_view_port(), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.surface.view_port_size(i), (base::size_t{0, 0}));
        EXPECT_EQ(f.surface.view_port_scale(i), (std::pair<float, float>{1.0f, 1.0f}));
    }
    f.surface.set_view_port_scale(2, 0.5f, 2.0f);
    EXPECT_EQ(f.surface.view_port_scale(2), (std::pair<float, float>{0.5f, 2.0f}));

    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const base::exception_t& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message([&] { f.surface.switch_view_port(3); }),
              "Could not switch to view port. Index out of bounds.");
    EXPECT_EQ(message([&] {
                  (void)f.surface.set_view_port(3, {10, 10});
              }),
              "set: Viewport index out of bounds.");
    EXPECT_EQ(message([&] { f.surface.set_view_port_scale(3, 1, 1); }),
              "Viewport index out of bounds.");
    EXPECT_EQ(message([&] { (void)f.surface.view_port_size(3); }),
              "get: Viewport index out of bounds.");
    EXPECT_EQ(message([&] { f.surface.check_index(3); }), "Bad view port index (3, 3).");
    EXPECT_EQ(message([&] { f.surface.mark_dirty(7, 0, 0); }), "Bad view port index (7, 3).");
    EXPECT_EQ(message([&] { (void)f.surface.lock(1, 1); }), "View port not initialized in lock.");
    f.surface.switch_view_port(2);
    EXPECT_EQ(f.surface.current_view_port(), 2);
}

TEST(display_surface_t, refuses_peer_sizes_and_counts_before_allocating) {
    test::trace_capture_t trace;
    surface_fixture_t f(0, 1);
    const size_t textures = f.renderer.gl.count("create_texture");
    for (const base::size_t& size : {base::size_t{0, 5}, base::size_t{20000, 10},
                                     base::size_t{10, 16385}, base::size_t{-4, 10}}) {
        EXPECT_FALSE(f.surface.set_view_port(0, size));
        EXPECT_EQ(f.surface.view_port_size(0), (base::size_t{0, 0}));
    }
    EXPECT_FALSE(f.surface.view_port(0));
    EXPECT_EQ(f.renderer.gl.count("create_texture"), textures);
    EXPECT_TRUE(trace.contains("Refused view port 0 of 20000 x 10"));
    EXPECT_TRUE(f.surface.set_view_port(0, {16384, 1}));

    test::test_renderer_t renderer;
    gl_surface_t other(nullptr, nullptr, &renderer, 0, &f.clock);
    EXPECT_FALSE(other.set_view_port_count(256));
    EXPECT_TRUE(trace.contains("Refused 256 view ports"));
    EXPECT_TRUE(other.set_view_port_count(255));
}

TEST(display_surface_t, second_view_port_count_ends_the_process) {
    EXPECT_DEATH(
        {
            surface_fixture_t f(0, 2);
            (void)f.surface.set_view_port_count(2);
        },
        "made once");
}

TEST(display_surface_t, cursor_flags_pick_the_remote_or_built_in_cursor_on_the_gui_thread) {
    test::thread_executor_t gui;
    test::manual_clock_t clock;
    test::test_renderer_t renderer;
    struct counting_surface_t : gl_surface_t {
        using gl_surface_t::gl_surface_t;
        void cursor_applied() override { ++applied; }
        int applied = 0;
    };
    const void* address = nullptr;
    {
        counting_surface_t surface(&gui, nullptr, &renderer, 0, &clock);
        address = &surface;
        base::ref_ptr_t<x11::cursor_shape_t> remote(
            new x11::cursor_shape_t(x11::cursor_shape_t::kind_blank));
        surface.set_cursor(remote);
        ASSERT_EQ(renderer.pointer_calls.size(), 1u);
        EXPECT_EQ(renderer.pointer_calls[0].shape.get(), remote.get());
        EXPECT_EQ(renderer.pointer_calls[0].flags, 0xAu);
        EXPECT_EQ(renderer.pointer_calls[0].thread, gui.id());
        EXPECT_EQ(surface.applied, 1);

        for (uint32_t bit : {2u, 4u, 8u}) {
            SCOPED_TRACE(bit);
            surface.set_cursor_flags(bit, false);
            const test::pointer_call_t& call = renderer.pointer_calls.back();
            EXPECT_NE(call.shape.get(), remote.get());
            EXPECT_EQ(call.shape->kind(), x11::cursor_shape_t::kind_arrow);
            EXPECT_EQ(call.flags, (0xEu & ~bit) & 0xAu);
            EXPECT_EQ(call.thread, gui.id());
            surface.set_cursor_flags(bit, true);
            EXPECT_EQ(renderer.pointer_calls.back().shape.get(), remote.get());
        }
        EXPECT_EQ(surface.applied, 7);
        EXPECT_EQ(surface.cursor_flags(), 0xEu);
    }
    ASSERT_EQ(gui.cancelled.size(), 1u);
    EXPECT_EQ(gui.cancelled[0], address);
}

TEST(display_surface_t, forwards_the_widget_hook) {
    surface_fixture_t f(0);
    EXPECT_EQ(f.surface.widget_hook(1, 2, 3, 4, 5), 54321u);
    test::test_renderer_t renderer;
    gl_surface_t bare(nullptr, nullptr, &renderer, 0, &f.clock);
    EXPECT_EQ(bare.widget_hook(1, 2, 3, 4, 5), 0u);
    bare.set_user_value(0x123456789ull);
    EXPECT_EQ(bare.user_value(), 0x123456789ull);
    EXPECT_EQ(bare.render_mode(), 1);
}

}  // namespace
}  // namespace codec
