#include "x11/pointer_handler.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "x11/user_pointer_overlay.h"
// Brings Xlib: last.
#include "tests/x11/overlay_fixture.h"

namespace x11 {
namespace {

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    std::atomic<int64_t> now{50'000'000};
};

struct fake_channel_t : pointer_channel_t {
    void subscribe(const void* who, const pointer_receiver_t& p,
                   const multipoint_receiver_t& m) override {
        owner = who;
        pointer = p;
        multipoint = m;
    }
    void unsubscribe(const void* who) override {
        if (who == owner)
            owner = nullptr;
    }
    void send_local_pointer(int32_t x, int32_t y, bool idle) override {
        std::lock_guard lock(mutex);
        reports.push_back({x, y, idle ? 1 : 0});
    }
    void send_pointer_state(int32_t code) override {
        std::lock_guard lock(mutex);
        codes.push_back(code);
    }
    std::mutex mutex;
    const void* owner = nullptr;
    pointer_receiver_t pointer;
    multipoint_receiver_t multipoint;
    std::vector<std::array<int32_t, 3>> reports;
    std::vector<int32_t> codes;
};

// Windows at x >= 1000 are forbidden.
struct fake_injector_t : pointer_injection_t {
    bool inject_pointer(int32_t x, int32_t y, uint32_t buttons, int16_t) override {
        std::lock_guard lock(mutex);
        const bool allowed = x < 1000;
        if (allowed || buttons == 0)
            moves.push_back({x, y});
        return allowed;
    }
    bool inject_relative(uint32_t, int32_t, int32_t, int16_t) override {
        ++relatives;
        return false;
    }
    void inject_multipoint(const multipoint_input_t& event) override {
        multipoints.push_back(event);
    }
    void add_forbidden_window(uint64_t w) override { forbidden.push_back(w); }
    void remove_forbidden_window(uint64_t) override { forbidden.pop_back(); }
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> moves;
    int relatives = 0;
    std::vector<multipoint_input_t> multipoints;
    std::vector<uint64_t> forbidden;
};

struct fake_watch_t : local_pointer_watch_t {
    void add_listener(local_pointer_listener_t* l) override {
        listeners.push_back(l);
        running = true;
    }
    void remove_listener(local_pointer_listener_t* l) override {
        std::erase(listeners, l);
        running = !listeners.empty();
    }
    bool local_idle() const override { return idle; }
    void request_report() override { ++report_requests; }
    std::vector<local_pointer_listener_t*> listeners;
    bool running = false;
    bool idle = true;
    int report_requests = 0;
};

struct fake_session_t : pointer_session_t {
    base::string_t remote_user_name() const override { return "Carol"; }
    uint32_t serial_number() const override { return serial; }
    bool whiteboard_takes_pointer() const override { return whiteboard; }
    void whiteboard_map(int32_t x, int32_t y) override { mapped.push_back({x, y}); }
    void stamp_activity() override { ++stamps; }
    bool view_origin(base::int_pair_t& o) const override {
        o = origin;
        return has_origin;
    }
    bool view_scale(float& x, float& y) const override {
        x = sx;
        y = sy;
        return has_origin;
    }
    uint32_t serial = 4;
    bool whiteboard = false;
    std::vector<std::pair<int32_t, int32_t>> mapped;
    int stamps = 0;
    bool has_origin = false;
    base::int_pair_t origin;
    float sx = 1, sy = 1;
};

struct handler_fixture_t {
    handler_fixture_t() : executor(worker) {
        pool.start();
        worker.start("ptr");
        handler = std::make_unique<backend_pointer_handler_t>(pool, session, injector, channel,
                                                              watch, executor, &clock);
    }
    ~handler_fixture_t() {
        stop();
        handler.reset();
        worker.stop();
        pool.stop();
    }
    void start() {
        handler->start_async();
        pool.sync();
    }
    void stop() {
        handler->stop_async();
        pool.sync();
    }
    pointer_input_t at(uint16_t x, uint16_t y, uint32_t buttons = 0) {
        pointer_input_t e;
        e.x = x;
        e.y = y;
        e.buttons = buttons;
        return e;
    }

    base::thread_pool_t pool{1};
    base::job_thread_t worker;
    base::job_thread_executor_t executor;
    manual_clock_t clock;
    fake_session_t session;
    fake_injector_t injector;
    fake_channel_t channel;
    fake_watch_t watch;
    std::unique_ptr<backend_pointer_handler_t> handler;
};

TEST(pointer_handler, injected_events_report_forbidden_windows) {
    handler_fixture_t f;
    f.handler->set_input_allowed(true);
    struct step_t {
        uint16_t x;
        uint32_t buttons;
        std::vector<int32_t> codes;  // sent by this event
    } steps[] = {
        {10, 0, {4}},                      // first event over an ordinary window
        {20, 0, {}},                       // still there
        {1500, 0, {2}},                    // into a forbidden window
        {1510, 0x01, {8}},                 // a press there is refused
        {1520, 0x02, {}},                  // bit 2 is no press
        {1530, 0x10, {8}},  {30, 0, {4}},  // back
        {1500, 0x04, {10}},                // straight in with a press
    };
    size_t seen = 0;
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.x);
        f.handler->on_pointer_event(f.at(s.x, 5, s.buttons));
        const std::vector<int32_t> sent(f.channel.codes.begin() + long(seen),
                                        f.channel.codes.end());
        EXPECT_EQ(s.codes, sent);
        seen = f.channel.codes.size();
    }
    EXPECT_EQ(8, f.session.stamps);

    // Relative movements go to their own operation and count as refused.
    pointer_input_t rel = f.at(0, 0, 0);
    rel.relative = true;
    f.handler->on_pointer_event(f.at(10, 5));
    f.channel.codes.clear();
    f.handler->on_pointer_event(rel);
    EXPECT_EQ(1, f.injector.relatives);
    EXPECT_EQ((std::vector<int32_t>{2}), f.channel.codes);
}

TEST(pointer_handler, events_follow_the_view_origin_and_whiteboard) {
    handler_fixture_t f;
    f.handler->set_input_allowed(true);
    f.session.has_origin = true;
    f.session.origin = {1920, 0};
    f.handler->on_pointer_event(f.at(10, 20));
    ASSERT_EQ(1u, f.injector.moves.size());
    EXPECT_EQ(std::make_pair(1930, 20), f.injector.moves[0]);

    multipoint_input_t touch;
    touch.kind = 2;
    touch.flags = 3;
    touch.points = {{1.5f, 2.5f}, {10.75f, 0.25f}};
    f.session.whiteboard = true;  // a whiteboard takes the pointer: nothing injected
    f.handler->on_multipoint_event(touch);
    EXPECT_TRUE(f.injector.multipoints.empty());
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1921, 2}, {1930, 0}}), f.session.mapped);
    f.session.whiteboard = false;
    touch.flags = 1;  // not both low bits: points as they came
    f.handler->on_multipoint_event(touch);
    ASSERT_EQ(1u, f.injector.multipoints.size());
    EXPECT_FLOAT_EQ(1.5f, f.injector.multipoints[0].points[0].x);
}

TEST(pointer_handler, local_reports_are_limited_to_one_per_8_ms) {
    handler_fixture_t f;
    f.clock.now += 20'000;
    f.handler->on_local_pointer(5, 6, false);
    f.clock.now += 3'000;
    f.handler->on_local_pointer(7, 8, false);  // 3 ms later: dropped
    f.handler->on_local_pointer(7, 8, true);   // idle changed: at once
    f.clock.now += 9'000;
    f.session.has_origin = true;
    f.session.origin = {100, 50};
    f.session.sx = f.session.sy = 0.5f;
    f.handler->on_local_pointer(300, 250, true);
    EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{5, 6, 0}, {7, 8, 1}, {100, 100, 1}}),
              f.channel.reports);
}

TEST(pointer_handler, start_subscribes_and_queues_sequenced_events_in_order) {
    handler_fixture_t f;
    f.handler->set_input_allowed(true);
    f.start();
    EXPECT_EQ(f.handler.get(), f.channel.owner);
    EXPECT_TRUE(f.watch.running);
    EXPECT_EQ(1, f.watch.report_requests);

    for (uint16_t x = 1; x <= 50; ++x) {
        pointer_input_t e = f.at(x, 1);
        e.has_sequence = true;
        f.channel.pointer(e);
    }
    f.worker.invoke([] {});  // the queue has run
    std::vector<std::pair<int32_t, int32_t>> moves;
    {
        std::lock_guard lock(f.injector.mutex);
        moves = f.injector.moves;
    }
    ASSERT_EQ(50u, moves.size());
    for (int32_t i = 0; i < 50; ++i)
        EXPECT_EQ(i + 1, moves[size_t(i)].first);
    f.channel.pointer(f.at(900, 1));  // without the byte: at once
    EXPECT_EQ(900, f.injector.moves.back().first);

    // A job that must keep its place among the events: behind queued
    // ones, at once after one that ran at once.
    size_t seen_by_job = 0;
    EXPECT_FALSE(f.handler->queue_in_order([] {})) << "the last event ran at once";
    for (uint16_t x = 1; x <= 20; ++x) {
        pointer_input_t e = f.at(x, 2);
        e.has_sequence = true;
        f.channel.pointer(e);
    }
    ASSERT_TRUE(f.handler->queue_in_order([&] {
        std::lock_guard lock(f.injector.mutex);
        seen_by_job = f.injector.moves.size();
    }));
    f.worker.invoke([] {});
    EXPECT_EQ(71u, seen_by_job) << "every move received before it had run";

    f.stop();
    EXPECT_EQ(nullptr, f.channel.owner);
    EXPECT_FALSE(f.watch.running);
    f.handler->add_forbidden_window(77);
    EXPECT_EQ((std::vector<uint64_t>{77}), f.injector.forbidden);
}

using pointer_overlay_test = test::x11_overlay_test_t;

TEST_F(pointer_overlay_test, a_busy_local_user_gets_the_coloured_pointer_instead) {
    handler_fixture_t f;
    f.handler->set_input_allowed(true);
    f.watch.idle = false;  // the local user typed a moment ago
    f.handler->on_pointer_event(f.at(10, 10));
    EXPECT_TRUE(f.injector.moves.empty());
    EXPECT_FALSE(f.handler->has_overlay());

    f.handler->set_user_pointer_allowed(true);
    f.handler->on_pointer_event(f.at(40, 30));
    ASSERT_TRUE(f.handler->has_overlay());
    EXPECT_TRUE(f.injector.moves.empty());
    user_pointer_overlay_t* overlay = f.handler->overlay();
    EXPECT_STREQ("Carol", overlay->text().c_str());
    EXPECT_EQ(user_pointer_overlay_t::colour_of(4), overlay->colour());
    EXPECT_TRUE(overlay->is_shown());

    f.handler->set_input_allowed(true);
    EXPECT_FALSE(f.handler->has_overlay());  // input allowed removes it at once
    f.handler->on_pointer_event(f.at(40, 30));
    ASSERT_TRUE(f.handler->has_overlay());
    f.handler->set_user_pointer_allowed(false);
    EXPECT_FALSE(f.handler->has_overlay());
}

}  // namespace
}  // namespace x11
