// The receivers an activated session creates, on the test's Xvfb: the
// viewer's keys, texts and pointer reach a window through the injector,
// input the profile forbids is refused with notice 16, and the ending
// leaves no key pressed. First the part alone, before any receiver.
#include "backend/receivers_part.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/thread_pool.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "input/key_event.h"
#include "input/key_input_handler.h"
#include "input/layout_ids.h"
#include "prot/controller_packets.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"
#include "tests/backend/session_fixture.h"
#include "tests/input/quiet_probe.h"
#include "x11/pointer_handler.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"

namespace session {
namespace {

using namespace std::chrono_literals;

struct idle_keys_session_t final : input::key_input_session_t {
    bool secure_attention_allowed() override { return false; }
    void stamp_input_activity() override {}
};

struct idle_pointer_session_t final : x11::pointer_session_t {
    base::string_t remote_user_name() const override { return "peer"; }
    uint32_t serial_number() const override { return 1; }
    bool whiteboard_takes_pointer() const override { return false; }
    void whiteboard_map(int32_t, int32_t) override {}
    void stamp_activity() override {}
    bool view_origin(base::int_pair_t&) const override { return false; }
    bool view_scale(float&, float&) const override { return false; }
};

// Before the activation and after the teardown there is nothing to
// receive with: a whiteboard packet's job still runs (at once), a
// permission change or a stop finds nothing to do, and a protection asked
// for waits and can be taken back.
TEST(receivers_part_t, without_receivers_jobs_run_at_once_and_the_rest_waits) {
    base::thread_pool_t pool{1};
    idle_keys_session_t keys;
    idle_pointer_session_t pointer;
    receivers_part_t part(pool, keys, pointer);
    EXPECT_EQ(part.keys(), nullptr);
    EXPECT_EQ(part.pointer(), nullptr);
    int ran = 0;
    part.in_order([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    part.apply_input(true, true);
    part.start();
    part.add_protection(7);
    part.remove_protection(7);
    part.stop(nullptr);
    EXPECT_EQ(part.keys(), nullptr);
}

// A clock that never moves: the local user never touched anything.
struct still_clock_t : base::clock_source_t {
    int64_t now_us() const override { return 1'000'000'000; }
};

// Where the server has the pointer and which of its buttons are down,
// read on a connection of the test.
struct pointer_state_t {
    int x = -1, y = -1;
    unsigned buttons = 0;
};
pointer_state_t pointer_state() {
    pointer_state_t state;
    Display* display = XOpenDisplay(::test::shared_xvfb().display().c_str());
    if (!display)
        return state;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &state.x, &state.y, &wx, &wy,
                  &mask);
    XCloseDisplay(display);
    state.buttons = mask & (Button1Mask | Button2Mask | Button3Mask);
    return state;
}
std::pair<int, int> pointer_position() {
    const pointer_state_t state = pointer_state();
    return {state.x, state.y};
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

// A fast stroke: the viewer's moves with the button held queue on the
// pointer's thread while the stroke's end comes on the receive worker. The
// end must wait for them: otherwise the moves behind it reach the desktop
// with the button down, a stray drag at the stroke's tail. The moves are
// held on the whiteboard while the end and a marker option arrive.
TEST_F(backend_input_test, a_strokes_end_waits_for_the_moves_sent_before_it) {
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
    svc.send_to_session(prot::sess_pointer_pkt_t(1, 300, 200, 0, 0));
    ASSERT_TRUE(
        ::test::wait_until([&] { return pointer_position() == std::make_pair(300, 200); }, 20000));

    std::vector<std::string> calls;
    auto wait_calls = [&](size_t count) {
        return ::test::wait_until(
            [&] {
                for (std::string& line : app.board.taken())
                    calls.push_back(line);
                return calls.size() >= count;
            },
            20000);
    };
    app.board.hold_moves(true);
    constexpr uint32_t left_down = 1;
    svc.send_to_session(prot::sess_wb_tool_pkt_t(1));
    svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), 10, 20));
    for (uint8_t i = 0; i < 6; ++i)
        svc.send_to_session(
            prot::sess_pointer_pkt_t(uint8_t(2 + i), uint16_t(11 + i), 20, 0, left_down));
    ASSERT_TRUE(wait_calls(2)) << "the first move is held";
    const size_t from = svc.events().size();
    svc.send_to_session(prot::sess_wb_end_pkt_t(17, 20, false));
    svc.send_to_session(prot::sess_option_pkt_t(20, 0));
    EXPECT_GE(svc.wait_for("3f 20 ", from), 0) << "the receive worker waits for no move";
    app.board.hold_moves(false);
    ASSERT_TRUE(wait_calls(9));
    EXPECT_EQ(calls, (std::vector<std::string>{"begin 1 00000000 10,20", "move 11,20", "move 12,20",
                                               "move 13,20", "move 14,20", "move 15,20",
                                               "move 16,20", "finish 17,20", "stop"}));

    // The stroke is over: the next event reaches the desktop, and none of
    // the stroke's did (no button went down, the pointer had stayed).
    const pointer_state_t during = pointer_state();
    EXPECT_EQ(std::make_pair(during.x, during.y), std::make_pair(300, 200));
    EXPECT_EQ(during.buttons, 0u);
    svc.send_to_session(prot::sess_pointer_pkt_t(8, 400, 250, 0, 0));
    EXPECT_TRUE(
        ::test::wait_until([&] { return pointer_position() == std::make_pair(400, 250); }, 20000));
    EXPECT_EQ(pointer_state().buttons, 0u);
    svc.send(ipc::ipc_result_pkt_t(desk_rt_session_ended));
    ASSERT_TRUE(app.wait_empty());
}

}  // namespace
}  // namespace session
