#include "x11/layer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/lock.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/x11/randr_modes.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace {

using ::test::wait_until;

class x11_layer_test : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(test::shared_xvfb());
        layer_ = std::make_unique<x11::layer_t>();
        x11::init(*layer_, "", true);
    }
    void TearDown() override { layer_.reset(); }

    std::unique_ptr<x11::layer_t> layer_;
};

// The thread "x11" may be the one that reads an error off the socket, so a
// listener can run there after the test's own sync has returned: the log is
// guarded and the test waits for the lines it expects.
struct error_log_t {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }
};

struct recording_listener_t : base::x11_error_listener_t {
    explicit recording_listener_t(error_log_t* log, const char* tag) : log_(log), tag_(tag) {}
    void on_error(const base::x11_error_t& error) override {
        std::lock_guard<std::mutex> hold(log_->mutex);
        log_->lines.push_back(std::string(tag_) + ":" + std::to_string(error.error_code));
    }
    error_log_t* log_;
    const char* tag_;
};

TEST_F(x11_layer_test, opens_the_default_display_for_null_and_empty_names) {
    auto display = x11::display();
    ASSERT_TRUE(display->is_open());
    EXPECT_EQ(std::string(DisplayString(display->native())), test::shared_xvfb().display());
    // A second connection through open_display with a null name.
    x11::open_display(*layer_, nullptr);
    auto reopened = x11::display();
    EXPECT_NE(reopened.get(), display.get());
    EXPECT_EQ(std::string(DisplayString(reopened->native())), test::shared_xvfb().display());
}

TEST_F(x11_layer_test, errors_reach_each_listener_once_in_order_added) {
    error_log_t log;
    recording_listener_t a(&log, "a"), b(&log, "b");
    auto display = x11::display();
    base::x11_display_t::add_error_listener(&a);
    base::x11_display_t::add_error_listener(&b);
    base::x11_display_t::add_error_listener(&a);  // stays one entry

    Window w = XCreateSimpleWindow(display->native(), display->default_root_window(), 0, 0, 10, 10,
                                   0, 0, 0);
    XDestroyWindow(display->native(), w);
    XMapWindow(display->native(), w);
    display->sync(false);
    EXPECT_TRUE(wait_until([&] { return log.snapshot().size() >= 2; }));
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"a:3", "b:3"}));

    base::x11_display_t::remove_error_listener(&a);
    base::x11_display_t::remove_error_listener(&b);
    base::x11_display_t::remove_error_listener(&b);  // not listed: nothing
    XMapWindow(display->native(), w);                // no listener: dropped, the process goes on
    display->sync(false);
    // A late line from the thread "x11" would be a third one.
    ::test::pause_ms(50);
    EXPECT_EQ(log.snapshot().size(), 2u);
}

TEST_F(x11_layer_test, wm_supports_reads_the_root_supported_list) {
    auto display = x11::display();
    EXPECT_FALSE(display->wm_supports("_NET_WM_STATE"));
    Atom listed = display->intern_atom("_NET_WM_STATE", false);
    Atom supported = display->intern_atom("_NET_SUPPORTED", false);
    XChangeProperty(display->native(), display->default_root_window(), supported, XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&listed), 1);
    display->sync(false);
    EXPECT_TRUE(display->wm_supports("_NET_WM_STATE"));
    EXPECT_FALSE(display->wm_supports("_NET_WM_NAME"));
    XDeleteProperty(display->native(), display->default_root_window(), supported);
    display->sync(false);
}

TEST_F(x11_layer_test, handlers_run_by_priority_then_order_added_and_may_remove_themselves) {
    auto display = x11::display();
    auto dispatcher = x11::event_dispatcher();
    Display* d = display->native();
    Window w = XCreateSimpleWindow(d, display->default_root_window(), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, w, StructureNotifyMask);

    base::recursive_mutex_t lock;
    std::vector<std::string> calls;
    auto record = [&](const char* name) {
        return base::callback_t<void(const base::x11_event_t&)>(
            [&, name](const base::x11_event_t& e) {
                if (e.event->xconfigure.window != w)
                    return;
                base::mutex_guard_t guard(lock);
                calls.push_back(name);
            });
    };
    int owner_a = 0, owner_b = 0, owner_c = 0, owner_self = 0;
    dispatcher->add_handler(ConfigureNotify, record("A2"), &owner_a, 2);
    dispatcher->add_handler(ConfigureNotify, record("B2"), &owner_b, 2);
    dispatcher->add_handler(ConfigureNotify, record("P0"), &owner_c, 0);
    dispatcher->add_handler(ConfigureNotify, record("C2"), &owner_c, 2);
    dispatcher->add_handler(
        ConfigureNotify,
        [&](const base::x11_event_t& e) {
            if (e.event->xconfigure.window != w)
                return;
            {
                base::mutex_guard_t guard(lock);
                calls.push_back("self");
            }
            dispatcher->remove_handler(ConfigureNotify, &owner_self);
        },
        &owner_self, 1);
    // A class-1 entry of the same owner and type survives a class-0 removal.
    dispatcher->add_handler(ConfigureNotify, record("R"), &owner_b, 2, 1);
    dispatcher->remove_handler(ConfigureNotify, &owner_b, 0);
    EXPECT_EQ(dispatcher->handler_count(), 5u);

    XMoveWindow(d, w, 5, 5);
    display->sync(false);
    ASSERT_TRUE(wait_until([&] {
        base::mutex_guard_t g(lock);
        return calls.size() >= 4;
    }));
    XMoveWindow(d, w, 6, 6);
    display->sync(false);
    ASSERT_TRUE(wait_until([&] {
        base::mutex_guard_t g(lock);
        return calls.size() >= 7;
    }));
    {
        // Not held while removing: handlers take it under the handler lock.
        base::mutex_guard_t guard(lock);
        EXPECT_EQ(calls, (std::vector<std::string>{"P0", "self", "A2", "C2", "P0", "A2", "C2"}));
    }
    dispatcher->remove_handler(ConfigureNotify, &owner_a);
    dispatcher->remove_handler(ConfigureNotify, &owner_c);
    dispatcher->remove_handler(ConfigureNotify, &owner_b, 1);
    EXPECT_EQ(dispatcher->handler_count(), 0u);
}

// With no tick and nothing arriving, the dispatcher's slow tick waits
// longer each time (an idle desktop wakes about once a second); an event
// that another thread's round trip left in Xlib's queue still reaches its
// handler, and any event makes the slow tick fast again.
TEST_F(x11_layer_test, the_slow_tick_backs_off_while_idle_and_an_event_makes_it_fast_again) {
    using dispatcher_t = base::x11_event_dispatcher_t;
    auto display = x11::display();
    auto dispatcher = x11::event_dispatcher();
    Display* d = display->native();
    Window w = XCreateSimpleWindow(d, display->default_root_window(), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, w, StructureNotifyMask);
    XSync(d, False);
    std::atomic<int> moves{0};
    int owner = 0;
    dispatcher->add_handler(
        ConfigureNotify,
        base::callback_t<void(const base::x11_event_t&)>([&](const base::x11_event_t& e) {
            if (e.event->xconfigure.window == w)
                ++moves;
        }),
        &owner, 0);
    EXPECT_TRUE(wait_until([&] {
        return dispatcher->leftover_pump_interval_ms() == dispatcher_t::leftover_pump_max_ms;
    }));
    // The round trip on this thread reads the event into Xlib's queue.
    XMoveWindow(d, w, 5, 5);
    XSync(d, False);
    EXPECT_TRUE(wait_until([&] { return moves.load() == 1; }));
    EXPECT_TRUE(wait_until(
        [&] { return dispatcher->leftover_pump_interval_ms() == dispatcher_t::leftover_pump_ms; }));
    dispatcher->remove_handler(ConfigureNotify, &owner);
    XDestroyWindow(d, w);
    XSync(d, False);
}

TEST_F(x11_layer_test, xi_hierarchy_selection_goes_to_the_all_devices_mask) {
    auto display = x11::display();
    auto dispatcher = x11::event_dispatcher();
    ASSERT_TRUE(dispatcher->xinput().is_available());
    EXPECT_GT(dispatcher->xinput().opcode(), 0);
    dispatcher->select_xi_event(XI_HierarchyChanged, true, true);
    dispatcher->select_xi_event(XI_PropertyEvent, true, true);
    int count = 0;
    XIEventMask* masks =
        XIGetSelectedEvents(display->native(), display->default_root_window(), &count);
    ASSERT_NE(masks, nullptr);
    bool hierarchy_all = false, property_master = false;
    for (int i = 0; i < count; ++i) {
        if (masks[i].deviceid == XIAllDevices && masks[i].mask_len > 1)
            hierarchy_all = XIMaskIsSet(masks[i].mask, XI_HierarchyChanged);
        if (masks[i].deviceid == XIAllMasterDevices && masks[i].mask_len > 1)
            property_master = XIMaskIsSet(masks[i].mask, XI_PropertyEvent);
    }
    XFree(masks);
    EXPECT_TRUE(hierarchy_all);
    EXPECT_TRUE(property_master);
}

// Runs `work` on the loop thread after everything posted before it (a send
// may overtake posts) and waits for it.
void after_posts(base::x11_event_dispatcher_t& dispatcher, const std::function<void()>& work) {
    std::promise<void> done;
    dispatcher.post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

// The core mask this connection has selected on a window, read after every
// selection posted before has run.
long applied_mask(base::x11_event_dispatcher_t& dispatcher, base::x11_window_id_t window) {
    long mask = -1;
    after_posts(dispatcher, [&] {
        base::x11_window_attributes_t attributes;
        if (dispatcher.display()->get_window_attributes(window, attributes))
            mask = attributes.your_event_mask;
    });
    return mask;
}

TEST_F(x11_layer_test, event_masks_are_the_union_of_what_users_asked_for) {
    auto display = x11::display();
    auto dispatcher = x11::event_dispatcher();
    const base::x11_window_id_t root = display->default_root_window();
    struct step_t {
        bool add;
        long bits;
        long recorded;  // the dispatcher's record afterwards
        long applied;   // read back from the server
    } steps[] = {
        {true, 0xa0000, 0xa0000, 0xa0000},
        {true, 0x23, 0xa0023, 0xa0023},  // a second user adds its own bits
        {false, 0x20000, 0x80023, 0x80023},
        {false, 0x23, 0x80000, 0x80000},  // the first user's bit stays
        {false, 0x80000, 0, 0},           // record gone, empty mask applied
    };
    for (const step_t& step : steps) {
        SCOPED_TRACE(step.bits);
        if (step.add)
            dispatcher->add_event_mask(root, step.bits, 0);
        else
            dispatcher->remove_event_mask(root, step.bits, 0);
        EXPECT_EQ(dispatcher->event_mask(root, 0), step.recorded);
        EXPECT_EQ(applied_mask(*dispatcher, root), step.applied);
    }
    // Bits of a window without record: nothing is sent.
    const uint64_t sent = dispatcher->selections_sent();
    dispatcher->remove_event_mask(root, 0x80000, 0);
    dispatcher->remove_event_mask(root, 0x1, 1);
    after_posts(*dispatcher, [] {});
    EXPECT_EQ(dispatcher->selections_sent(), sent);
}

TEST_F(x11_layer_test, bits_selected_before_the_first_request_stay_selected) {
    auto display = x11::display();
    auto dispatcher = x11::event_dispatcher();
    Window w = XCreateSimpleWindow(display->native(), display->default_root_window(), 0, 0, 10, 10,
                                   0, 0, 0);
    XSelectInput(display->native(), w, ButtonPressMask);
    display->sync(false);
    dispatcher->add_event_mask(w, StructureNotifyMask, 0);
    EXPECT_EQ(applied_mask(*dispatcher, w), long(ButtonPressMask | StructureNotifyMask));
    dispatcher->remove_event_mask(w, StructureNotifyMask, 0);
    EXPECT_EQ(applied_mask(*dispatcher, w), long(ButtonPressMask));
    EXPECT_EQ(dispatcher->event_mask(w, 0), 0);
    XDestroyWindow(display->native(), w);
}

TEST_F(x11_layer_test, randr_handlers_see_a_screen_size_change) {
    auto display = x11::display();
    auto dispatcher = x11::event_dispatcher();
    const base::x11_window_id_t root = display->default_root_window();
    std::atomic<int> width{0};
    std::atomic<uint64_t> calls{0};
    int owner = 0, second_owner = 0;
    const uint64_t updates_before = dispatcher->randr_updates();
    dispatcher->add_handler(
        0,
        [&](const base::x11_event_t& e) {
            EXPECT_EQ(e.type, 0u);
            EXPECT_EQ(e.event_class, 1);
            width = reinterpret_cast<XRRScreenChangeNotifyEvent*>(e.event)->width;
            ++calls;
        },
        &owner, 2, 1);
    // A second entry for the same event: one more update per event.
    dispatcher->add_handler(
        0, [&](const base::x11_event_t&) { ++calls; }, &second_owner, 2, 1);
    dispatcher->add_event_mask(root, RRScreenChangeNotifyMask, 1);
    after_posts(*dispatcher, [] {});
    // Another client shrinks the screen and puts it back. The screen must
    // hold every active CRTC, so the CRTC goes off for the while.
    Display* other = XOpenDisplay(test::shared_xvfb().display().c_str());
    ASSERT_NE(other, nullptr);
    const Window other_root = DefaultRootWindow(other);
    const int w0 = DisplayWidth(other, 0), h0 = DisplayHeight(other, 0);
    const int mm_w = DisplayWidthMM(other, 0), mm_h = DisplayHeightMM(other, 0);
    XRRScreenResources* res = XRRGetScreenResources(other, other_root);
    ASSERT_TRUE(res && res->ncrtc > 0);
    const RRCrtc crtc = res->crtcs[0];
    XRRCrtcInfo* info = XRRGetCrtcInfo(other, res, crtc);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(XRRSetCrtcConfig(other, res, crtc, CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr, 0),
              Success);
    XRRSetScreenSize(other, other_root, w0 - 80, h0, mm_w, mm_h);
    XSync(other, False);
    // Switching the CRTC off is a screen change of its own.
    EXPECT_TRUE(wait_until([&] { return width.load() == w0 - 80; }));
    // The layer's Xlib view of the screen followed (XRRUpdateConfiguration).
    EXPECT_TRUE(wait_until([&] { return display->screen_width() == w0 - 80; }));
    XRRSetScreenSize(other, other_root, w0, h0, mm_w, mm_h);
    EXPECT_EQ(XRRSetCrtcConfig(other, res, crtc, CurrentTime, info->x, info->y, info->mode,
                               info->rotation, info->outputs, info->noutput),
              Success);
    XSync(other, False);
    XRRFreeCrtcInfo(info);
    XRRFreeScreenResources(res);
    EXPECT_TRUE(wait_until([&] { return width.load() == w0 && display->screen_width() == w0; }));
    XCloseDisplay(other);
    dispatcher->remove_event_mask(root, RRScreenChangeNotifyMask, 1);
    after_posts(*dispatcher, [] {});
    dispatcher->remove_handler(0, &owner, 1);
    dispatcher->remove_handler(0, &second_owner, 1);
    EXPECT_EQ(calls.load() % 2, 0u);
    EXPECT_EQ(dispatcher->randr_updates() - updates_before, calls.load());
}

TEST_F(x11_layer_test, the_event_window_covers_the_screen_but_takes_no_input) {
    auto display = x11::display();
    auto dispatcher = x11::event_dispatcher();
    base::x11_window_ptr_t event_window = dispatcher->event_window();
    ASSERT_TRUE(event_window);
    base::x11_window_attributes_t attributes;
    ASSERT_TRUE(display->get_window_attributes(event_window->id(), attributes));
    EXPECT_EQ(attributes.window_class, InputOnly);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.width, display->screen_width());
    EXPECT_EQ(attributes.height, display->screen_height());

    // XInput2 events off the root go to the event window, for all devices.
    dispatcher->select_xi_event(XI_Enter, false, true);
    int count = 0;
    XIEventMask* masks = XIGetSelectedEvents(display->native(), event_window->id(), &count);
    ASSERT_NE(masks, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(masks[0].deviceid, XIAllDevices);
    EXPECT_TRUE(XIMaskIsSet(masks[0].mask, XI_Enter));
    XFree(masks);

    // A click where only the event window lies over a window reaches it.
    Display* other = XOpenDisplay(test::shared_xvfb().display().c_str());
    ASSERT_NE(other, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask;
    Window target =
        XCreateWindow(other, DefaultRootWindow(other), 100, 100, 50, 50, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapWindow(other, target);
    XRaiseWindow(other, event_window->id());
    XSync(other, False);
    XTestFakeMotionEvent(other, 0, 120, 120, 0);
    XTestFakeButtonEvent(other, 1, True, 0);
    XTestFakeButtonEvent(other, 1, False, 0);
    XSync(other, False);
    bool pressed = false;
    (void)::test::wait_until([&] {
        XEvent event;
        while (XCheckTypedWindowEvent(other, target, ButtonPress, &event))
            pressed = true;
        return pressed;
    });
    EXPECT_TRUE(pressed);
    XCloseDisplay(other);
}

TEST_F(x11_layer_test, keysym_cache_follows_another_clients_layout_change) {
    auto display = x11::display();
    // An unused keycode bound by another client: the layer's connection must
    // see it without handling mapping events itself.
    Display* other = XOpenDisplay(test::shared_xvfb().display().c_str());
    ASSERT_NE(other, nullptr);
    const KeySym snowman = 0x1002603;
    EXPECT_EQ(display->keysym_to_keycode(snowman), 0);
    KeySym syms[1] = {snowman};
    XChangeKeyboardMapping(other, 8, 1, syms, 1);
    XSync(other, False);
    EXPECT_TRUE(wait_until([&] { return display->keysym_to_keycode(snowman) == 8; }));
    syms[0] = NoSymbol;
    XChangeKeyboardMapping(other, 8, 1, syms, 1);
    XCloseDisplay(other);
}

TEST(x11_layer, without_starting_the_thread_no_handler_runs) {
    QX_REQUIRE_XVFB(test::shared_xvfb());
    x11::layer_t layer;
    x11::init(layer, nullptr, false);
    EXPECT_FALSE(x11::event_dispatcher()->is_running());
    EXPECT_TRUE(x11::is_initialised());
}

// Death tests fork without re-running the test: a re-run would start a second
// Xvfb in the child, which keeps the child's output pipe open.
TEST(x11_layer_death, use_after_shutdown_and_second_init_end_the_process) {
    QX_REQUIRE_XVFB(test::shared_xvfb());
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            x11::layer_t layer;
            x11::init(layer, "", false);
            x11::shutdown();
            (void)x11::display();
        },
        "not initialised");
    EXPECT_DEATH(
        {
            x11::layer_t layer;
            x11::init(layer, "", false);
            x11::layer_t second;
            x11::init(second, "", false);
        },
        "initialised already");
}

TEST(x11_layer_death, a_display_without_a_required_extension_ends_the_process) {
    test::display_env_guard_t display_env;
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const char* extension : {"XTEST", "RANDR", "XFIXES"}) {
        SCOPED_TRACE(extension);
        test::xvfb_server_t server(640, 480, {"-extension", extension});
        QX_REQUIRE_XVFB(server);
        EXPECT_DEATH(
            {
                x11::layer_t layer;
                x11::init(layer, server.display().c_str(), false);
            },
            std::string("no ") + extension);
    }
}

}  // namespace
