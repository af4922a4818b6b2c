#include "x11/screen_frame.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "tests/x11/overlay_fixture.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace x11 {
namespace {

using frame_ptr_t = base::ref_ptr_t<screen_frame_t>;

class screen_frame_test : public test::x11_overlay_test_t {
protected:
    // Waits for `done`, letting the X thread serve events.
    bool eventually(const std::function<bool()>& done) { return ::test::wait_until(done); }
    // The opacity property as a 32-bit value; -1 when absent.
    int64_t opacity_of(Window window) {
        x11::display()->sync(false);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(peek_, "_NET_WM_WINDOW_OPACITY", True);
        if (atom == 0 || XGetWindowProperty(peek_, window, atom, 0, 1, False, XA_CARDINAL, &type,
                                            &format, &count, &after, &data) != Success)
            return -1;
        const int64_t v =
            count && data ? int64_t(reinterpret_cast<unsigned long*>(data)[0] & 0xFFFFFFFFu) : -1;
        if (data)
            XFree(data);
        return v;
    }
};

TEST_F(screen_frame_test, an_opaque_frame_paints_without_the_property) {
    frame_ptr_t frame(new screen_frame_t(200, 5, 0, 1075, 0xEF, 0x44, 0x3B, 255));
    EXPECT_EQ(4294967295u, frame->opacity_value());
    EXPECT_FALSE(frame->opacity_supported());
    EXPECT_EQ(0xEF443Bu, frame->pixel());
    ASSERT_TRUE(eventually([&] { return frame->paint_count() >= 1; }));  // its MapNotify
    EXPECT_EQ(-1, opacity_of(frame->id()));

    char* name = nullptr;
    ASSERT_TRUE(XFetchName(peek_, frame->id(), &name));
    EXPECT_STREQ("screenframe_0_1075", name);
    XFree(name);
    char* icon = nullptr;
    ASSERT_TRUE(XGetIconName(peek_, frame->id(), &icon));
    EXPECT_STREQ("screenframe_icon_0_1075", icon);
    XFree(icon);

    // Any PropertyNotify on the connection repaints an opaque frame.
    const uint32_t before = frame->paint_count();
    const long one = 1;
    XChangeProperty(x11::display()->native(), frame->id(), XInternAtom(peek_, "QX_TEST", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const uint8_t*>(&one), 1);
    x11::display()->flush();
    EXPECT_TRUE(eventually([&] { return frame->paint_count() > before; }));
}

TEST_F(screen_frame_test, a_translucent_frame_writes_its_opacity_back) {
    // Xvfb has no window manager: the test interns the atom.
    XInternAtom(peek_, "_NET_WM_WINDOW_OPACITY", False);
    XSync(peek_, False);
    frame_ptr_t frame(new screen_frame_t(5, 300, 100, 0, 0xDD, 0xDD, 0xDD, 0x80));
    EXPECT_EQ(0x80808080u, frame->opacity_value());
    ASSERT_TRUE(frame->opacity_supported());
    ASSERT_TRUE(eventually([&] { return frame->paint_count() >= 1; }));
    EXPECT_EQ(0x80808080, opacity_of(frame->id()));

    // Another client (a compositor) writes another value.
    const uint32_t before = frame->paint_count();
    const long other = 0x12345678;
    XChangeProperty(peek_, frame->id(), XInternAtom(peek_, "_NET_WM_WINDOW_OPACITY", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const uint8_t*>(&other), 1);
    XSync(peek_, False);
    EXPECT_TRUE(eventually([&] { return opacity_of(frame->id()) == 0x80808080; }));
    EXPECT_TRUE(eventually([&] { return frame->paint_count() > before; }));
}

TEST_F(screen_frame_test, one_map_repaints_every_frame_and_clicks_pass_through) {
    base::x11_event_dispatcher_ptr_t dispatcher = x11::event_dispatcher();
    const uint32_t handlers = dispatcher->handler_count();
    std::vector<frame_ptr_t> frames;
    for (int32_t i = 0; i < 4; ++i)
        frames.emplace_back(new screen_frame_t(50, 5, 10 * i, 0, 1, 2, 3, 255));
    EXPECT_EQ(handlers + 12, dispatcher->handler_count());
    for (const frame_ptr_t& f : frames)
        ASSERT_TRUE(eventually([&] { return f->paint_count() >= 1; }));
    std::vector<uint32_t> before;
    for (const frame_ptr_t& f : frames)
        before.push_back(f->paint_count());
    frame_ptr_t fifth(new screen_frame_t(50, 5, 0, 100, 1, 2, 3, 255));  // one more MapNotify
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(eventually([&] { return frames[i]->paint_count() > before[i]; })) << i;

    // The input shape is empty: no rectangle takes the pointer.
    int count = 0, ordering = 0;
    XRectangle* rects =
        XShapeGetRectangles(peek_, frames[0]->id(), 2 /* ShapeInput */, &count, &ordering);
    EXPECT_EQ(0, count);
    if (rects)
        XFree(rects);

    EXPECT_TRUE(click_lands_below(25, 2));  // through the first frame

    fifth.reset();
    frames.clear();
    EXPECT_EQ(handlers, dispatcher->handler_count());
}

}  // namespace
}  // namespace x11
