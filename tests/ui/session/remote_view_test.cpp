// The remote view and its renderers on Mesa's software GL under a private
// Xvfb: a known picture goes through the display surface, the GL view's
// framebuffer and its copy onto the widget, and is read back from the
// screen; both GL paths (desktop and GLES) run the same cases.
#include "ui/session/remote_view.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "codec/image_buffer.h"
#include "frontend/view/gl_surface.h"
#include "tests/support/child_process.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/session/gl_functions.h"
#include "ui/session/gl_renderer.h"

namespace ui::session {
namespace {

// A GL 2 or GLES renderer that records the rectangles it uploads.
template <typename base_t>
class counting_renderer_t : public base_t {
public:
    void upload_rects(uint32_t id, uint32_t width, uint32_t height,
                      const std::vector<base::rect_t>& rects,
                      const codec::image_buffer_t& image) override {
        for (const base::rect_t& r : rects)
            uploaded += int64_t(r.width()) * r.height();
        base_t::upload_rects(id, width, height, rects, image);
    }
    int64_t uploaded = 0;
};

// A renderer whose programs "fail to build".
class failing_renderer_t : public gl2_renderer_t {
public:
    bool init() override {
        ++inits;
        return false;
    }
    static inline int inits = 0;
};

// A window holding one drawing area of 320 x 240 with the remote view on it.
struct view_host_t {
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    std::unique_ptr<remote_view_t> view;
    int64_t uploaded_before = 0;
    counting_renderer_t<gl2_renderer_t>* gl2 = nullptr;
    counting_renderer_t<gles2_renderer_t>* gles = nullptr;

    view_host_t(gui_app_t& app, int32_t use_es, bool failing = false) {
        view = std::make_unique<remote_view_t>(app);
        view->set_use_es(use_es);
        view->set_renderer_maker([this, failing](bool es) -> base::ref_ptr_t<gl_renderer_t> {
            if (failing)
                return base::ref_ptr_t<gl_renderer_t>(new failing_renderer_t());
            if (es) {
                gles = new counting_renderer_t<gles2_renderer_t>();
                return base::ref_ptr_t<gl_renderer_t>(gles);
            }
            gl2 = new counting_renderer_t<gl2_renderer_t>();
            return base::ref_ptr_t<gl_renderer_t>(gl2);
        });
        area = gtk_drawing_area_new();
        gtk_widget_set_size_request(area, 320, 240);
        view->attach_drawing_area(area);
        window = test::show_in_window(area);
        test::pump_until([&] { return view->configured(); });
    }
    ~view_host_t() {
        view.reset();
        gtk_widget_destroy(window);
        test::pump();
    }
    int64_t uploaded() const { return gl2 ? gl2->uploaded : gles ? gles->uploaded : 0; }

    // Waits until "draw" copied a frame after `before` and the X server
    // holds it.
    bool wait_shown(uint64_t before) {
        const bool shown = test::pump_until([&] { return view->frames_shown() > before; });
        gdk_display_sync(gdk_display_get_default());
        test::pump(20);
        return shown;
    }

    // (r, g, b) of the screen at (x, y) of the drawing area.
    std::vector<uint8_t> screen(int x, int y, int w, int h) const {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
        GdkPixbuf* pixbuf =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + x, oy + y, w, h);
        std::vector<uint8_t> out;
        if (!pixbuf)
            return out;
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                for (int c = 0; c < 3; ++c)
                    out.push_back(p[row * stride + col * channels + c]);
        g_object_unref(pixbuf);
        return out;
    }
};

using remote_view_test_t = test::gui_app_test_t;

constexpr int pic_w = 256, pic_h = 128;
// Actual size, centred in 320 x 240: the picture's top-left at (32, 56).
constexpr int pic_x = 32, pic_y = 56;

uint8_t red(int x, int y, int frame) { return uint8_t(x + frame * 40); }
uint8_t green(int x, int y, int) { return uint8_t(y * 2); }
uint8_t blue(int x, int y, int) { return uint8_t((x * 7 + y * 13) & 0xFF); }

// Writes the pattern of `frame` into the region and marks its blocks.
void paint(codec::gl_surface_t& surface, const base::rect_t& region, int frame) {
    {
        codec::surface_lock_t write(surface, 1, 0);
        codec::image_buffer_t& image = write.buffer();
        for (int y = 0; y < pic_h; ++y) {
            for (int x = 0; x < pic_w; ++x) {
                const bool inside =
                    x >= region.x1 && x < region.x2 && y >= region.y1 && y < region.y2;
                const int f = inside ? frame : 0;
                uint8_t* p = image.row(uint32_t(y)) + x * 4;
                p[0] = red(x, y, f);
                p[1] = green(x, y, f);
                p[2] = blue(x, y, f);
                p[3] = 0xFF;
            }
        }
    }
    for (int r = region.y1 / 16; r < (region.y2 + 15) / 16; ++r)
        for (int c = region.x1 / 16; c < (region.x2 + 15) / 16; ++c)
            surface.mark_dirty(0, uint32_t(c), uint32_t(r));
    (void)surface.commit(0);
}

// Compares the screen under the picture with the pattern: frame `frame`
// inside `region`, frame 0 elsewhere. The number of wrong pixels.
int wrong_pixels(const view_host_t& host, const base::rect_t& region, int frame) {
    const std::vector<uint8_t> shown = host.screen(pic_x, pic_y, pic_w, pic_h);
    if (shown.size() != size_t(pic_w) * pic_h * 3)
        return pic_w * pic_h;
    int wrong = 0;
    for (int y = 0; y < pic_h; ++y) {
        for (int x = 0; x < pic_w; ++x) {
            const bool inside = x >= region.x1 && x < region.x2 && y >= region.y1 && y < region.y2;
            const int f = inside ? frame : 0;
            const uint8_t* p = &shown[(size_t(y) * pic_w + x) * 3];
            if (p[0] != red(x, y, f) || p[1] != green(x, y, f) || p[2] != blue(x, y, f)) {
                if (wrong < 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ") shows " << int(p[0]) << ","
                                  << int(p[1]) << "," << int(p[2]);
                ++wrong;
            }
        }
    }
    return wrong;
}

// The picture, then a second frame that changes one 64 x 64 region on
// block bounds, through the view's current GL path. `gdk_copy`: copied by
// GDK, with the view's window turned native after its context exists, as
// a session page turns it (GDK then paints it with a context of its own).
void check_pixels(gui_app_t& app, bool es, bool gdk_copy = false) {
    view_host_t host(app, -1);
    host.view->force_gdk_copy(gdk_copy);
    ASSERT_TRUE(host.view->request_rebind());
    codec::gl_surface_t surface(&app.executor(), host.view.get(), host.view.get(),
                                codec::view_mode_actual, nullptr);
    ASSERT_TRUE(host.view->context()) << "no GL context";
    if (gdk_copy)
        gdk_window_ensure_native(gtk_widget_get_window(host.area));
    EXPECT_EQ(host.view->uses_es(), es);
    // GTK before 3.24.39 copies GLES frames upside down: they are read
    // back instead.
    EXPECT_EQ(host.view->read_back(), es && gtk_check_version(3, 24, 39) != nullptr);
    ASSERT_EQ(surface.pixel_format(), uint32_t(codec::pixel_format_x8b8g8r8));
    ASSERT_TRUE(surface.set_view_port_count(1));
    ASSERT_TRUE(surface.set_view_port(0, {pic_w, pic_h}));
    surface.layout();

    const base::rect_t whole{0, 0, pic_w, pic_h};
    paint(surface, whole, 0);
    uint64_t before = host.view->frames_shown();
    (void)surface.update_view_port(0);
    ASSERT_TRUE(host.wait_shown(before));
    base::rect_t v;
    surface.view_rect(v);
    ASSERT_EQ(v, base::rect_t::make(pic_x, pic_y, pic_x + pic_w, pic_y + pic_h));
    EXPECT_EQ(wrong_pixels(host, whole, 0), 0);
    test::write_screenshot(host.window, std::string("remote_view_") + (es ? "gles" : "gl"));

    const int64_t uploaded = host.uploaded();
    const base::rect_t region{64, 32, 128, 96};
    paint(surface, region, 1);
    before = host.view->frames_shown();
    (void)surface.update_view_port(0);
    ASSERT_TRUE(host.wait_shown(before));
    EXPECT_EQ(host.uploaded() - uploaded, 64 * 64);
    EXPECT_EQ(wrong_pixels(host, region, 1), 0);
}

bool in_gles_process() {
    const char* gl = getenv("GDK_GL");
    return gl && std::string(gl) == "gles";
}

TEST_F(remote_view_test_t, shows_the_picture_through_desktop_gl) {
    if (in_gles_process())
        GTEST_SKIP() << "the GLES child runs only the GLES case";
    check_pixels(*app_, false);
}

TEST_F(remote_view_test_t, shows_the_picture_through_gdks_copy_of_a_native_window) {
    if (in_gles_process())
        GTEST_SKIP() << "the GLES child runs only the GLES case";
    check_pixels(*app_, false, true);
}

// GDK chooses GLES for the whole process from GDK_GL when it starts, so
// this case runs again in a child process of its own.
TEST_F(remote_view_test_t, shows_the_picture_through_gles) {
    if (in_gles_process()) {
        check_pixels(*app_, true);
        return;
    }
    test::child_options_t options;
    options.env = {"GDK_GL=gles"};
    options.capture_output = true;
    test::child_process_t child(
        {"/proc/self/exe", "--gtest_filter=remote_view_test_t.shows_the_picture_through_gles"},
        options);
    ASSERT_TRUE(child.started());
    const std::string output = child.read_all();
    EXPECT_EQ(child.wait_exit(), 0) << output;
}

TEST_F(remote_view_test_t, rebind_is_asked_once_and_binds_the_current_renderer) {
    view_host_t host(*app_, 0);
    int steps = 0;
    const codec::gl_work_t step = [&](codec::gl_context_t&) -> int64_t { return ++steps; };
    // Nothing bound and no rebind asked: the step does not run.
    EXPECT_EQ(host.view->with_renderer(step), 0);
    EXPECT_TRUE(host.view->request_rebind());
    EXPECT_FALSE(host.view->request_rebind());
    EXPECT_EQ(host.view->with_renderer(step), 1);
    ASSERT_TRUE(host.view->bound_renderer());
    EXPECT_EQ(host.view->bound_renderer().get(), host.view->gl_renderer().get());
    EXPECT_EQ(host.view->with_renderer(step), 2);
}

TEST_F(remote_view_test_t, a_renderer_that_does_not_start_leaves_the_view_empty_and_quiet) {
    failing_renderer_t::inits = 0;
    test::trace_capture_t trace;
    view_host_t host(*app_, 0, true);
    ASSERT_TRUE(host.view->request_rebind());
    bool ran = false;
    const codec::gl_work_t step = [&](codec::gl_context_t&) -> int64_t {
        ran = true;
        return 1;
    };
    EXPECT_EQ(host.view->with_renderer(step), 0);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(host.view->context());
    EXPECT_FALSE(host.view->gl_renderer());
    // Asking again neither rebuilds the renderer nor logs again.
    ASSERT_TRUE(host.view->request_rebind());
    EXPECT_EQ(host.view->with_renderer(step), 0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(failing_renderer_t::inits, 1);
    EXPECT_EQ(trace.count("renderer did not start"), 1u);
}

TEST_F(remote_view_test_t, work_from_a_worker_runs_on_the_gtk_thread_and_brings_exceptions_back) {
    view_host_t host(*app_, 0);
    ASSERT_TRUE(host.view->request_rebind());
    std::atomic<int> stage{0};
    bool on_gui = false;
    int64_t result = 0;
    bool caught = false;
    base::rect_t size;
    std::thread worker([&] {
        result = host.view->with_renderer([&](codec::gl_context_t&) -> int64_t {
            on_gui = app_->is_gui_thread();
            return 7;
        });
        try {
            host.view->with_renderer(
                [](codec::gl_context_t&) -> int64_t { throw std::runtime_error("step failed"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        host.view->drawable_rect(size);
        stage = 1;
    });
    // The first GL work builds the context and its shaders: seconds under a
    // sanitizer on a loaded machine.
    EXPECT_TRUE(test::pump_until([&] { return stage == 1; }, int(::test::wait_ceiling_ms)));
    worker.join();
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(on_gui);
    EXPECT_TRUE(caught);
    EXPECT_EQ(size, base::rect_t::make(0, 0, 320, 240));
}

TEST_F(remote_view_test_t, destroying_the_view_frees_a_worker_waiting_for_the_gtk_thread) {
    auto host = std::make_unique<view_host_t>(*app_, 0);
    ASSERT_TRUE(host->view->request_rebind());
    // The worker holds the view as a decode worker does: by pointer, not
    // through its owner.
    remote_view_t* view = host->view.get();
    std::atomic<bool> returned{false};
    std::atomic<int32_t> worker_id{0};
    bool ran = false;
    int64_t result = -1;
    std::thread worker([&] {
        worker_id = ::test::current_thread_id();
        result = view->with_renderer([&](codec::gl_context_t&) -> int64_t {
            ran = true;
            return 1;
        });
        returned = true;
    });
    // The GTK thread does not serve the worker: it tears the page down
    // once the worker waits for it.
    EXPECT_TRUE(::test::wait_until([&] { return worker_id.load() != 0; }));
    EXPECT_TRUE(::test::wait_until_blocked(worker_id.load()));
    const auto start = std::chrono::steady_clock::now();
    host->view.reset();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(returned);
    // Either the work ran before the teardown or it was dropped with 0.
    EXPECT_EQ(result, ran ? 1 : 0);
}

TEST_F(remote_view_test_t, viewport_and_extension_queries) {
    view_host_t host(*app_, 0);
    ASSERT_TRUE(host.view->request_rebind());
    host.view->with_renderer([&](codec::gl_context_t&) -> int64_t {
        base::ref_ptr_t<gl_renderer_t> r = host.view->gl_renderer();
        const uint32_t changes = r->projection_changes();
        r->set_viewport(320, 240);  // the size the view already applied
        EXPECT_EQ(r->projection_changes(), changes);
        r->set_viewport(100, 50);
        r->set_viewport(100, 50);
        EXPECT_EQ(r->projection_changes(), changes + 1);
        EXPECT_EQ(r->viewport_width(), 100u);

        base::ref_ptr_t<gl_functions_t> gl = r->functions();
        GLint count = 0;
        gl->glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        EXPECT_GT(count, 0);
        const std::string first = reinterpret_cast<const char*>(gl->glGetStringi(GL_EXTENSIONS, 0));
        EXPECT_TRUE(r->has_extension(first.c_str()));
        EXPECT_FALSE(r->has_extension(first.substr(0, first.size() - 1).c_str()));
        EXPECT_FALSE(r->has_extension("GL_QX_no_such_extension"));
        // A texture GL refuses is reported as none.
        EXPECT_EQ(r->create_texture(1u << 20, 1u << 20), 0u);
        const uint32_t texture = r->create_texture(16, 16);
        EXPECT_NE(texture, 0u);
        r->delete_texture(texture);
        return 0;
    });
}

TEST(gl_functions_t, without_a_library_every_entry_is_a_harmless_stub) {
    test::trace_capture_t trace;
    base::ref_ptr_t<gl_functions_t> table(
        new gl_functions_t("libqx-no-gl.so", nullptr, "libqx-no-gl.so.9"));
    EXPECT_FALSE(table->is_loaded());
    EXPECT_EQ(table->missing(), gl_functions_t::entry_count);
    EXPECT_EQ(table->glGetError(), 0u);
    EXPECT_EQ(table->glGetString(GL_VERSION), nullptr);
    table->glFlush();
    gl2_renderer_t renderer(table);
    EXPECT_FALSE(renderer.is_loaded());
    EXPECT_FALSE(renderer.init());
    EXPECT_FALSE(renderer.has_extension("GL_ARB_framebuffer_object"));
    EXPECT_EQ(renderer.create_texture(4, 4), 0u);
    renderer.draw_textures(0, nullptr, nullptr, 0);
    EXPECT_TRUE(trace.contains("libqx-no-gl.so"));
}

}  // namespace
}  // namespace ui::session
