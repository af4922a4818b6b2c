// The controlled desktop travels end to end: quenlix-relay, A's and B's
// services, B's real "quenlix --backend" on the test's Xvfb and A's
// stand-in front end decoding the screen as a viewer does. At lossless
// quality the decoded picture equals the display's framebuffer after every
// drawing step, and each new pointer shape reaches the viewer with its
// picture.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "codec/image.h"
#include "codec/image_buffer.h"
#include "codec/quality.h"
#include "tests/codec/psnr.h"
#include "tests/service/two_services.h"
#include "tests/session/support/accept_window_aside.h"
#include "tests/support/screen_loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"
#include "tests/session/support/screen_steps.h"
#include "tests/session/support/still_cursor.h"
#include "tests/x11/randr_modes.h"
#include <X11/extensions/XInput2.h>

namespace service {
namespace {

using two::b_password;
using two::line_child_t;
using two::two_services_t;

std::unique_ptr<line_child_t> frontend(two_services_t& s, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {::test::helper_path("frontend_standin"),
                                     "--namespace=" + s.a().prefix(),
                                     "--type=1",
                                     "--address=" + std::to_string(s.b().id()),
                                     "--channels=61",
                                     "--timeout=180000",
                                     std::string("--password=") + b_password};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<line_child_t>(argv, s.a().options());
}

// The root window as XGetImage reads it, as X8R8G8B8.
codec::image_buffer_t display_picture(Display* display) {
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    codec::image_buffer_t out(width, height, codec::pixel_format_x8r8g8b8);
    XImage* shot =
        XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!shot)
        return codec::image_buffer_t();
    for (int y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(out.row(y));
        for (int x = 0; x < width; ++x)
            row[x] = uint32_t(XGetPixel(shot, x, y)) & 0xffffff;
    }
    XDestroyImage(shot);
    return out;
}

// The PNG at `path` as X8R8G8B8; empty when it cannot be read.
codec::image_buffer_t png_picture(const std::string& path) {
    base::ref_ptr_t<codec::image_t> png;
    try {
        png = base::ref_ptr_t<codec::image_t>(new codec::image_t(base::string_t(path.c_str())));
    } catch (const base::exception_t&) {
        return codec::image_buffer_t();
    }
    codec::image_buffer_t out(png->width(), png->height(), codec::pixel_format_x8r8g8b8);
    const int n = ::test::channels_of(*png);
    for (int y = 0; y < png->height(); ++y) {
        const uint8_t* rgb = png->pixels() + size_t(y) * png->row_stride();
        uint32_t* row = reinterpret_cast<uint32_t*>(out.row(y));
        for (int x = 0; x < png->width(); ++x)
            row[x] = uint32_t(rgb[n * x]) << 16 | uint32_t(rgb[n * x + 1]) << 8 | rgb[n * x + 2];
    }
    return out;
}

TEST(backend_screen, the_viewer_decodes_display_a_losslessly_after_every_drawing_step) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    Display* display = XOpenDisplay(::test::shared_xvfb().display().c_str());
    ASSERT_NE(display, nullptr);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 1200, 980);
    ::test::define_still_root_cursor(display, 0xff);
    // The display's pixels are the subject: no accept window over them.
    ::test::accept_window_aside_t aside;
    ASSERT_TRUE(aside.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    ::test::temp_dir_t dir;
    const std::string png = dir.file("screen.png");
    // Level 9 with full colour (lossless), then streaming on.
    auto fe = frontend(s, {"--screen-png=" + png, "--session-option=1,9", "--session-option=19,1",
                           "--session-option=10,1"});
    ASSERT_FALSE(fe->wait_for("screen requests sent", 60000).empty()) << fe->lines() << s.traces();
    ASSERT_FALSE(fe->wait_for("frame ", 60000).empty()) << fe->lines() << s.traces();

    // Each step's picture reaches the viewer unchanged; the stand-in's
    // lines are read meanwhile so it never blocks on a full pipe.
    const auto shown_exactly = [&](const char* step) {
        long differing = -1;
        const bool equal = ::test::framebuffer_shown(
            display, png, [&] { (void)fe->wait_for("frame ", 50); }, differing);
        EXPECT_TRUE(equal) << step << ": " << differing << " pixels differ\n"
                           << fe->lines().substr(0, 4000) << s.traces();
    };
    ASSERT_TRUE(::test::run_drawing_steps(display, QX_SCREEN_PICTURE, shown_exactly))
        << QX_SCREEN_PICTURE;

    // Each new shape goes with its picture. Shapes are told apart by id: a
    // report of an earlier shape may still be on its way.
    std::set<std::string> known;
    std::istringstream seen(fe->lines());
    for (std::string line; std::getline(seen, line);)
        if (line.rfind("sess 0c ", 0) == 0)
            known.insert(line.substr(line.rfind(' ') + 1));
    // The next shape line with an id not in `known`; "" when none comes.
    const auto next_shape = [&]() -> std::string {
        for (std::string line = fe->wait_for("sess 0c ", 30000); !line.empty();
             line = fe->wait_for("sess 0c ", 30000)) {
            const std::string shape = line.substr(line.rfind(' ') + 1);
            if (known.count(shape) == 0) {
                known.insert(shape);
                return line;
            }
        }
        return "";
    };
    constexpr uint8_t stripes = 0x55, blocks = 0x0f;
    ::test::define_still_root_cursor(display, stripes);
    const std::string first = next_shape();
    ASSERT_EQ(first.rfind("sess 0c image ", 0), 0u) << first << "\n" << fe->lines().substr(0, 4000);
    ::test::define_still_root_cursor(display, blocks);
    EXPECT_EQ(next_shape().rfind("sess 0c image ", 0), 0u);
    // The first shape again: by id alone, its picture went once.
    const std::string id = first.substr(first.rfind(' ') + 1);
    ::test::define_still_root_cursor(display, stripes);
    EXPECT_FALSE(fe->wait_for("sess 0c id " + id, 30000).empty()) << fe->lines().substr(0, 4000);
    std::istringstream all(fe->lines());
    int pictures = 0;
    for (std::string line; std::getline(all, line);)
        pictures += line == "sess 0c image " + id ? 1 : 0;
    EXPECT_EQ(pictures, 1);
    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(20000);
    XCloseDisplay(display);
}

// With no quality option the session codes at the encoder's default
// preset: the viewer's picture is as close to the source as the codec's
// own loopback gets on the same picture, so the path loses nothing more.
TEST(backend_screen, the_default_preset_reaches_the_viewer_as_the_codec_loopback_codes_it) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    Display* display = XOpenDisplay(::test::shared_xvfb().display().c_str());
    ASSERT_NE(display, nullptr);
    // Real program pixels over flat fills and text: every tile kind.
    ::test::fill_rectangles(display);
    ::test::draw_text(display);
    ASSERT_TRUE(::test::put_picture(display, QX_SCREEN_PICTURE)) << QX_SCREEN_PICTURE;
    const codec::image_buffer_t source = display_picture(display);
    ASSERT_TRUE(source.has_pixels());

    double anchor = -1;
    {
        ::test::screen_loopback_t loop(2);
        // The encoder's own settings: no quality set, adaptive coding on.
        loop.encoder.set_paused(false);
        loop.start_encoder();
        loop.publish(source);
        std::lock_guard lock(loop.sink.mutex);
        anchor = ::test::psnr(source, loop.sink.write);
    }
    ASSERT_GT(anchor, 20.0);
    ASSERT_LT(anchor, 99.0) << "the default preset is lossy";

    // The source was taken before the session: no accept window over it.
    ::test::accept_window_aside_t aside;
    ASSERT_TRUE(aside.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    ::test::temp_dir_t dir;
    const std::string png = dir.file("screen.png");
    auto fe = frontend(s, {"--screen-png=" + png, "--session-option=10,1"});
    ASSERT_FALSE(fe->wait_for("frame ", 60000).empty()) << fe->lines() << s.traces();
    // Later frames may refine the picture: the closest one counts.
    double shown = -1;
    const bool close = ::test::wait_until(
        [&] {
            (void)fe->wait_for("frame ", 50);
            shown = ::test::psnr(source, png_picture(png));
            return shown >= 0 && std::fabs(shown - anchor) <= 0.5;
        },
        60000);
    EXPECT_TRUE(close) << "viewer " << shown << " dB, loopback " << anchor << " dB\n"
                       << fe->lines().substr(0, 4000) << s.traces();
    std::cerr << "default preset: viewer " << shown << " dB, loopback " << anchor << " dB\n";
    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(20000);
    XCloseDisplay(display);
}

// The mode size of the first output's CRTC; {0, 0} without one.
std::pair<unsigned, unsigned> output_size(Display* display) {
    std::pair<unsigned, unsigned> size{0, 0};
    XRRScreenResources* res = XRRGetScreenResources(display, DefaultRootWindow(display));
    if (!res)
        return size;
    if (res->noutput > 0) {
        if (XRROutputInfo* out = XRRGetOutputInfo(display, res, res->outputs[0])) {
            if (out->crtc) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, res, out->crtc)) {
                    size = {crtc->width, crtc->height};
                    XRRFreeCrtcInfo(crtc);
                }
            }
            XRRFreeOutputInfo(out);
        }
    }
    XRRFreeScreenResources(res);
    return size;
}

// The server's physical slave devices that float (taken from their
// master), and how many physical slaves there are.
std::pair<int, int> floating_physical_slaves(Display* display) {
    int floating = 0, physical = 0, count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const bool slave = info[i].use == XISlavePointer || info[i].use == XISlaveKeyboard ||
                           info[i].use == XIFloatingSlave;
        if (!slave || std::string(info[i].name).find("XTEST") != std::string::npos)
            continue;
        ++physical;
        floating += info[i].use == XIFloatingSlave ? 1 : 0;
    }
    XIFreeDeviceInfo(info);
    return {floating, physical};
}

// The viewer's options act on the real display: 13 switches the monitor to
// a mode the test added; 12 twice takes the physical devices once; the
// session's end gives both back.
TEST(backend_screen, viewer_options_change_display_a_until_the_session_ends) {
    ::test::display_env_guard_t restore_display;
    ::test::xvfb_server_t xvfb(1024, 768);
    QX_REQUIRE_XVFB(xvfb);
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(::test::add_output_mode(display, 800, 600));
    const auto before = output_size(display);
    ASSERT_EQ(before, std::make_pair(1024u, 768u));
    ASSERT_GT(floating_physical_slaves(display).second, 0);
    ASSERT_EQ(floating_physical_slaves(display).first, 0);
    two_services_t s(false, false, false, xvfb.display());
    ASSERT_TRUE(s.ready());
    const int32_t size = 800 * 65536 + 600;
    ::test::temp_dir_t dir;
    auto fe = frontend(s, {"--screen-png=" + dir.file("screen.png"), "--session-option=10,1",
                           "--session-option=13," + std::to_string(size), "--session-option=12,1",
                           "--session-option=12,1"});
    EXPECT_EQ(fe->wait_for("sess 3f ", 60000), "sess 3f 13 " + std::to_string(size) + " 0 0")
        << fe->lines() << s.traces();
    EXPECT_TRUE(::test::wait_until([&] {
        return output_size(display) == std::make_pair(800u, 600u);
    })) << s.traces();
    const int physical = floating_physical_slaves(display).second;
    EXPECT_TRUE(::test::wait_until([&] {
        return floating_physical_slaves(display).first == physical;
    })) << s.traces();

    // The viewer goes: the local user gets the screen and the devices back.
    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(20000);
    EXPECT_TRUE(::test::wait_until([&] { return output_size(display) == before; }))
        << output_size(display).first << "x" << output_size(display).second << s.traces();
    EXPECT_TRUE(::test::wait_until([&] { return floating_physical_slaves(display).first == 0; }))
        << s.traces();
    XCloseDisplay(display);
}

// A size change of display A's monitor after the stream began, asked by
// the viewer (the monitor's mode alone) or made by a display settings
// program (the screen too): the viewer's picture takes the monitor's new
// size and keeps following what is drawn.
TEST(backend_screen, the_viewer_follows_display_a_through_a_size_change) {
    for (const bool by_viewer : {false, true}) {
        SCOPED_TRACE(by_viewer ? "the viewer's option 13" : "a display settings program");
        ::test::display_env_guard_t restore_display;
        ::test::xvfb_server_t xvfb(1024, 768);
        QX_REQUIRE_XVFB(xvfb);
        Display* display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(::test::add_output_mode(display, 800, 600));
        two_services_t s(false, false, false, xvfb.display());
        ASSERT_TRUE(s.ready());
        ::test::temp_dir_t dir;
        const std::string png = dir.file("screen.png");
        std::vector<std::string> options = {"--screen-png=" + png, "--session-option=1,9",
                                            "--session-option=19,1", "--session-option=10,1"};
        if (by_viewer)
            options.push_back("--session-option=13," + std::to_string(800 * 65536 + 600));
        auto fe = frontend(s, options);
        ASSERT_FALSE(fe->wait_for("frame ", 60000).empty()) << fe->lines() << s.traces();
        if (!by_viewer) {
            ASSERT_TRUE(::test::set_output_mode(display, 800, 600));
        }
        ASSERT_TRUE(
            ::test::wait_until([&] { return output_size(display) == std::make_pair(800u, 600u); }));
        const auto shown_exactly = [&](const char* step) {
            long differing = -1;
            const bool equal = ::test::framebuffer_shown(
                display, png, [&] { (void)fe->wait_for("frame ", 50); }, differing, 800, 600);
            EXPECT_TRUE(equal) << step << ": " << differing << " pixels differ\n"
                               << fe->lines().substr(0, 4000) << s.traces();
        };
        ::test::fill_rectangles(display);
        shown_exactly("rectangles drawn after the change");
        ::test::draw_text(display);
        shown_exactly("text drawn next");
        fe->child().kill(SIGTERM);
        (void)fe->child().wait_exit_for(20000);
        XCloseDisplay(display);
    }
}

}  // namespace
}  // namespace service
