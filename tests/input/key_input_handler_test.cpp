#include "input/key_input_handler.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "fiber/msg_loop.h"
#include "input/activity_detector.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "input/layout_ids.h"
#include "tests/input/quiet_probe.h"
#include "tests/input/x_fixture.h"

#include <X11/extensions/XTest.h>

namespace input {
namespace {

struct manual_clock_t : base::clock_source_t {
    std::atomic<int64_t> now{1'000'000'000};
    int64_t now_us() const override { return now; }
};

struct recording_sender_t : key_input_sender_t {
    std::mutex mutex;
    std::vector<uint32_t> notices, layouts;
    void send_input_notice(uint32_t code) override {
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back(code);
    }
    void send_keyboard_layout(uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex);
        layouts.push_back(id);
    }
    size_t notice_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return notices.size();
    }
};

struct recording_session_t : key_input_session_t {
    bool allowed = false;
    std::atomic<int> stamps{0};
    bool secure_attention_allowed() override { return allowed; }
    void stamp_input_activity() override { ++stamps; }
};

key_event_t key(uint16_t code, bool up) {
    return key_event_t(op_key, code, up ? key_event_t::flag_up : 0, 0, 0);
}

class key_input_handler_test : public test::x_test_t {
protected:
    void SetUp() override {
        test::x_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        injector_ = std::make_unique<input_injector_t>(nullptr);
        monitor_ = std::make_unique<desktop_monitor_t>(nullptr, &clock_, &probe_);
        monitor_->start();
        monitor_->stop();  // idle from now on, polled by hand
        handler_ = std::make_unique<key_input_handler_t>(&session_, &sender_, injector_.get(),
                                                         monitor_.get());
    }
    void TearDown() override {
        handler_.reset();
        monitor_.reset();
        injector_.reset();
        test::x_test_t::TearDown();
    }
    // Local activity now, seen by the next poll.
    void local_activity() {
        monitor_->activity().note_raw_event(monitor_->activity().physical_devices().front());
        monitor_->poll();
    }

    manual_clock_t clock_;
    test::quiet_probe_t probe_;
    recording_sender_t sender_;
    recording_session_t session_;
    std::unique_ptr<input_injector_t> injector_;
    std::unique_ptr<desktop_monitor_t> monitor_;
    std::unique_ptr<key_input_handler_t> handler_;
    test::probe_t server_;
};

TEST_F(key_input_handler_test, keys_raw_keys_and_texts_reach_the_window) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    set_current_layout_id(0);
    handler_->start();
    handler_->set_input_enabled(true);
    handler_->receive_key(key(KC_A, false));
    handler_->receive_key(key(KC_A, true));
    handler_->receive_raw_key({true, 0x42, 0});
    handler_->receive_raw_key({false, 0x42, 0});
    handler_->receive_raw_key({true, 0xff, 0});  // not in the table: accepted
    handler_->receive_text("ü ☃");
    handler_->wait_idle();
    ASSERT_TRUE(recorder.wait_text(7)) << recorder.text();
    EXPECT_EQ(recorder.text(), "abü ☃");
    EXPECT_TRUE(sender_.notices.empty());
    EXPECT_EQ(sender_.layouts, std::vector<uint32_t>{0});
    EXPECT_EQ(session_.stamps.load(), 6);
}

TEST_F(key_input_handler_test, local_input_has_two_seconds_of_priority) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    handler_->start();
    handler_->set_input_enabled(true);
    handler_->receive_key(key(KC_A, false));  // pressed while idle
    handler_->wait_idle();
    local_activity();
    clock_.now += 1'900'000;
    handler_->receive_key(key(KC_A, true));   // a release always passes
    handler_->receive_key(key(KC_B, false));  // refused
    handler_->wait_idle();
    EXPECT_EQ(sender_.notices, std::vector<uint32_t>{16});
    clock_.now += 100'000;
    handler_->receive_key(key(KC_C, false));
    handler_->receive_key(key(KC_C, true));
    handler_->wait_idle();
    ASSERT_TRUE(recorder.wait_text(2));
    EXPECT_EQ(recorder.text(), "ac");
    EXPECT_TRUE(server_.keys_down().empty());
}

TEST_F(key_input_handler_test, disabled_input_refuses_downs_and_passes_releases) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    handler_->start();
    handler_->set_input_enabled(true);
    handler_->receive_key(key(KC_LSHIFT, false));
    handler_->wait_idle();
    EXPECT_FALSE(server_.keys_down().empty());
    handler_->set_input_enabled(false);  // releases what is held
    EXPECT_TRUE(server_.keys_down().empty());

    handler_->receive_key(key(KC_A, false));     // notice
    handler_->receive_raw_key({true, 0x41, 0});  // dropped without a notice
    handler_->receive_text("x");                 // notice
    handler_->wait_idle();
    EXPECT_EQ(sender_.notices, (std::vector<uint32_t>{16, 16}));
    recorder.drain();
    EXPECT_EQ(recorder.text(), "");
    // A key held down (here by another client) is released all the same.
    XTestFakeKeyEvent(server_.native(), 38, True, 0);
    XSync(server_.native(), False);
    handler_->receive_key(key(KC_A, true));
    handler_->wait_idle();
    EXPECT_TRUE(server_.keys_down().empty());
}

TEST_F(key_input_handler_test, a_text_stops_at_the_first_character_it_cannot_type) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    handler_->start();
    handler_->set_input_enabled(true);
    handler_->receive_text(
        "ab\x01"
        "cd");
    handler_->wait_idle();
    recorder.drain();
    EXPECT_EQ(recorder.text(), "ab");
    EXPECT_EQ(sender_.notices, std::vector<uint32_t>{16});
}

// Keys are injected on the X thread itself; a text is typed one character
// at a time with other X work between the characters: the pointer's
// request, waiting while the text begins, is served before the text ends,
// and the text still arrives whole and in order with the key behind it.
TEST_F(key_input_handler_test, a_long_text_lets_other_x_work_run_between_its_characters) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    handler_->start();
    handler_->set_input_enabled(true);
    fiber::msg_loop_t* x_loop = injector_->x_loop();
    ASSERT_NE(x_loop, nullptr);
    // The X thread waits until the pointer's request is on its way.
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    x_loop->post(base::closure_t([gate] { gate.wait(); }));
    const std::string text(600, 'x');
    handler_->receive_text(text.c_str());
    handler_->receive_key(key(KC_B, false));
    handler_->receive_key(key(KC_B, true));
    std::atomic<bool> asking{false};
    std::thread pointer([&] {
        asking = true;
        EXPECT_TRUE(injector_->inject_pointer(5, 5, 0, 0));
    });
    ASSERT_TRUE(test::wait_until([&] { return asking.load(); }));
    go.set_value();
    pointer.join();
    EXPECT_GT(handler_->queued(), 0u) << "the pointer waited for the whole text";
    handler_->wait_idle();
    ASSERT_TRUE(recorder.wait_text(601)) << recorder.text().size();
    EXPECT_EQ(recorder.text(), text + "b");
    EXPECT_TRUE(sender_.notices.empty());
}

// Long work on the X thread (a screen grab) breaks for the keys that came
// meanwhile: a key reaches the window before that work ends, and the keys
// keep their order.
TEST_F(key_input_handler_test, keys_reach_the_window_at_the_breaks_of_busy_x_work) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    handler_->start();
    handler_->set_input_enabled(true);
    fiber::msg_loop_t* x_loop = injector_->x_loop();
    ASSERT_NE(x_loop, nullptr);
    std::atomic<bool> busy{false}, broke{false}, typed_inside{false};
    std::promise<void> done;
    x_loop->post(base::closure_t([&] {
        busy = true;
        broke = test::wait_until([&] { return x_loop->run_urgent(); });
        typed_inside = recorder.wait_text(1);
        done.set_value();
    }));
    ASSERT_TRUE(test::wait_until([&] { return busy.load(); }));
    handler_->receive_key(key(KC_B, false));
    handler_->receive_key(key(KC_B, true));
    handler_->receive_key(key(KC_C, false));
    handler_->receive_key(key(KC_C, true));
    done.get_future().wait();
    EXPECT_TRUE(broke.load()) << "the keys waited for the whole work";
    EXPECT_TRUE(typed_inside.load()) << recorder.text();
    handler_->wait_idle();
    ASSERT_TRUE(recorder.wait_text(2)) << recorder.text();
    EXPECT_EQ(recorder.text(), "bc");
    EXPECT_TRUE(sender_.notices.empty());
}

TEST_F(key_input_handler_test, secure_attention_only_stamps_when_allowed) {
    handler_->start();
    handler_->receive_secure_attention();
    handler_->wait_idle();
    EXPECT_EQ(session_.stamps.load(), 0);
    session_.allowed = true;
    handler_->receive_secure_attention();
    handler_->wait_idle();
    EXPECT_EQ(session_.stamps.load(), 1);
}

TEST_F(key_input_handler_test, a_flood_is_bounded_and_releases_are_kept) {
    // The worker is not started: everything waits in the queue.
    handler_->set_input_enabled(true);
    for (int i = 0; i < 100000; ++i)
        handler_->receive_key(key(KC_A, false));
    handler_->receive_key(key(KC_A, true));
    EXPECT_EQ(handler_->queued(), key_input_handler_t::max_queued + 1);
    EXPECT_EQ(sender_.notices, std::vector<uint32_t>{16});  // one per burst
    handler_->start();
    handler_->wait_idle();
    EXPECT_EQ(handler_->queued(), 0u);
    EXPECT_TRUE(server_.keys_down().empty());
}

TEST_F(key_input_handler_test, announces_the_layout_id_at_start) {
    set_current_layout_id(28);
    handler_->start();
    EXPECT_EQ(sender_.layouts, std::vector<uint32_t>{28});
    set_current_layout_id(0);
}

}  // namespace
}  // namespace input
