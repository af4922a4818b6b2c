// The whiteboard's window on a screen of the test's own (an Xvfb with a
// grey root), with and without a compositing manager (xcompmgr): whether
// the whiteboard is offered, what the window is, where and how a shape
// lands on the screen, and that nothing covers the screen without one.
#include "collab/whiteboard/whiteboard_overlay.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collab/whiteboard/whiteboard_session.h"
#include "prot/controller_packets.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/child_process.h"
#include "tests/support/lsan_pause.h"
#include "tests/support/screen_probe.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "x11/layer.h"

// Xlib's macros (None, Bool) would break gtest's headers: after them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Mesa's software renderer keeps compiled state until the process ends;
// the model's tests run GL on the whiteboard's own thread, where the
// pause below does not reach.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libGLX_mesa.so\n"
           "leak:libGLX.so\n"
           "leak:libGLdispatch.so\n"
           "leak:libGL.so\n"
           "leak:swrast_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libglapi.so\n"
           "leak:libX11.so\n";
}

namespace collab {
namespace {

constexpr int screen_width = 1280;
constexpr int screen_height = 1080;
constexpr unsigned long grey = 0x808080;

bool xcompmgr_installed() { return ::access("/usr/bin/xcompmgr", X_OK) == 0; }

class overlay_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test::xvfb_server_t>(screen_width, screen_height);
        QX_REQUIRE_XVFB(*server_);
        own_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(own_, nullptr);
        test::paint_root(own_, grey);
        layer_ = std::make_unique<x11::layer_t>();
        x11::init(*layer_, server_->display().c_str(), true);
    }
    void TearDown() override {
        if (compositor_) {
            compositor_->kill(SIGTERM);
            (void)compositor_->wait_exit();
        }
        if (layer_) {
            x11::shutdown();
            layer_.reset();
        }
        if (own_)
            XCloseDisplay(own_);
    }
    // Starts xcompmgr and waits until it owns the screen's selection.
    void start_compositor() {
        if (!xcompmgr_installed() && !test::running_under_ci())
            GTEST_SKIP() << "xcompmgr not installed (scripts/bootstrap.sh installs it)";
        test::child_options_t options;
        // The test's display alone: an inherited DISPLAY would come first.
        options.env = {"DISPLAY=" + server_->display()};
        options.replace_env = true;
        compositor_ = std::make_unique<test::child_process_t>(
            std::vector<std::string>{"/usr/bin/xcompmgr"}, options);
        ASSERT_TRUE(compositor_->started());
        ASSERT_TRUE(test::wait_until([] { return x11::display()->has_compositing_manager(); }))
            << "xcompmgr never took the screen";
    }
    uint32_t root_pixel(int x, int y) { return test::root_pixel(own_, x, y); }
    int overlay_windows() {
        return test::top_windows_named(own_, whiteboard_overlay_t::window_name);
    }

    std::unique_ptr<test::xvfb_server_t> server_;
    Display* own_ = nullptr;
    std::unique_ptr<x11::layer_t> layer_;
    std::unique_ptr<test::child_process_t> compositor_;
};

using test::near_rgb;

TEST_F(overlay_test_t, under_a_compositor_a_shape_is_blended_over_the_screen_where_drawn) {
    start_compositor();
    if (IsSkipped() || HasFatalFailure())
        return;
    ::test::lsan_pause_t pause;
    EXPECT_TRUE(whiteboard_supported());
    whiteboard_overlay_t overlay;
    ASSERT_TRUE(overlay.init());
    ASSERT_TRUE(overlay.is_ready());
    EXPECT_EQ(overlay.depth(), 32);
    const auto window = overlay.window_id();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(overlay_windows(), 1);
    EXPECT_TRUE(overlay.init()) << "a ready overlay stays";
    EXPECT_EQ(overlay.window_id(), window) << "a second init made another window";
    EXPECT_EQ(overlay_windows(), 1);
    EXPECT_EQ(overlay.gl_y(20), float(screen_height - 20));

    // Red at alpha 119 over grey: 119 + 128·136/255 = 187 red, 68 green and
    // blue, as the compositor blends premultiplied pixels.
    const uint32_t red = 0xFF | 0u << 8 | 0u << 16 | 119u << 24;
    overlay.begin_frame();
    overlay.fill_rectangle({10, 20}, {60, 40}, red);
    overlay.end_frame();
    uint32_t inside = 0;
    EXPECT_TRUE(test::wait_until([&] { return near_rgb(inside = root_pixel(12, 22), 0xBB4444); }))
        << std::hex << "inside 0x" << inside;
    EXPECT_TRUE(near_rgb(root_pixel(58, 38), 0xBB4444)) << "the far corner of the rectangle";
    EXPECT_EQ(root_pixel(12, 45), grey) << "below the rectangle (GL's y flipped wrongly?)";
    EXPECT_EQ(root_pixel(100, 100), grey) << "undrawn parts are transparent";

    // An empty frame clears the screen again.
    overlay.begin_frame();
    overlay.end_frame();
    EXPECT_TRUE(test::wait_until([&] { return root_pixel(12, 22) == grey; }));

    overlay.teardown();
    EXPECT_FALSE(overlay.is_ready());
    EXPECT_TRUE(test::wait_until([&] { return overlay_windows() == 0; }));
}

TEST_F(overlay_test_t, when_the_compositor_goes_the_window_goes_and_the_model_keeps_its_shapes) {
    start_compositor();
    if (IsSkipped() || HasFatalFailure())
        return;
    ::test::lsan_pause_t pause;
    whiteboard_t::options_t options;
    options.composited = [] { return x11::display()->has_compositing_manager(); };
    options.make_surface = [] { return std::make_unique<whiteboard_overlay_t>(); };
    whiteboard_t model(std::move(options));
    model.begin_shape(1, tool_filled_rectangle, 0x770000FFu, {10, 10});
    model.finish_at(1, {80, 80});
    model.stop_drawing(1);
    ASSERT_TRUE(model.has_surface());
    EXPECT_EQ(overlay_windows(), 1);
    EXPECT_TRUE(test::wait_until([&] { return near_rgb(root_pixel(40, 40), 0xBB4444); }));

    // Without a compositor the window would show black over the desktop.
    compositor_->kill(SIGKILL);
    (void)compositor_->wait_exit();
    compositor_.reset();
    EXPECT_TRUE(test::wait_until([&] { return overlay_windows() == 0; }));
    EXPECT_EQ(root_pixel(40, 40), grey);
    EXPECT_EQ(model.shape_names(1).size(), 1u) << "the shapes stay for a later compositor";
    // A begin while uncomposited builds nothing.
    model.begin_shape(1, tool_filled_rectangle, 0x770000FFu, {100, 100});
    EXPECT_EQ(overlay_windows(), 0);

    // A compositor again: the next shape builds the window and draws both.
    start_compositor();
    model.begin_shape(1, tool_filled_rectangle, 0x770000FFu, {200, 200});
    model.finish_at(1, {260, 260});
    model.stop_drawing(1);
    EXPECT_EQ(overlay_windows(), 1);
    EXPECT_TRUE(test::wait_until([&] {
        return near_rgb(root_pixel(40, 40), 0xBB4444) && near_rgb(root_pixel(230, 230), 0xBB4444);
    }));
}

// Both ends over the wire: the viewer's pen sends its packets as bytes, the
// controlled side's session reads them (with the pointer positions between
// press and release) and the model draws on the screen; "erase all" clears.
TEST_F(overlay_test_t, a_viewers_drag_is_drawn_on_the_controlled_screen_until_erase_all) {
    start_compositor();
    if (IsSkipped() || HasFatalFailure())
        return;
    ::test::lsan_pause_t pause;
    whiteboard_t::options_t options;
    options.composited = [] { return x11::display()->has_compositing_manager(); };
    options.make_surface = [] { return std::make_unique<whiteboard_overlay_t>(); };
    whiteboard_t model(std::move(options));
    whiteboard_session_t controlled(model);
    controlled.set_allowed(true);
    ::test::memory_parent_t wire;
    whiteboard_pen_t pen(wire);
    pen.set_allowed(true);
    // What the session channel carries to the controlled side.
    auto carry = [&] {
        for (const ::test::bytes_t& bytes : wire.sent) {
            const ::test::bytes_t body(bytes.begin() + 1, bytes.end());
            if (bytes[0] == prot::sess_wb_tool_pkt_t::type_code) {
                prot::sess_wb_tool_pkt_t p;
                ASSERT_TRUE(::test::read_body(body, p));
                controlled.on_tool(p);
            } else if (bytes[0] == prot::sess_wb_begin_pkt_t::type_code) {
                prot::sess_wb_begin_pkt_t p;
                ASSERT_TRUE(::test::read_body(body, p));
                controlled.on_begin(p);
            } else if (bytes[0] == prot::sess_wb_end_pkt_t::type_code) {
                prot::sess_wb_end_pkt_t p;
                ASSERT_TRUE(::test::read_body(body, p));
                controlled.on_end(p);
            }
        }
        wire.sent.clear();
    };
    pen.select_tool(tool_free_hand);
    pen.set_colour(base::color_t::make(255, 0, 0, 255));
    ASSERT_TRUE(pen.on_pointer(100, 100, whiteboard_pen_t::flag_press));
    carry();
    // The moves travel as pointer input; the controlled side's input path
    // hands them to the session while its stroke runs.
    for (int i = 1; i <= 20; ++i) {
        ASSERT_FALSE(pen.on_pointer(100 + 10 * i, 100 + 5 * i, 0));
        EXPECT_TRUE(controlled.on_pointer(100 + 10 * i, 100 + 5 * i)) << i;
    }
    ASSERT_TRUE(pen.on_pointer(300, 200, whiteboard_pen_t::flag_release));
    carry();
    EXPECT_FALSE(controlled.on_pointer(310, 210)) << "the stroke ended";
    // Red at the pen's alpha 119 over grey, along the path.
    uint32_t on_path = 0;
    EXPECT_TRUE(test::wait_until([&] {
        return near_rgb(on_path = root_pixel(200, 150), 0xBB4444);
    })) << std::hex
        << "0x" << on_path;
    EXPECT_TRUE(near_rgb(root_pixel(110, 105), 0xBB4444));
    EXPECT_EQ(root_pixel(200, 120), grey) << "off the path";

    pen.erase_all();
    carry();
    EXPECT_TRUE(test::wait_until([&] { return root_pixel(200, 150) == grey; }))
        << "erase all leaves the desktop as it was";
    EXPECT_TRUE(model.shape_names(controlled.number()).empty());
}

TEST_F(overlay_test_t, a_click_on_a_drawn_shape_reaches_the_window_below) {
    start_compositor();
    if (IsSkipped() || HasFatalFailure())
        return;
    ::test::lsan_pause_t pause;
    // A plain window of the test's own where the shape will be.
    const Window below =
        XCreateSimpleWindow(own_, DefaultRootWindow(own_), 0, 0, 200, 200, 0, 0, 0xFFFFFF);
    XSelectInput(own_, below, ButtonPressMask);
    XMapWindow(own_, below);
    XSync(own_, False);
    whiteboard_overlay_t overlay;
    ASSERT_TRUE(overlay.init());
    overlay.begin_frame();
    overlay.fill_rectangle({20, 20}, {180, 180}, 0x770000FFu);
    overlay.end_frame();
    XWarpPointer(own_, 0, DefaultRootWindow(own_), 0, 0, 0, 0, 100, 100);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(own_, DefaultRootWindow(own_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(child, below) << "the pointer is over the overlay instead of the window";
    XEvent event{};
    XTestFakeButtonEvent(own_, 1, True, 0);
    XTestFakeButtonEvent(own_, 1, False, 0);
    XSync(own_, False);
    EXPECT_TRUE(test::wait_until(
        [&] { return XCheckTypedWindowEvent(own_, below, ButtonPress, &event) == True; }));
    overlay.teardown();
}

TEST_F(overlay_test_t, without_a_compositor_nothing_is_offered_and_nothing_covers_the_screen) {
    ::test::lsan_pause_t pause;
    EXPECT_FALSE(x11::display()->has_compositing_manager());
    EXPECT_FALSE(whiteboard_supported()) << "GLX alone is not enough";
    // The model asks the compositor first and never makes a window.
    whiteboard_t::options_t options;
    options.composited = [] { return x11::display()->has_compositing_manager(); };
    options.make_surface = [] { return std::make_unique<whiteboard_overlay_t>(); };
    {
        whiteboard_t model(std::move(options));
        model.begin_shape(1, tool_filled_rectangle, 0x770000FFu, {10, 10});
        model.move_to(1, {100, 100});
        model.finish_at(1, {100, 100});
        EXPECT_FALSE(model.has_surface());
        EXPECT_TRUE(model.shape_names(1).empty());
    }
    EXPECT_EQ(overlay_windows(), 0);
    EXPECT_EQ(root_pixel(50, 50), grey);
}

TEST_F(overlay_test_t, without_glx_the_whiteboard_is_not_offered_even_under_a_compositor) {
    start_compositor();
    if (IsSkipped() || HasFatalFailure())
        return;
    ::test::lsan_pause_t pause;
    const glx_candidates_t missing{"libqx-missing-glx.so", "libqx-missing-glx.so.0",
                                   "libqx-missing-gl.so"};
    EXPECT_FALSE(whiteboard_supported(missing));
    EXPECT_TRUE(whiteboard_supported());
    whiteboard_overlay_t overlay(missing);
    EXPECT_FALSE(overlay.init());
    EXPECT_FALSE(overlay.is_ready());
    EXPECT_EQ(overlay.window_id(), 0u);
    EXPECT_EQ(overlay_windows(), 0);
}

}  // namespace
}  // namespace collab
