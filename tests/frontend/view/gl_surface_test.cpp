#include "frontend/view/gl_surface.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/frontend/view/view_fakes.h"
#include "x11/cursor_shape.h"

namespace codec {
namespace {

using ints_t = std::vector<int64_t>;

// A surface with `count` view ports of 640 x 480 (view port 0 current).
struct gl_fixture_t {
    explicit gl_fixture_t(uint32_t view_mode = 0, uint32_t count = 1,
                          base::rect_t drawable = base::rect_t::make(0, 0, 800, 600))
        : renderer(drawable), surface(nullptr, nullptr, &renderer, view_mode, &clock) {
        EXPECT_TRUE(surface.set_view_port_count(count));
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_TRUE(surface.set_view_port(i, {640, 480}));
        renderer.gl.calls.clear();
    }
    // A visible 16 x 16 remote cursor with hotspot (3, 4) at `position`.
    void show_cursor(base::int_pair_t position) {
        image_buffer_t image(16, 16, pixel_format_x8r8g8b8);
        image.fill(1, 1, 1);
        cursor = new x11::cursor_shape_t(image, 3, 4);
        ASSERT_TRUE(cursor->decompress_image());
        surface.set_cursor(cursor);
        surface.set_cursor_visible(true);
        surface.set_cursor_position(position);
    }
    uint32_t back_texture(uint32_t index) { return surface.view_port(index)->back_texture(); }
    size_t draws_of(uint32_t texture) {
        size_t n = 0;
        for (const test::gl_call_t& c : renderer.gl.of("draw_texture"))
            n += c.ints[0] == texture ? 1 : 0;
        return n;
    }

    test::manual_clock_t clock;
    test::test_renderer_t renderer;
    gl_surface_t surface;
    base::ref_ptr_t<x11::cursor_shape_t> cursor;
};

TEST(gl_surface_t, construction_asks_the_draw_mode_and_pixel_format) {
    test::manual_clock_t clock;
    test::test_renderer_t renderer;
    renderer.gl.format = pixel_format_x8r8g8b8;
    gl_surface_t surface(nullptr, nullptr, &renderer, 2, &clock);
    EXPECT_EQ(renderer.draw_modes, std::vector<int32_t>{1});
    EXPECT_EQ(surface.pixel_format(), uint32_t(pixel_format_x8r8g8b8));
    EXPECT_EQ(surface.first_ready_view_port(), 0u);
    EXPECT_THROW(gl_surface_t(nullptr, nullptr, nullptr, 0, &clock), base::exception_t);
}

TEST(gl_surface_t, paints_the_background_around_the_view_rectangle) {
    // 640 x 480 centred in 840 x 580: V = (100, 50, 740, 530).
    gl_fixture_t f(0, 1, base::rect_t::make(0, 0, 840, 580));
    (void)f.surface.repaint();
    const std::vector<test::gl_call_t> quads = f.renderer.gl.of("fill_quad");
    ASSERT_EQ(quads.size(), 6u);
    const float g = 0.5f, low = 98.0f / 255.0f, fr = 0.2f;
    const std::vector<float> grey(12, g), frame(12, fr);
    EXPECT_EQ(quads[0].ints, (ints_t{0, 100, 840, 580}));
    EXPECT_EQ(quads[0].floats, grey);
    EXPECT_EQ(quads[1].ints, (ints_t{0, 0, 840, 100}));
    EXPECT_EQ(quads[1].floats,
              (std::vector<float>{low, low, low, g, g, g, low, low, low, g, g, g}));
    EXPECT_EQ(quads[2].ints, (ints_t{99, 50, 100, 530}));
    EXPECT_EQ(quads[3].ints, (ints_t{100, 49, 740, 50}));
    EXPECT_EQ(quads[4].ints, (ints_t{740, 50, 741, 530}));
    EXPECT_EQ(quads[5].ints, (ints_t{100, 530, 740, 531}));
    for (size_t i = 2; i < 6; ++i)
        EXPECT_EQ(quads[i].floats, frame);
    // The picture fills V, turned upside down for GL.
    const std::vector<test::gl_call_t> draws = f.renderer.gl.of("draw_texture");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].ints, (ints_t{f.back_texture(0), 100, 530, 740, 50}));
    EXPECT_EQ(draws[0].floats, (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(f.renderer.gl.ops().front(), "begin");
    EXPECT_EQ(f.renderer.presents, 1);
}

TEST(gl_surface_t, scrolled_view_draws_the_visible_part_of_the_texture) {
    gl_fixture_t f(0, 1);
    ASSERT_TRUE(f.surface.set_view_port(0, {1600, 480}));
    (void)f.surface.set_scroll_position(0.5f, 0);
    f.renderer.gl.calls.clear();
    (void)f.surface.repaint();
    const test::gl_call_t draw = f.renderer.gl.of("draw_texture").at(0);
    EXPECT_EQ(draw.ints, (ints_t{f.back_texture(0), 0, 540, 800, 60}));
    EXPECT_EQ(draw.floats, (std::vector<float>{0.25f, 0, 0.75f, 1}));
}

TEST(gl_surface_t, update_of_another_view_port_uploads_and_keeps_the_shown_picture) {
    gl_fixture_t f(0, 2);
    f.show_cursor({20, 20});
    (void)f.surface.update_view_port(1);
    EXPECT_EQ(f.renderer.gl.of("upload_rects").at(0).ints[0], f.back_texture(1));
    // Nothing drawn over the shown monitor's picture.
    EXPECT_EQ(f.renderer.gl.count("fill_quad"), 0u);
    EXPECT_EQ(f.renderer.gl.count("draw_texture"), 0u);
    EXPECT_EQ(f.renderer.presents, 0);
    EXPECT_EQ(f.surface.view_port(1)->display_index(), 1u);
}

// Marks blocks (column, row) of view port 0, commits and updates.
void frame_with(gl_fixture_t& f, std::vector<std::pair<uint32_t, uint32_t>> blocks) {
    for (const auto& [c, r] : blocks)
        f.surface.mark_dirty(0, c, r);
    (void)f.surface.commit(0);
    (void)f.surface.update_view_port(0);
}

TEST(gl_surface_t, later_frames_draw_only_their_changed_blocks) {
    // 640 x 480 centred in 840 x 580: V = (100, 50, 740, 530).
    gl_fixture_t f(0, 1, base::rect_t::make(0, 0, 840, 580));
    frame_with(f, {{0, 0}});
    EXPECT_FALSE(f.surface.last_update_partial());  // the first is whole
    f.renderer.gl.calls.clear();
    f.renderer.presents = 0;

    frame_with(f, {{1, 2}, {2, 2}, {39, 29}});
    EXPECT_TRUE(f.surface.last_update_partial());
    EXPECT_EQ(f.renderer.gl.count("fill_quad"), 0u);
    const std::vector<test::gl_call_t> draws = f.renderer.gl.of("draw_texture");
    ASSERT_EQ(draws.size(), 2u);
    // Blocks (1, 2)-(2, 2) merged: picture (16, 32)-(48, 48), turned upside
    // down for GL (H = 580).
    EXPECT_EQ(draws[0].ints, (ints_t{f.back_texture(0), 116, 580 - 82, 148, 580 - 98}));
    EXPECT_EQ(draws[0].floats,
              (std::vector<float>{16.0f / 640, 32.0f / 480, 48.0f / 640, 48.0f / 480}));
    EXPECT_EQ(draws[1].ints, (ints_t{f.back_texture(0), 724, 580 - 514, 740, 580 - 530}));
    EXPECT_EQ(draws[1].floats, (std::vector<float>{624.0f / 640, 464.0f / 480, 1, 1}));
    // Only the changed part is shown again.
    ASSERT_EQ(f.renderer.areas.size(), 1u);
    EXPECT_EQ(f.renderer.areas[0], base::rect_t::make(116, 82, 740, 530));
    EXPECT_EQ(f.renderer.presents, 1);
}

TEST(gl_surface_t, a_changed_view_or_a_lost_target_draws_the_next_frame_whole) {
    struct case_t {
        const char* name;
        std::function<void(gl_fixture_t&)> change;
    };
    const case_t cases[] = {
        {"nothing", [](gl_fixture_t&) {}},
        {"new drawable size",
         [](gl_fixture_t& f) {
             f.renderer.drawable = base::rect_t::make(0, 0, 700, 500);
             f.surface.layout();
         }},
        {"scrolled",
         [](gl_fixture_t& f) {
             f.renderer.drawable = base::rect_t::make(0, 0, 600, 400);
             f.surface.layout();
             frame_with(f, {{0, 0}});
             (void)f.surface.set_scroll_position(0.5f, 0.5f);
             f.surface.layout();
         }},
        {"view mode", [](gl_fixture_t& f) { f.surface.set_view_mode(view_mode_stretch); }},
        {"paused frame",
         [](gl_fixture_t& f) {
             f.surface.set_paused(true);
             frame_with(f, {{3, 3}});
             f.surface.set_paused(false);
         }},
        {"new textures", [](gl_fixture_t& f) { f.surface.reset_gl_resources(); }},
        {"lost target", [](gl_fixture_t& f) { ++f.renderer.gl.generation; }},
        {"most of the view changed",
         [](gl_fixture_t& f) {
             for (uint32_t r = 0; r < 30; ++r)
                 for (uint32_t c = 0; c < 40; ++c)
                     f.surface.mark_dirty(0, c, r);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        gl_fixture_t f(0, 1);
        frame_with(f, {{0, 0}});
        c.change(f);
        f.renderer.gl.calls.clear();
        frame_with(f, {{5, 5}});
        const bool whole = std::string(c.name) != "nothing";
        EXPECT_EQ(f.surface.last_update_partial(), !whole);
        EXPECT_EQ(f.renderer.gl.count("fill_quad"), whole ? 6u : 0u);
    }
}

TEST(gl_surface_t, the_pointer_moves_off_its_old_place_in_a_partial_frame) {
    gl_fixture_t f(0, 1, base::rect_t::make(0, 0, 640, 480));
    f.show_cursor({20, 20});
    frame_with(f, {{0, 0}});
    f.surface.set_cursor_position({200, 100});
    f.renderer.gl.calls.clear();
    frame_with(f, {{30, 20}});
    ASSERT_TRUE(f.surface.last_update_partial());
    const std::vector<test::gl_call_t> draws = f.renderer.gl.of("draw_texture");
    ASSERT_EQ(draws.size(), 3u);
    // The block, then the picture over the pointer's old place (hotspot
    // (3, 4): (17, 16)-(33, 32)), then the pointer at its new one.
    EXPECT_EQ(draws[0].ints, (ints_t{f.back_texture(0), 480, 480 - 320, 496, 480 - 336}));
    EXPECT_EQ(draws[1].ints, (ints_t{f.back_texture(0), 17, 480 - 16, 33, 480 - 32}));
    EXPECT_EQ(draws[2].ints[1], 197);
    EXPECT_EQ(draws[2].ints[2], 480 - 96);
    ASSERT_EQ(f.renderer.areas.size(), 1u);
    EXPECT_EQ(f.renderer.areas[0], base::rect_t::make(17, 16, 496, 336));
}

TEST(gl_surface_t, night_mode_darkens_the_picture_but_not_the_pointer) {
    // V = (100, 50, 740, 530) in 840 x 580.
    gl_fixture_t f(0, 1, base::rect_t::make(0, 0, 840, 580));
    f.show_cursor({20, 20});
    frame_with(f, {{0, 0}});
    f.surface.set_night(true);
    f.renderer.gl.calls.clear();
    frame_with(f, {{1, 1}});
    // Drawn whole, the dark quad between the picture and the pointer.
    EXPECT_FALSE(f.surface.last_update_partial());
    std::vector<std::string> ops = f.renderer.gl.ops();
    const auto picture = std::find(ops.begin(), ops.end(), "draw_texture");
    ASSERT_NE(picture, ops.end());
    EXPECT_EQ(std::vector<std::string>(picture, picture + 4),
              (std::vector<std::string>{"draw_texture", "set_blend", "fill_quad", "set_blend"}));
    const test::gl_call_t dark = f.renderer.gl.of("fill_quad").back();
    EXPECT_EQ(dark.ints, (ints_t{100, 50, 740, 530}));
    EXPECT_EQ(dark.floats, std::vector<float>(12, 0.0f));
    EXPECT_EQ(f.renderer.gl.alphas.back(), 0.5f);
    EXPECT_EQ(f.renderer.gl.of("set_blend")[0].ints, (ints_t{1}));
    EXPECT_EQ(f.renderer.gl.of("set_blend")[1].ints, (ints_t{0}));
    // Off again: no dark quad, and frames go back to their changed parts.
    f.surface.set_night(false);
    (void)f.surface.repaint();
    f.renderer.gl.calls.clear();
    frame_with(f, {{2, 2}});
    EXPECT_TRUE(f.surface.last_update_partial());
    EXPECT_EQ(f.renderer.gl.count("fill_quad"), 0u);
}

TEST(gl_surface_t, scaled_parts_take_a_pixel_around_and_the_whole_quads_coordinates) {
    // 640 x 480 stretched over 1280 x 960: each picture pixel is 2 x 2.
    gl_fixture_t f(view_mode_stretch, 1, base::rect_t::make(0, 0, 1280, 960));
    f.surface.layout();
    frame_with(f, {{0, 0}});
    f.renderer.gl.calls.clear();
    frame_with(f, {{2, 1}});
    ASSERT_TRUE(f.surface.last_update_partial());
    const test::gl_call_t draw = f.renderer.gl.of("draw_texture").at(0);
    // Picture (31, 15)-(49, 33) with the filter's pixel around it.
    EXPECT_EQ(draw.ints, (ints_t{f.back_texture(0), 62, 960 - 30, 98, 960 - 66}));
    EXPECT_FLOAT_EQ(draw.floats[0], 31.0f / 640);
    EXPECT_FLOAT_EQ(draw.floats[1], 15.0f / 480);
    EXPECT_FLOAT_EQ(draw.floats[2], 49.0f / 640);
    EXPECT_FLOAT_EQ(draw.floats[3], 33.0f / 480);
}

TEST(gl_surface_t, paused_updates_upload_and_flip_but_draw_nothing) {
    gl_fixture_t f(0, 1);
    f.surface.set_paused(true);
    (void)f.surface.update_view_port(0);
    EXPECT_EQ(f.renderer.gl.ops(), (std::vector<std::string>{"begin", "upload_rects"}));
    EXPECT_EQ(f.renderer.presents, 0);
    EXPECT_EQ(f.surface.view_port(0)->display_index(), 1u);
    f.surface.set_paused(false);
    (void)f.surface.update_view_port(0);
    EXPECT_EQ(f.renderer.presents, 1);
}

TEST(gl_surface_t, reset_uploads_everything_and_rebuilds_the_cursor_texture) {
    gl_fixture_t f(0, 1);
    f.show_cursor({20, 20});
    (void)f.surface.update_view_port(0);
    (void)f.surface.update_view_port(0);
    EXPECT_EQ(f.renderer.gl.count("upload_rects"), 2u);  // picture, then the cursor once
    const uint32_t old_back = f.back_texture(0);
    f.renderer.gl.calls.clear();

    f.surface.reset_gl_resources();
    EXPECT_NE(f.back_texture(0), old_back);
    (void)f.surface.update_view_port(0);
    const std::vector<test::gl_call_t> uploads = f.renderer.gl.of("upload_rects");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].rects, std::vector<base::rect_t>{base::rect_t::make(0, 0, 640, 480)});
    EXPECT_EQ(uploads[1].ints, (ints_t{f.renderer.gl.of("create_texture").back().ints[2], 16, 16}));
    EXPECT_EQ(f.renderer.gl.count("create_texture"), 2u);  // back texture and cursor
}

TEST(gl_surface_t, a_view_port_made_later_is_uploaded_whole_first) {
    gl_fixture_t f(0, 1);
    (void)f.surface.update_view_port(0);  // clears the surface's full redraw
    ASSERT_TRUE(f.surface.set_view_port(0, {320, 240}));
    f.surface.mark_dirty(0, 1, 1);
    (void)f.surface.commit(0);
    (void)f.surface.update_view_port(0);
    f.surface.mark_dirty(0, 2, 2);
    (void)f.surface.commit(0);
    (void)f.surface.update_view_port(0);
    const std::vector<test::gl_call_t> uploads = f.renderer.gl.of("upload_rects");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[1].rects, std::vector<base::rect_t>{base::rect_t::make(0, 0, 320, 240)});
    EXPECT_EQ(uploads[2].rects, std::vector<base::rect_t>{base::rect_t::make(32, 32, 48, 48)});
}

TEST(gl_surface_t, same_size_keeps_the_view_port_and_another_makes_a_new_one) {
    gl_fixture_t f(0, 1);
    const base::ref_ptr_t<view_port_t> first = f.surface.view_port(0);
    {
        surface_lock_t write(f.surface, 1, 0);
        write.buffer().fill(1, 0, 0);
    }
    ASSERT_TRUE(f.surface.set_view_port(0, {640, 480}));
    EXPECT_EQ(f.surface.view_port(0).get(), first.get());
    ASSERT_TRUE(f.surface.set_view_port(0, {320, 480}));
    EXPECT_NE(f.surface.view_port(0).get(), first.get());
    EXPECT_EQ(f.surface.view_port(0)->size(), (base::size_t{320, 480}));
    EXPECT_EQ(f.renderer.gl.count("delete_texture"), 0u);  // `first` is still held here
}

struct cursor_case_t {
    const char* name;
    uint32_t mode;
    base::size_t picture;
    ints_t target;  // x1, y1, x2, y2 in GL coordinates
    ints_t scissor;
};

const cursor_case_t cursor_cases[] = {
    // V = (80, 60, 720, 540); R = (197, 96, 213, 112) moved by V's corner.
    {"actual size", 0, {640, 480}, {277, 444, 293, 428}, {80, 60, 640, 480}},
    // V = (0, 75, 800, 525), scale 800 / 1600 = 0.5 in both directions.
    {"shrunk to half", 2, {1600, 900}, {98, 477, 106, 469}, {0, 75, 800, 450}},
};

TEST(gl_surface_t, pointer_far_outside_saturates_instead_of_overflowing) {
    gl_fixture_t f(0, 1);
    f.show_cursor({INT32_MAX, INT32_MIN});
    (void)f.surface.repaint();
    const std::vector<test::gl_call_t> draws = f.renderer.gl.of("draw_texture");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(ints_t(draws[1].ints.begin() + 1, draws[1].ints.end()),
              (ints_t{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}));
}

TEST(gl_surface_t, draws_the_pointer_at_its_hotspot_in_gl_coordinates) {
    for (const cursor_case_t& c : cursor_cases) {
        SCOPED_TRACE(c.name);
        gl_fixture_t f(c.mode, 1);
        ASSERT_TRUE(f.surface.set_view_port(0, c.picture));
        f.show_cursor({200, 100});
        f.renderer.gl.calls.clear();
        (void)f.surface.repaint();
        const std::vector<test::gl_call_t> draws = f.renderer.gl.of("draw_texture");
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_EQ(ints_t(draws[1].ints.begin() + 1, draws[1].ints.end()), c.target);
        EXPECT_EQ(f.renderer.gl.of("set_scissor").at(0).ints, c.scissor);
    }
}

TEST(gl_surface_t, hidden_or_replaced_pointer_shapes) {
    gl_fixture_t f(0, 1);
    f.show_cursor({200, 100});
    (void)f.surface.repaint();
    x11::cursor_renderer_t* first = f.cursor->renderer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(f.renderer.gl.count("create_texture"), 1u);
    // A new shape releases the texture of the old one.
    base::ref_ptr_t<x11::cursor_shape_t> old = f.cursor;
    f.show_cursor({200, 100});
    EXPECT_TRUE(static_cast<cursor_texture_t*>(old->renderer())->released());
    f.surface.set_cursor_visible(false);
    f.renderer.gl.calls.clear();
    (void)f.surface.repaint();
    EXPECT_EQ(f.renderer.gl.count("draw_texture"), 1u);
}

TEST(gl_surface_t, pointer_moves_repaint_once_per_tick_period) {
    gl_fixture_t f(0, 1);
    f.show_cursor({10, 10});
    f.surface.tick();
    EXPECT_EQ(f.renderer.presents, 0);  // the move is not old enough
    f.clock.now += 5000;
    f.surface.set_cursor_position({12, 10});
    f.clock.now += 12000;
    f.surface.tick();
    EXPECT_EQ(f.renderer.presents, 1);
    f.clock.now += 16667;
    f.surface.tick();
    EXPECT_EQ(f.renderer.presents, 1);  // nothing moved since
    EXPECT_EQ(f.surface.cursor_position(), (base::int_pair_t{12, 10}));

    f.surface.set_cursor_visible(false);
    f.surface.set_cursor_position({50, 50});
    f.clock.now += 20000;
    f.surface.tick();
    EXPECT_EQ(f.renderer.presents, 1);
    EXPECT_EQ(f.surface.cursor_position(), (base::int_pair_t{12, 10}));
}

// Reading the clock happens with the move mutex held; a clock that stalls
// there shows whether another pointer update waits for that mutex.
class stalling_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        return 5;
    }
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool entered = false;
    bool released = false;
};

TEST(gl_surface_t, pointer_updates_never_wait_for_the_move_mutex) {
    stalling_clock_t clock;
    test::test_renderer_t renderer;
    gl_surface_t surface(nullptr, nullptr, &renderer, 0, &clock);
    ASSERT_TRUE(surface.set_view_port_count(1));
    ASSERT_TRUE(surface.set_view_port(0, {64, 64}));
    surface.set_cursor_visible(true);
    std::thread holder([&] { surface.set_cursor_position({1, 1}); });
    {
        std::unique_lock lock(clock.mutex);
        clock.changed.wait(lock, [&] { return clock.entered; });
    }
    // The holder is inside the move mutex: this update must return.
    surface.set_cursor_position({2, 2});
    EXPECT_EQ(surface.cursor_position(), (base::int_pair_t{2, 2}));
    {
        std::lock_guard lock(clock.mutex);
        clock.released = true;
    }
    clock.changed.notify_all();
    holder.join();
}

TEST(gl_surface_t, visible_cursor_without_a_view_port_shown_is_refused) {
    gl_fixture_t f(0, 1);
    f.surface.switch_view_port(-1);
    f.surface.set_cursor_visible(true);
    EXPECT_THROW(f.surface.set_cursor_position({1, 1}), base::invalid_argument_exception_t);
}

TEST(gl_surface_t, real_timer_repaints_pointer_motion) {
    test::test_renderer_t renderer;
    gl_surface_t surface(nullptr, nullptr, &renderer, 0);
    ASSERT_TRUE(surface.set_view_port_count(1));
    ASSERT_TRUE(surface.set_view_port(0, {64, 64}));
    surface.set_cursor_visible(true);
    surface.set_cursor_position({5, 5});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard lock(renderer.mutex);
            if (renderer.presents > 0)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    surface.set_cursor_visible(false);
}

// Paints take a while, so a timer tick is often under way when the surface
// goes; the surface must wait for it and never be reached afterwards.
TEST(gl_surface_t, destruction_waits_for_a_tick_in_progress) {
    struct slow_renderer_t : test::test_renderer_t {
        int64_t run_with_context(const gl_work_t& work) override {
            std::lock_guard lock(mutex);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            return test::test_renderer_t::run_with_context(work);
        }
    };
    slow_renderer_t renderer;
    for (int i = 0; i < 6; ++i) {
        auto surface = std::make_unique<gl_surface_t>(nullptr, nullptr, &renderer, 0);
        ASSERT_TRUE(surface->set_view_port_count(1));
        ASSERT_TRUE(surface->set_view_port(0, {16, 16}));
        surface->set_cursor_visible(true);
        surface->set_cursor_position({1, 1});
        // Wait for a repaint to start, then drop the surface under it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            std::unique_lock lock(renderer.mutex, std::try_to_lock);
            if (!lock.owns_lock())
                break;  // a work item holds it: the tick is painting
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        surface.reset();
    }
    std::lock_guard lock(renderer.mutex);
    EXPECT_GT(renderer.presents, 0);
}

}  // namespace
}  // namespace codec
