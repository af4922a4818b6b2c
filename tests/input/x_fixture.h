// tests/input/x_fixture.h: what the input tests need around the layer under
// test: the X11 layer on the test's private Xvfb, a recording X client on a
// connection and thread of its own (a focused window that turns key presses
// into text the way an application does), and read-backs of the server's
// key, modifier and LED state on the test's own connection.
#pragma once

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "x11/layer.h"

// Xlib last: its macros clash with GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace test {

// Runs `work` on the X event thread and waits.
template <typename F>
void on_x_thread(F work) {
    x11::event_dispatcher()->send(base::closure_t([&work] { work(); }));
}

// setxkbmap on the test's display; the empty option clears options left by
// an earlier call.
inline bool set_layout(const std::string& layout, const std::string& variant = "") {
    std::string command =
        "setxkbmap -display " + shared_xvfb().display() + " -layout '" + layout + "' -option ''";
    if (!variant.empty())
        command += " -variant '" + variant + "'";
    return std::system(command.c_str()) == 0;
}

struct key_record_t {
    bool press = false;
    unsigned keycode = 0;
    unsigned state = 0;
    KeySym keysym = 0;
    std::string text;
};

// A focused window on its own connection that records every key event.
class key_recorder_t {
public:
    key_recorder_t() {
        setlocale(LC_CTYPE, "C.UTF-8");
        XSetLocaleModifiers("@im=none");
        display_ = XOpenDisplay(shared_xvfb().display().c_str());
        if (!display_)
            return;
        int opcode = 0, error = 0, major = 1, minor = 0;
        XkbQueryExtension(display_, &opcode, &xkb_event_, &error, &major, &minor);
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
        if (im_)
            ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                            window_, XNFocusWindow, window_, nullptr);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~key_recorder_t() {
        if (!display_)
            return;
        stop_ = true;
        // Wake the reader with an event of its own.
        Display* waker = XOpenDisplay(shared_xvfb().display().c_str());
        XClientMessageEvent message{};
        message.type = ClientMessage;
        message.window = window_;
        message.format = 32;
        message.data.l[0] = -1;
        XSendEvent(waker, window_, False, 0, reinterpret_cast<XEvent*>(&message));
        XSelectInput(waker, window_, 0);
        XSync(waker, False);
        XCloseDisplay(waker);
        thread_.join();
        if (ic_)
            XDestroyIC(ic_);
        if (im_)
            XCloseIM(im_);
        XCloseDisplay(display_);
    }

    bool ok() const { return display_ && ic_; }

    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    std::vector<key_record_t> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    int mapping_notifies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return mapping_notifies_;
    }
    // Waits until the recorder has read every event the server sent it so
    // far: a marker sent after a sync arrives behind them.
    bool drain() {
        Display* sender = XOpenDisplay(shared_xvfb().display().c_str());
        if (!sender)
            return false;
        const long marker = ++markers_sent_;
        XClientMessageEvent message{};
        message.type = ClientMessage;
        message.window = window_;
        message.format = 32;
        message.data.l[0] = marker;
        XSync(sender, False);
        XSendEvent(sender, window_, False, 0, reinterpret_cast<XEvent*>(&message));
        XSync(sender, False);
        XCloseDisplay(sender);
        return wait_until([&] { return marker_seen_.load() >= marker; });
    }
    // Drains, then forgets what was recorded.
    void clear() {
        drain();
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
        records_.clear();
        mapping_notifies_ = 0;
    }
    // Waits until the recorded text has `bytes` bytes.
    bool wait_text(size_t bytes) const {
        return wait_until([&] { return text().size() >= bytes; });
    }

private:
    void run() {
        while (!stop_) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == xkb_event_) {
                auto* xkb = reinterpret_cast<XkbEvent*>(&event);
                if (xkb->any.xkb_type == XkbMapNotify) {
                    XkbRefreshKeyboardMapping(&xkb->map);
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++mapping_notifies_;
                }
                continue;
            }
            if (event.type == ClientMessage) {
                marker_seen_ = event.xclient.data.l[0];
                continue;
            }
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            key_record_t record;
            record.press = event.type == KeyPress;
            record.keycode = event.xkey.keycode;
            record.state = event.xkey.state;
            if (record.press) {
                char buffer[32];
                Status status = 0;
                KeySym keysym = 0;
                int n =
                    Xutf8LookupString(ic_, &event.xkey, buffer, sizeof buffer, &keysym, &status);
                record.keysym = keysym;
                if (n > 0 && (status == XLookupChars || status == XLookupBoth))
                    record.text.assign(buffer, size_t(n));
            }
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += record.text;
            records_.push_back(record);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    XIM im_ = nullptr;
    XIC ic_ = nullptr;
    int xkb_event_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    long markers_sent_ = 0;
    std::atomic<long> marker_seen_{0};
    mutable std::mutex mutex_;
    std::string text_;
    std::vector<key_record_t> records_;
    int mapping_notifies_ = 0;
};

// The test's own connection for reading the server back.
class probe_t {
public:
    probe_t() {
        display_ = XOpenDisplay(shared_xvfb().display().c_str());
        int opcode = 0, event = 0, error = 0, major = 1, minor = 0;
        if (display_)
            XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor);
    }
    ~probe_t() {
        if (display_)
            XCloseDisplay(display_);
    }
    Display* native() const { return display_; }

    // The keycodes the server holds down.
    std::vector<int> keys_down() const {
        char keys[32];
        XQueryKeymap(display_, keys);
        std::vector<int> down;
        for (int i = 0; i < 256; ++i)
            if (keys[i / 8] & (1 << (i % 8)))
                down.push_back(i);
        return down;
    }
    unsigned effective_mods() const {
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return state.mods;
    }
    unsigned locked_mods() const {
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }
    unsigned long leds() const {
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        return state.led_mask;
    }
    void lock_group(int group) const {
        XkbLockGroup(display_, XkbUseCoreKbd, group);
        XSync(display_, False);
    }
    void lock_mods(unsigned mask, unsigned values) const {
        XkbLockModifiers(display_, XkbUseCoreKbd, mask, values);
        XSync(display_, False);
    }
    // The core mapping: keysyms per keycode and the keysyms of keycodes 8..255.
    std::vector<KeySym> mapping(int& per) const {
        int lo = 0, hi = 0;
        XDisplayKeycodes(display_, &lo, &hi);
        KeySym* map = XGetKeyboardMapping(display_, KeyCode(lo), hi - lo + 1, &per);
        std::vector<KeySym> out(map, map + size_t(per) * size_t(hi - lo + 1));
        XFree(map);
        return out;
    }
    KeySym first_keysym(int keycode) const {
        int per = 0;
        KeySym* map = XGetKeyboardMapping(display_, KeyCode(keycode), 1, &per);
        KeySym first = per > 0 ? map[0] : NoSymbol;
        XFree(map);
        return first;
    }
    int spare_count() const {
        int per = 0;
        std::vector<KeySym> map = mapping(per);
        int count = 0;
        for (int keycode = 9; keycode <= 255; ++keycode) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                empty = empty && map[size_t(keycode - 8) * size_t(per) + size_t(i)] == NoSymbol;
            count += empty;
        }
        return count;
    }

private:
    Display* display_ = nullptr;
};

// The X11 layer on the shared Xvfb with its thread running; us layout.
class x_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(shared_xvfb());
        ASSERT_TRUE(set_layout("us"));
        layer_ = std::make_unique<x11::layer_t>();
        x11::init(*layer_, "", true);
    }
    void TearDown() override { layer_.reset(); }

    std::unique_ptr<x11::layer_t> layer_;
};

// A window of its own that records where the left button went down.
class click_window_t {
public:
    static constexpr int left = 300, top = 300;

    click_window_t() {
        display_ = XOpenDisplay(::test::shared_xvfb().display().c_str());
        if (!display_)
            return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), left, top, 200, 200, 0,
                                      0, 0);
        XSelectInput(display_, window_, ButtonPressMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~click_window_t() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // The first press inside the window, relative to it; {-1, -1} when none
    // came.
    std::pair<int, int> wait_press() {
        std::pair<int, int> at{-1, -1};
        (void)::test::wait_until([&] {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ButtonPress && event.xbutton.button == Button1)
                    at = {event.xbutton.x, event.xbutton.y};
            }
            return at.first >= 0;
        });
        return at;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

}  // namespace test
