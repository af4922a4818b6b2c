#include "frontend/view/view_port.h"

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "frontend/view/gl_surface.h"
#include "tests/frontend/view/view_fakes.h"
#include "tests/support/trace_capture.h"

namespace codec {
namespace {

using rects_t = std::vector<base::rect_t>;

struct dirty_case_t {
    const char* name;
    rects_t added;
    rects_t expected;
    int32_t width = 1000;  // the view port's size
    int32_t height = 1000;
};

base::rect_t block(int32_t c, int32_t r) {
    return base::rect_t::make(16 * c, 16 * r, 16 * c + 16, 16 * r + 16);
}

rects_t seventeen_then_adjacent() {
    rects_t out{block(0, 0)};
    for (int32_t r = 1; r <= 16; ++r)
        out.push_back(block(5, r));
    out.push_back(block(1, 0));  // extends the one 17 entries back: not looked at
    return out;
}

const dirty_case_t dirty_cases[] = {
    {"row merges", {block(0, 0), block(1, 0)}, {base::rect_t::make(0, 0, 32, 16)}},
    {"next row appended",
     {block(0, 0), block(1, 0), block(2, 1)},
     {base::rect_t::make(0, 0, 32, 16), block(2, 1)}},
    {"gap not merged", {block(0, 0), block(2, 0)}, {block(0, 0), block(2, 0)}},
    {"left neighbour not merged", {block(1, 0), block(0, 0)}, {block(1, 0), block(0, 0)}},
    {"other height not merged",
     {block(0, 0), base::rect_t::make(16, 0, 32, 8)},
     {block(0, 0), base::rect_t::make(16, 0, 32, 8)}},
    {"newest first",
     {block(0, 0), block(4, 3), block(1, 0)},
     {base::rect_t::make(0, 0, 32, 16), block(4, 3)}},
    {"16 back still merges",
     {block(0, 0), block(5, 1), block(5, 2), block(5, 3), block(5, 4), block(5, 5), block(5, 6),
      block(5, 7), block(5, 8), block(5, 9), block(5, 10), block(5, 11), block(5, 12), block(5, 13),
      block(5, 14), block(5, 15), block(1, 0)},
     {base::rect_t::make(0, 0, 32, 16), block(5, 1), block(5, 2), block(5, 3), block(5, 4),
      block(5, 5), block(5, 6), block(5, 7), block(5, 8), block(5, 9), block(5, 10), block(5, 11),
      block(5, 12), block(5, 13), block(5, 14), block(5, 15)}},
    {"17 back appended", seventeen_then_adjacent(), seventeen_then_adjacent()},
    {"clipped to the size",
     {base::rect_t::make(90, 40, 120, 70)},
     {base::rect_t::make(90, 40, 100, 50)},
     100,
     50},
    {"negative corner clipped",
     {base::rect_t::make(-8, -8, 8, 8)},
     {base::rect_t::make(0, 0, 8, 8)}},
    {"empty and outside ignored",
     {base::rect_t::make(5, 5, 5, 10), base::rect_t::make(100, 0, 116, 16),
      base::rect_t::make(0, 60, 16, 76)},
     {},
     100,
     50},
};

TEST(dirty_list_t, merges_clips_and_ignores_as_rectangles_come) {
    for (const dirty_case_t& c : dirty_cases) {
        SCOPED_TRACE(c.name);
        dirty_list_t list(nullptr);
        for (const base::rect_t& r : c.added)
            list.add(r, c.width, c.height);
        EXPECT_EQ(list.copy_out(), c.expected);
        EXPECT_EQ(list.is_empty(), c.expected.empty());
    }
}

// One view port of 64 x 32 on a recording context.
struct port_fixture_t {
    explicit port_fixture_t(uint32_t width = 64, uint32_t height = 32) {
        renderer.gl.ids = ids;
        EXPECT_TRUE(surface.set_view_port_count(1));
        EXPECT_TRUE(surface.set_view_port(0, base::size_t::make(int32_t(width), int32_t(height))));
        port = surface.view_port(0);
    }
    // Fills the write buffer with `value` everywhere and `mark` at block
    // (c, r), marks that block and commits.
    void frame(uint8_t value, int32_t c, int32_t r, uint8_t mark) {
        surface_lock_t write(surface, 1, 0);
        image_buffer_t& image = write.buffer();
        for (uint32_t y = 0; y < image.height(); ++y)
            for (uint32_t x = 0; x < image.width() * 4; ++x)
                image.row(y)[x] = (x / 64 == uint32_t(c) && y / 16 == uint32_t(r)) ? mark : value;
        surface.mark_dirty(0, uint32_t(c), uint32_t(r));
    }

    std::deque<uint32_t> ids;
    test::manual_clock_t clock;
    test::test_renderer_t renderer;
    gl_surface_t surface{nullptr, nullptr, &renderer, 0, &clock};
    base::ref_ptr_t<view_port_t> port;
};

TEST(view_port_t, upload_clears_the_slot_at_its_next_mark) {
    port_fixture_t f;
    f.port->upload(f.renderer.gl, false);  // a new texture is filled whole
    EXPECT_EQ(f.renderer.gl.of("upload_rects").back().rects,
              rects_t{base::rect_t::make(0, 0, 64, 32)});
    f.port->mark_dirty(block(0, 0));
    EXPECT_EQ(f.port->dirty_list(0).copy_out(), rects_t{block(0, 0)});
    f.port->upload(f.renderer.gl, false);
    EXPECT_EQ(f.renderer.gl.of("upload_rects").back().rects, rects_t{block(0, 0)});
    f.port->mark_dirty(block(3, 1));
    EXPECT_EQ(f.port->dirty_list(0).copy_out(), rects_t{block(3, 1)});
    f.port->mark_dirty(block(1, 1));
    EXPECT_EQ(f.port->dirty_list(0).copy_out(), (rects_t{block(3, 1), block(1, 1)}));
}

TEST(view_port_t, commit_copies_the_changed_rectangles_and_flips_the_write_slot) {
    port_fixture_t f;
    image_buffer_t slot0 = f.port->buffer(1);
    image_buffer_t slot1 = f.port->buffer(0);
    slot0.fill(0, 0, 0);
    slot1.fill(0, 0, 0);
    f.frame(0x11, 1, 1, 0xA5);
    EXPECT_EQ(f.surface.commit(0), 1u);
    EXPECT_EQ(f.port->write_index(), 1u);
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 64 * 4; ++x) {
            const bool in_block = x / 64 == 1 && y / 16 == 1;
            ASSERT_EQ(slot1.row(y)[x], in_block ? 0xA5 : 0) << x << "," << y;
        }
    }
    // The other slot is written next; the previous buffer is now slot 0.
    EXPECT_EQ(f.port->buffer(1).pixels(), slot1.pixels());
    EXPECT_EQ(f.port->buffer(0).pixels(), slot0.pixels());
    EXPECT_EQ(f.surface.commit(0), 0u);
}

TEST(view_port_t, first_update_uploads_everything_then_only_dirty_blocks) {
    port_fixture_t f;
    f.frame(0x20, 0, 0, 0x20);
    (void)f.surface.commit(0);
    (void)f.surface.update_view_port(0);
    std::vector<test::gl_call_t> uploads = f.renderer.gl.of("upload_rects");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].rects, rects_t{base::rect_t::make(0, 0, 64, 32)});

    {
        surface_lock_t write(f.surface, 1, 0);
        write.buffer().fill(1, 0, 0);
    }
    f.surface.mark_dirty(0, 0, 0);
    f.surface.mark_dirty(0, 3, 1);
    (void)f.surface.commit(0);
    (void)f.surface.update_view_port(0);
    uploads = f.renderer.gl.of("upload_rects");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].rects, (rects_t{block(0, 0), block(3, 1)}));
    EXPECT_EQ(uploads[1].ints, (std::vector<int64_t>{1, 64, 32}));
}

TEST(view_port_t, back_texture_zero_fails_the_view_port) {
    test::trace_capture_t trace;
    test::manual_clock_t clock;
    test::test_renderer_t renderer;
    renderer.gl.ids = {0};
    gl_surface_t surface(nullptr, nullptr, &renderer, 0, &clock);
    ASSERT_TRUE(surface.set_view_port_count(1));
    EXPECT_FALSE(surface.set_view_port(0, {64, 32}));
    EXPECT_FALSE(surface.view_port(0));
    EXPECT_TRUE(trace.contains("Could not create back texture."));
    EXPECT_EQ(renderer.gl.count("delete_texture"), 0u);
    // The next try gets a texture.
    EXPECT_TRUE(surface.set_view_port(0, {64, 32}));
}

TEST(view_port_t, every_texture_name_is_deleted_on_rebuild_and_destruction) {
    test::manual_clock_t clock;
    test::test_renderer_t renderer;
    renderer.gl.ids = {1281, 7};
    {
        gl_surface_t surface(nullptr, nullptr, &renderer, 0, &clock);
        ASSERT_TRUE(surface.set_view_port_count(1));
        ASSERT_TRUE(surface.set_view_port(0, {64, 32}));
        EXPECT_EQ(surface.view_port(0)->back_texture(), 1281u);
        surface.reset_gl_resources();
        EXPECT_EQ(surface.view_port(0)->back_texture(), 7u);
    }
    std::vector<int64_t> deleted;
    for (const test::gl_call_t& c : renderer.gl.of("delete_texture"))
        deleted.push_back(c.ints[0]);
    EXPECT_EQ(deleted, (std::vector<int64_t>{1281, 7}));
    EXPECT_TRUE(renderer.gl.textures.empty());
}

TEST(cursor_texture_t, draws_blended_inside_the_clip_and_nothing_once_released) {
    test::test_renderer_t renderer;
    image_buffer_t image(8, 4, pixel_format_x8r8g8b8);
    image.fill(1, 0, 0);
    {
        cursor_texture_t texture(&renderer);
        EXPECT_TRUE(texture.draw(image, base::rect_t::make(10, 50, 18, 46),
                                 base::rect_t::make(5, 90, 95, 10)));
        EXPECT_EQ(renderer.gl.ops(),
                  (std::vector<std::string>{"set_blend", "create_texture", "upload_rects",
                                            "set_scissor", "set_scissor_test", "draw_texture",
                                            "set_scissor_test", "set_blend"}));
        EXPECT_EQ(renderer.gl.of("set_scissor")[0].ints, (std::vector<int64_t>{5, 10, 90, 80}));
        EXPECT_EQ(renderer.gl.of("draw_texture")[0].ints,
                  (std::vector<int64_t>{1, 10, 50, 18, 46}));
        EXPECT_EQ(renderer.gl.of("set_blend")[1].ints, std::vector<int64_t>{0});
        // Made once per shape.
        texture.draw(image, base::rect_t::make(0, 0, 8, 4), base::rect_t::make(0, 0, 8, 4));
        EXPECT_EQ(renderer.gl.count("create_texture"), 1u);

        texture.release();
        EXPECT_EQ(renderer.gl.count("delete_texture"), 1u);
        const size_t calls = renderer.gl.calls.size();
        EXPECT_FALSE(
            texture.draw(image, base::rect_t::make(0, 0, 8, 4), base::rect_t::make(0, 0, 8, 4)));
        EXPECT_EQ(renderer.gl.calls.size(), calls);
    }
    EXPECT_EQ(renderer.gl.count("delete_texture"), 1u);
}

TEST(cursor_texture_t, leaves_blending_off_when_the_upload_throws) {
    test::test_renderer_t renderer;
    renderer.gl.throw_on_upload = true;
    image_buffer_t image(8, 4, pixel_format_x8r8g8b8);
    cursor_texture_t texture(&renderer);
    EXPECT_THROW(texture.draw(image, {}, {}), std::runtime_error);
    EXPECT_EQ(renderer.gl.ops().back(), "set_blend");
    EXPECT_EQ(renderer.gl.calls.back().ints, std::vector<int64_t>{0});

    test::test_renderer_t failing;
    failing.gl.ids = {0};
    cursor_texture_t none(&failing);
    try {
        none.draw(image, {}, {});
        ADD_FAILURE() << "no exception";
    } catch (const base::exception_t& e) {
        EXPECT_STREQ(e.what(), "Error creating texture.");
    }
    EXPECT_EQ(failing.gl.calls.back().ints, std::vector<int64_t>{0});
}

}  // namespace
}  // namespace codec
