#include "x11/layer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/lock.h"
#include "tests/support/xvfb_server.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

// Waits until `done` holds, 5 s at most.
template <typename F>
bool wait_until(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
    base::x11_display_t::add_error_listener(&a);   // stays one entry

    Window w = XCreateSimpleWindow(display->native(), display->default_root_window(), 0, 0, 10,
                                   10, 0, 0, 0);
    XDestroyWindow(display->native(), w);
    XMapWindow(display->native(), w);
    display->sync(false);
    wait_until([&] { return log.snapshot().size() >= 2; });
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"a:3", "b:3"}));

    base::x11_display_t::remove_error_listener(&a);
    base::x11_display_t::remove_error_listener(&b);
    base::x11_display_t::remove_error_listener(&b);  // not listed: nothing
    XMapWindow(display->native(), w);   // no listener: dropped, the process goes on
    display->sync(false);
    // A late line from the thread "x11" would be a third one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
                if (e.event->xconfigure.window != w) return;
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
            if (e.event->xconfigure.window != w) return;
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
    ASSERT_TRUE(wait_until([&] { base::mutex_guard_t g(lock); return calls.size() >= 4; }));
    XMoveWindow(d, w, 6, 6);
    display->sync(false);
    ASSERT_TRUE(wait_until([&] { base::mutex_guard_t g(lock); return calls.size() >= 7; }));
    base::mutex_guard_t guard(lock);
    EXPECT_EQ(calls, (std::vector<std::string>{"P0", "self", "A2", "C2", "P0", "A2", "C2"}));
    dispatcher->remove_handler(ConfigureNotify, &owner_a);
    dispatcher->remove_handler(ConfigureNotify, &owner_c);
    dispatcher->remove_handler(ConfigureNotify, &owner_b, 1);
    EXPECT_EQ(dispatcher->handler_count(), 0u);
}

TEST_F(x11_layer_test, xi_hierarchy_selection_goes_to_the_all_devices_mask) {
    auto display = x11::display();
    auto dispatcher = x11::event_dispatcher();
    ASSERT_TRUE(dispatcher->xinput().is_available());
    EXPECT_GT(dispatcher->xinput().opcode(), 0);
    dispatcher->select_xi_event(XI_HierarchyChanged, true, true);
    dispatcher->select_xi_event(XI_PropertyEvent, true, true);
    int count = 0;
    XIEventMask* masks = XIGetSelectedEvents(display->native(), display->default_root_window(),
                                             &count);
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

TEST(x11_layer_death, a_display_without_xtest_ends_the_process_before_other_work) {
    test::xvfb_server_t server(640, 480, {"-extension", "XTEST"});
    QX_REQUIRE_XVFB(server);
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            x11::layer_t layer;
            x11::init(layer, server.display().c_str(), false);
        },
        "XTEST");
}

}  // namespace
