// The frame model on the tests' Xvfb over three fabricated monitors; the
// bars are read back from the server, and a screenshot of the screen goes
// to <build>/ui-screenshots/screen_frames.ppm.
#include "x11/screen_frame_model.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/x11/overlay_fixture.h"
#include "x11/monitors.h"
#include "x11/randr.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11 {
namespace {

// Monitors side by side as the test lays them out.
class layout_t : public randr_source_t {
public:
    explicit layout_t(std::vector<randr_crtc_t> crtcs) : crtcs_(std::move(crtcs)) {
        for (size_t i = 0; i < crtcs_.size(); ++i) {
            crtcs_[i].id = 100 + i;
            crtcs_[i].outputs = {10 + i};
        }
    }
    bool screen(std::vector<unsigned long>& outputs, std::vector<randr_mode_t>&) override {
        for (size_t i = 0; i < crtcs_.size(); ++i)
            outputs.push_back(10 + i);
        return true;
    }
    bool output(unsigned long id, randr_output_t& out) override {
        out = {id, true, 100 + (id - 10)};
        return true;
    }
    bool crtc(unsigned long id, randr_crtc_t& out) override {
        if (id < 100 || id - 100 >= crtcs_.size())
            return false;
        out = crtcs_[id - 100];
        return true;
    }
    unsigned long primary_output() override { return 10; }
    bool root_size(int32_t& width, int32_t& height) override {
        width = 1280;
        height = 1024;
        return true;
    }
    bool set_crtc_mode(unsigned long, unsigned long) override { return false; }
    int32_t gamma_size(unsigned long) override { return 0; }
    bool get_gamma(unsigned long, std::vector<uint16_t>&) override { return false; }
    void set_gamma(unsigned long, const std::vector<uint16_t>&) override {}

private:
    std::vector<randr_crtc_t> crtcs_;
};

std::unique_ptr<base::monitor_list_t> monitors(std::vector<randr_crtc_t> crtcs) {
    return std::make_unique<base::monitor_list_t>(std::make_shared<layout_t>(std::move(crtcs)));
}

std::unique_ptr<base::monitor_list_t> three_monitors() {
    return monitors({{0, 0, 0, 400, 300, 1, 0, {}},
                     {0, 400, 0, 400, 300, 1, 0, {}},
                     {0, 800, 0, 400, 300, 1, 0, {}}});
}

class map_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        auto found = values_.find(key.c_str());
        if (found == values_.end())
            return false;
        value = found->second.c_str();
        return true;
    }
    bool watch_keys(const base::string_t&, base::config_watcher_t* watcher) override {
        watchers_.push_back(watcher);
        return true;
    }
    void unwatch_keys(base::config_watcher_t* watcher) override { std::erase(watchers_, watcher); }
    void set(const std::string& key, const std::string& value) {
        values_[key] = value;
        for (base::config_watcher_t* w : watchers_)
            w->on_key_changed(key.c_str(), 7);
    }

private:
    std::map<std::string, std::string> values_;
    std::vector<base::config_watcher_t*> watchers_;
};

using bar_t = screen_frame_model_t::bar_t;

// The colour of the bars on each monitor (by left edge), "" for none.
std::map<int32_t, std::string> colours_by_monitor(const std::vector<bar_t>& bars) {
    std::map<int32_t, std::string> out;
    for (const bar_t& b : bars) {
        char text[16];
        snprintf(text, sizeof text, "%02X%02X%02X/%u", b.red, b.green, b.blue, b.opacity);
        const int32_t monitor = b.x / 400 * 400;
        if (!out.count(monitor))
            out[monitor] = text;
        else if (out[monitor] != text)
            out[monitor] = "mixed";
    }
    return out;
}

class screen_frame_model_test : public test::x11_overlay_test_t {
protected:
    map_store_t store;
    watched_sessions_t watched;

    int64_t opacity_of(unsigned long window) {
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
    bool window_exists(unsigned long window) {
        x11::display()->sync(false);
        XWindowAttributes a{};
        return XGetWindowAttributes(peek_, window, &a) != 0;
    }
};

TEST_F(screen_frame_model_test, frames_only_in_mode_one_with_a_watching_session) {
    screen_frame_model_t model(store, watched, three_monitors());
    model.set_watched(7, 0);
    EXPECT_TRUE(model.bars().empty()) << "mode 0 by default";

    store.set("qx.privacy.screen_frame.mode", "1");
    const std::vector<bar_t> bars = model.bars();
    ASSERT_EQ(bars.size(), 12u);
    EXPECT_EQ(colours_by_monitor(bars),
              (std::map<int32_t, std::string>{
                  {0, "EF443B/255"}, {400, "DDDDDD/255"}, {800, "DDDDDD/255"}}));
    // Top, bottom, left, right of monitor 0 at the default width 5.
    EXPECT_EQ(bars[0].width, 400);
    EXPECT_EQ(bars[0].height, 5);
    EXPECT_EQ(bars[1].y, 295);
    EXPECT_EQ(bars[2].height, 290);
    EXPECT_EQ(bars[3].x, 395);
    for (unsigned long window : model.bar_windows())
        EXPECT_EQ(opacity_of(window), -1) << "opaque bars carry no opacity";

    store.set("qx.privacy.screen_frame.mode", "2");
    EXPECT_TRUE(model.bars().empty());
    store.set("qx.privacy.screen_frame.mode", "1");
    store.set("qx.features.screen_frame", "false");
    EXPECT_TRUE(model.bars().empty());
}

TEST_F(screen_frame_model_test, the_opacity_byte_is_a_percentage_capped_at_100) {
    // A compositor's atom: bars write their opacity only where it exists.
    XInternAtom(peek_, "_NET_WM_WINDOW_OPACITY", False);
    XSync(peek_, False);
    store.set("qx.privacy.screen_frame.mode", "1");
    watched[7] = 1;
    screen_frame_model_t model(store, watched, monitors({{0, 0, 0, 400, 300, 1, 0, {}}}));
    struct case_t {
        const char* colour;
        uint8_t opacity;
    };
    const case_t cases[] = {{"#11223380", 255},
                            {"#11223364", 255},
                            {"#11223332", 127},
                            {"#112233", 255},
                            {"#11223300", 0}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.colour);
        store.set("qx.privacy.screen_frame.color.default", c.colour);
        const std::vector<bar_t> bars = model.bars();
        ASSERT_EQ(bars.size(), 4u);
        EXPECT_EQ(bars[0].opacity, c.opacity);
        // An opaque bar carries no opacity property.
        const int64_t expected = c.opacity == 255 ? -1 : int64_t(c.opacity) * 0x01010101;
        const unsigned long window = model.bar_windows()[0];
        EXPECT_TRUE(::test::wait_until([&] { return opacity_of(window) == expected; }))
            << opacity_of(window);
    }
}

TEST_F(screen_frame_model_test, thin_widths_take_two_pixels_and_narrow_monitors_none) {
    store.set("qx.privacy.screen_frame.mode", "1");
    watched[7] = 0;
    screen_frame_model_t model(
        store, watched, monitors({{0, 0, 0, 400, 300, 1, 0, {}}, {0, 400, 0, 3, 1000, 1, 0, {}}}));
    for (const char* width : {"0", "1", "2"}) {
        SCOPED_TRACE(width);
        store.set("qx.privacy.screen_frame.width", width);
        const std::vector<bar_t> bars = model.bars();
        ASSERT_EQ(bars.size(), 4u) << "the 3-pixel monitor gets none";
        EXPECT_EQ(bars[0].height, 2);
    }
}

TEST_F(screen_frame_model_test, an_ended_or_moved_session_takes_its_colour_along) {
    store.set("qx.privacy.screen_frame.mode", "1");
    screen_frame_model_t model(store, watched, three_monitors());
    model.set_watched(7, 0);
    model.set_watched(8, 2);
    EXPECT_EQ(colours_by_monitor(model.bars()),
              (std::map<int32_t, std::string>{
                  {0, "EF443B/255"}, {400, "DDDDDD/255"}, {800, "EF443B/255"}}));
    const std::vector<unsigned long> before = model.bar_windows();
    model.remove_session(8);
    EXPECT_EQ(colours_by_monitor(model.bars()),
              (std::map<int32_t, std::string>{
                  {0, "EF443B/255"}, {400, "DDDDDD/255"}, {800, "DDDDDD/255"}}));
    for (unsigned long window : before)
        EXPECT_FALSE(window_exists(window)) << "every old bar leaves the screen";
    model.set_watched(7, 1);
    EXPECT_EQ(colours_by_monitor(model.bars()),
              (std::map<int32_t, std::string>{
                  {0, "DDDDDD/255"}, {400, "EF443B/255"}, {800, "DDDDDD/255"}}));
    model.remove_session(7);
    EXPECT_TRUE(model.bars().empty());
    EXPECT_TRUE(watched.empty());

    // A new model takes the table over.
    model.set_watched(9, 2);
    screen_frame_model_t next(store, watched, three_monitors());
    EXPECT_EQ(next.bars().size(), 12u);
}

TEST_F(screen_frame_model_test, values_that_do_not_convert_take_their_defaults) {
    store.set("qx.privacy.screen_frame.mode", "1");
    watched[7] = 0;
    screen_frame_model_t model(store, watched, three_monitors());
    store.set("qx.features.screen_frame", "TRUE");
    EXPECT_EQ(model.bars().size(), 12u) << "TRUE is no flag: the default, true";
    store.set("qx.features.screen_frame", "#1");
    EXPECT_EQ(model.bars().size(), 12u);
    store.set("qx.features.screen_frame", "#0");
    EXPECT_TRUE(model.bars().empty());
    store.set("qx.features.screen_frame", "t");
    const std::vector<unsigned long> before = model.bar_windows();
    store.set("qx.privacy.screen_frame.color.watched", "#EF443");
    EXPECT_EQ(colours_by_monitor(model.bars())[0], "EF443B/255");
    EXPECT_EQ(model.bar_windows().size(), 12u);
    for (unsigned long window : before)
        EXPECT_FALSE(window_exists(window));
    store.set("qx.privacy.screen_frame.width", "wide");
    EXPECT_EQ(model.bars()[0].height, 5);
}

TEST_F(screen_frame_model_test, the_frames_on_screen) {
    store.set("qx.privacy.screen_frame.mode", "1");
    store.set("qx.privacy.screen_frame.width", "8");
    watched[7] = 1;
    screen_frame_model_t model(store, watched, three_monitors());
    ASSERT_EQ(model.bars().size(), 12u);
    ASSERT_TRUE(::test::wait_until([&] {
        x11::display()->sync(false);
        XImage* image =
            XGetImage(peek_, DefaultRootWindow(peek_), 402, 150, 1, 1, AllPlanes, ZPixmap);
        const unsigned long pixel = image ? XGetPixel(image, 0, 0) : 0;
        if (image)
            XDestroyImage(image);
        return (pixel & 0xFFFFFF) == 0xEF443B;
    }));
    XImage* image = XGetImage(peek_, DefaultRootWindow(peek_), 0, 0, 1200, 300, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const std::string folder = ::test::helper_folder() + "/../ui-screenshots";
    (void)system(("mkdir -p " + folder).c_str());
    FILE* out = fopen((folder + "/screen_frames.ppm").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fprintf(out, "P6\n1200 300\n255\n");
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 1200; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
            fwrite(rgb, 1, 3, out);
        }
    fclose(out);
    // Inside a monitor nothing is drawn.
    EXPECT_NE(XGetPixel(image, 600, 150) & 0xFFFFFF, 0xEF443Bu);
    EXPECT_NE(XGetPixel(image, 200, 150) & 0xFFFFFF, 0xDDDDDDu);
    XDestroyImage(image);
}

}  // namespace
}  // namespace x11
