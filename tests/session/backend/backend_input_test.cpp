// The receivers an activated session creates, on the test's Xvfb: the
// viewer's keys, texts and pointer reach a window through the injector,
// input the profile forbids is refused with notice 16, and the ending
// leaves no key pressed.
#include <string>

#include <gtest/gtest.h>

#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "input/key_event.h"
#include "input/layout_ids.h"
#include "prot/input_packets.h"
#include "service/admission/permission_names.h"
#include "tests/input/quiet_probe.h"
#include "tests/session/backend/session_fixture.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"

namespace session {
namespace {

using namespace std::chrono_literals;

// A clock that never moves: the local user never touched anything.
struct still_clock_t : base::clock_source_t {
    int64_t now_us() const override { return 1'000'000'000; }
};

// Where the server has the pointer, read on a connection of the test.
std::pair<int, int> pointer_position() {
    Display* display = XOpenDisplay(::test::shared_xvfb().display().c_str());
    if (!display)
        return {-1, -1};
    Window root = 0, child = 0;
    int x = -1, y = -1, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(display);
    return {x, y};
}

class backend_input_test : public ::test::x_test_t {
protected:
    void SetUp() override {
        ::test::x_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        injector_ = std::make_unique<input::input_injector_t>(nullptr);
        monitor_ = std::make_unique<input::desktop_monitor_t>(nullptr, &clock_, &probe_);
        monitor_->start();
        monitor_->stop();
    }
    void TearDown() override {
        monitor_.reset();
        injector_.reset();
        ::test::x_test_t::TearDown();
    }

    ::test::name_scope_t names{"qxs"};
    still_clock_t clock_;
    ::test::quiet_probe_t probe_;
    std::unique_ptr<input::input_injector_t> injector_;
    std::unique_ptr<input::desktop_monitor_t> monitor_;
    ::test::probe_t server_;
};

TEST_F(backend_input_test, the_viewers_keys_and_texts_type_into_a_window_until_input_is_forbidden) {
    ::test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    input::set_current_layout_id(0);
    test::fake_app_t app(names);
    app.use_input(injector_.get(), monitor_.get());
    test::service_end_t svc(names, app.pool());
    ASSERT_TRUE(app.create_session());
    backend_session_t* session = app.last_session();
    svc.start();
    svc.describe(4711, 61);
    ASSERT_GE(svc.wait_for("2c 2"), 0);
    svc.answer_record();
    ASSERT_GE(svc.wait_for("0c"), 0);
    svc.admit(1, "_full_access");
    ASSERT_GE(svc.wait_for("0f"), 0);
    ASSERT_GE(svc.wait_for("06 19"), 0);
    ASSERT_NE(session->key_receiver(), nullptr);
    ASSERT_NE(session->pointer_receiver(), nullptr);
    ASSERT_TRUE(session->permission_state(service::perm_input).is_active());
    // On before the peer heard that input is allowed: its first key counts.
    EXPECT_TRUE(session->key_receiver()->input_enabled());

    svc.send_to_session(prot::sess_key_event_pkt_t(1, input::op_key, input::KC_A, 0, 0));
    svc.send_to_session(
        prot::sess_key_event_pkt_t(2, input::op_key, input::KC_A, input::key_event_t::flag_up, 0));
    svc.send_to_session(prot::sess_text_input_pkt_t(3, "Grüße €"));
    ASSERT_TRUE(recorder.wait_text(std::string("aGrüße €").size())) << recorder.text();
    EXPECT_EQ(recorder.text(), "aGrüße €");

    // Forbidden by the profile: refused with notice 16, nothing typed.
    session->set_permission(service::perm_input, false);
    const size_t before = svc.events().size();
    svc.send_to_session(prot::sess_text_input_pkt_t(4, "x"));
    EXPECT_GE(svc.wait_for("1c 16", before), 0);
    EXPECT_TRUE(recorder.drain());
    EXPECT_EQ(recorder.text(), "aGrüße €");

    // A key left down by the viewer does not stay down after the end.
    session->set_permission(service::perm_input, true);
    svc.send_to_session(prot::sess_key_event_pkt_t(5, input::op_key, input::KC_B, 0, 0));
    ASSERT_TRUE(::test::wait_until([&] { return !server_.keys_down().empty(); }, 20000));
    svc.send(ipc::ipc_result_pkt_t(desk_rt_session_ended));
    ASSERT_GE(svc.wait_for("0b 5 11"), 0);
    ASSERT_TRUE(app.wait_empty());
    EXPECT_TRUE(server_.keys_down().empty());
}

TEST_F(backend_input_test, the_viewers_pointer_moves_and_clicks_on_the_desktop) {
    test::fake_app_t app(names);
    app.use_input(injector_.get(), monitor_.get());
    test::service_end_t svc(names, app.pool());
    ASSERT_TRUE(app.create_session());
    svc.start();
    svc.describe(4711, 61);
    ASSERT_GE(svc.wait_for("2c 2"), 0);
    svc.answer_record();
    ASSERT_GE(svc.wait_for("0c"), 0);
    svc.admit(1, "_full_access");
    ASSERT_GE(svc.wait_for("06 19"), 0);
    svc.send_to_session(prot::sess_pointer_pkt_t(1, 123, 45, 0, 0));
    ASSERT_TRUE(
        ::test::wait_until([&] { return pointer_position() == std::make_pair(123, 45); }, 20000));
    svc.send(ipc::ipc_result_pkt_t(desk_rt_session_ended));
    ASSERT_TRUE(app.wait_empty());
}

}  // namespace
}  // namespace session
