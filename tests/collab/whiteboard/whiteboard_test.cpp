// The whiteboard model without a display: a recording surface stands for
// the overlay and a manual clock paces the repaints.
#include "collab/whiteboard/whiteboard.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/telemetry.h"
#include "base/text/string.h"
#include "tests/collab/whiteboard/recording_canvas.h"
#include "tests/support/manual_clock.h"
#include "tests/support/wait.h"

namespace collab {
namespace {

constexpr uint32_t red = 0x770000FFu;  // r lowest, alpha 119

// What the model did to its surfaces: frames and the calls in them.
struct record_t {
    std::atomic<int> made{0}, frames{0}, torn_down{0};
    std::vector<std::string> last_frame;
    bool refuse_init = false;
    // While held, a repaint stays in end_frame (a stalled GL).
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    std::atomic<bool> held{false};
    void set_hold(bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        hold = on;
        changed.notify_all();
    }
    void wait_while_held() {
        std::unique_lock<std::mutex> lock(mutex);
        held = hold;
        changed.wait(lock, [this] { return !hold; });
        held = false;
    }
};

class recording_surface_t : public test::recording_canvas_t<whiteboard_surface_t> {
public:
    explicit recording_surface_t(record_t& record) : record_(record) { ++record_.made; }
    bool init() override { return ready_ = !record_.refuse_init; }
    bool is_ready() const override { return ready_; }
    void teardown() override { ++record_.torn_down; }
    void begin_frame() override { calls.clear(); }
    void end_frame() override {
        record_.wait_while_held();
        record_.last_frame = calls;
        ++record_.frames;
    }

private:
    record_t& record_;
    bool ready_ = false;
};

// Counts the drawing calls of a frame and keeps the last line: for the
// tests that draw tens of thousands of segments.
class counting_surface_t : public whiteboard_surface_t {
public:
    explicit counting_surface_t(record_t& record) : record_(record) {}
    bool init() override { return true; }
    bool is_ready() const override { return true; }
    void teardown() override {}
    void begin_frame() override { count_ = 0; }
    void end_frame() override {
        record_.last_frame = {std::to_string(count_), last_line_};
        ++record_.frames;
    }
    void draw_line(wb_point_t a, wb_point_t b, uint32_t, float) override {
        ++count_;
        if (a.x != 0 || b.x != 1)  // not one of the short lines
            last_line_ = test::recording_canvas_t<>::pt(a) + test::recording_canvas_t<>::pt(b);
    }
    void draw_rectangle(wb_point_t, wb_point_t, uint32_t) override { ++count_; }
    void fill_rectangle(wb_point_t, wb_point_t, uint32_t) override { ++count_; }
    void draw_circle(wb_point_t, uint32_t, float, float) override { ++count_; }
    void fill_circle(wb_point_t, uint32_t, float, float) override { ++count_; }
    void draw_arrow(wb_point_t, wb_point_t, uint32_t) override { ++count_; }
    void fill_arrow(wb_point_t, wb_point_t, uint32_t) override { ++count_; }

private:
    record_t& record_;
    size_t count_ = 0;
    std::string last_line_;
};

struct usage_t : base::telemetry_t {
    void log_event(uint16_t category, const base::string_t& name, const base::string_t&) override {
        events.push_back(std::to_string(category) + " " + name.c_str());
    }
    std::vector<std::string> events;
};

struct model_fixture_t {
    record_t record;
    ::test::manual_clock_t clock;
    usage_t usage;
    bool composited = true;
    std::unique_ptr<whiteboard_t> model;

    explicit model_fixture_t(bool counting = false) {
        whiteboard_t::options_t o;
        o.usage = &usage;
        o.composited = [this] { return composited; };
        o.make_surface = [this, counting]() -> std::unique_ptr<whiteboard_surface_t> {
            if (counting)
                return std::make_unique<counting_surface_t>(record);
            return std::make_unique<recording_surface_t>(record);
        };
        o.clock = &clock;
        model = std::make_unique<whiteboard_t>(std::move(o));
    }
    std::vector<std::string> names(uint32_t session) {
        std::vector<std::string> out;
        for (const base::string_t& n : model->shape_names(session))
            out.push_back(n.c_str());
        return out;
    }
};

TEST(whiteboard_t, moves_repaint_at_most_once_per_frame_time) {
    model_fixture_t f;
    f.model->begin_shape(1, tool_line, red, {10, 10});
    EXPECT_EQ(f.record.frames, 1) << "a begin always repaints";
    EXPECT_TRUE(f.model->is_drawing(1));
    f.clock.advance_ms(10);
    f.model->move_to(1, {50, 10});
    f.model->sync();
    EXPECT_EQ(f.record.frames, 1) << "10 ms after the repaint";
    f.clock.advance_ms(7);
    f.model->move_to(1, {60, 10});
    f.model->sync();
    EXPECT_EQ(f.record.frames, 2) << "17 ms after it";
    ASSERT_EQ(f.record.last_frame.size(), 1u);
    EXPECT_EQ(f.record.last_frame[0].rfind("line (10,10)(60,10)", 0), 0u);
    f.model->finish_at(1, {70, 10});
    EXPECT_EQ(f.record.frames, 3) << "finishing always repaints";
    EXPECT_FALSE(f.model->is_drawing(1));
    EXPECT_EQ(f.usage.events, std::vector<std::string>{"259 whiteboard"});
    f.model->begin_shape(1, tool_rectangle, red, {0, 0});
    EXPECT_EQ(f.usage.events.size(), 1u) << "recorded once";
}

// The backend's session thread hands moves over without waiting, so a
// slow repaint never holds up the viewer's pointer; a stalled one holds
// only a bounded queue, and no move is lost either way.
TEST(whiteboard_t, moves_never_wait_for_a_repaint_and_none_is_lost) {
    model_fixture_t f;
    ASSERT_TRUE(f.model->begin_shape(1, tool_free_hand, red, {0, 0}));
    f.record.set_hold(true);
    f.clock.advance_ms(17);
    f.model->move_to(1, {1, 0});  // its repaint stays in end_frame
    ASSERT_TRUE(::test::wait_until([&] { return f.record.held.load(); }));
    const int queued = int(whiteboard_t::max_queued_moves);
    std::atomic<bool> queued_all{false};
    std::thread mover([&] {
        for (int x = 2; x < 2 + queued; ++x)
            f.model->move_to(1, {x, 0});
        queued_all = true;
    });
    EXPECT_TRUE(::test::wait_until([&] { return queued_all.load(); }))
        << "a move waited for the repaint";
    // The queue is full: the next move waits for room.
    std::atomic<int32_t> late_thread{0};
    std::atomic<bool> late_done{false};
    std::thread late([&] {
        late_thread = ::test::current_thread_id();
        f.model->move_to(1, {999, 0});
        late_done = true;
    });
    ASSERT_TRUE(::test::wait_until([&] { return late_thread.load() != 0; }));
    EXPECT_TRUE(::test::wait_until_blocked(late_thread.load()));
    EXPECT_FALSE(late_done.load());
    f.record.set_hold(false);
    mover.join();
    late.join();
    f.model->finish_at(1, {1000, 0});
    // Every move in its order, from the press point:
    // (0,0), (1,0) … (257,0), (999,0), (1000,0).
    const std::vector<std::string>& frame = f.record.last_frame;
    ASSERT_EQ(frame.size(), size_t(queued + 3));
    EXPECT_EQ(frame.front().rfind("line (0,0)(1,0)", 0), 0u) << frame.front();
    EXPECT_EQ(frame[size_t(queued)].rfind("line (256,0)(257,0)", 0), 0u);
    EXPECT_EQ(frame[size_t(queued) + 1].rfind("line (257,0)(999,0)", 0), 0u);
    EXPECT_EQ(frame.back().rfind("line (999,0)(1000,0)", 0), 0u) << frame.back();
}

TEST(whiteboard_t, tools_that_begin_nothing) {
    model_fixture_t f;
    for (int tool : {0, 10, 11, 12, 255}) {
        f.model->begin_shape(1, uint8_t(tool), red, {5, 5});
        EXPECT_FALSE(f.model->is_drawing(1)) << tool;
    }
    // An eraser for a session that never drew is not a stroke: its moves
    // are not the whiteboard's.
    f.model->begin_shape(2, tool_erase_shape, red, {5, 5});
    EXPECT_FALSE(f.model->is_drawing(2));
    EXPECT_TRUE(f.names(1).empty());
    EXPECT_TRUE(f.names(2).empty());
    // A stroke in progress ignores a second begin.
    f.model->begin_shape(1, tool_circle, red, {5, 5});
    f.model->begin_shape(1, tool_line, red, {9, 9});
    EXPECT_EQ(f.names(1), std::vector<std::string>{"circle"});
}

TEST(whiteboard_t, erasing_takes_the_newest_hit_of_the_own_session_only) {
    model_fixture_t f;
    // Sessions 1 and 2 each draw two overlapping rectangles.
    for (uint32_t s : {1u, 2u}) {
        for (uint8_t tool : {tool_rectangle, tool_filled_rectangle}) {
            f.model->begin_shape(s, tool, red, {0, 0});
            f.model->finish_at(s, {100, 100});
        }
    }
    f.model->begin_shape(1, tool_erase_shape, red, {50, 50});
    EXPECT_TRUE(f.model->is_drawing(1));
    f.model->move_to(1, {50, 50});
    EXPECT_EQ(f.names(1), std::vector<std::string>{"rectangle"}) << "only the newer one";
    f.model->finish_at(1, {500, 500});
    EXPECT_EQ(f.names(2), (std::vector<std::string>{"rectangle", "filled_rectangle"}));
    f.model->erase_all(2);
    EXPECT_TRUE(f.names(2).empty());
    EXPECT_EQ(f.names(1), std::vector<std::string>{"rectangle"}) << "the other session's stay";
    // The frame draws what is left, sessions in ascending order.
    EXPECT_EQ(f.record.last_frame, std::vector<std::string>{"rect (0,0)(100,100)"});
}

TEST(whiteboard_t, cancel_removes_the_newest_shape_even_when_finished) {
    model_fixture_t f;
    f.model->begin_shape(1, tool_line, red, {0, 0});
    f.model->finish_at(1, {10, 0});
    f.model->begin_shape(1, tool_circle, red, {0, 0});
    f.model->finish_at(1, {10, 0});
    f.model->cancel_shape(1);
    EXPECT_EQ(f.names(1), std::vector<std::string>{"line"});
    EXPECT_FALSE(f.model->is_drawing(1));
    // A free-hand press and release without a move draws nothing.
    f.model->begin_shape(1, tool_free_hand, red, {3, 3});
    f.model->finish_at(1, {3, 3});
    f.clock.advance_ms(20);
    f.model->erase_at(1, {500, 500});  // hits nothing, repaints
    EXPECT_EQ(f.record.last_frame.size(), 1u) << "the line; the one-point stroke draws nothing";
}

TEST(whiteboard_t, a_peer_cannot_grow_the_shapes_without_bound) {
    model_fixture_t f(true);
    // Session 2 begins more strokes than it may keep, then session 1 moves
    // the pointer far more often than a stroke keeps points. (In this
    // order every forced repaint stays small.)
    for (size_t i = 0; i < whiteboard_t::max_shapes + 100; ++i) {
        f.model->begin_shape(2, tool_line, red, {0, 0});
        f.model->finish_at(2, {1, 1});
    }
    EXPECT_EQ(f.names(2).size(), whiteboard_t::max_shapes);
    EXPECT_FALSE(f.model->is_drawing(2)) << "an ignored begin starts no stroke";
    f.model->begin_shape(1, tool_free_hand, red, {5, 500});
    for (int i = 0; i < 30000; ++i)
        f.model->move_to(1, {i % 1000, i / 1000});
    f.model->finish_at(1, {1, 1});
    // The stroke kept its first 20000 points only (the press and 19999
    // moves): 19999 segments, after session 2's lines.
    ASSERT_EQ(f.record.last_frame.size(), 2u);
    EXPECT_EQ(f.record.last_frame[0], std::to_string(whiteboard_t::max_shapes + 19999u));
    EXPECT_EQ(f.record.last_frame[1], "(997,19)(998,19)") << "no point after the 20000th";
}

TEST(whiteboard_t, without_a_compositing_manager_nothing_is_made) {
    model_fixture_t f;
    f.composited = false;
    f.model->begin_shape(1, tool_line, red, {0, 0});
    EXPECT_FALSE(f.model->is_drawing(1));
    EXPECT_EQ(f.record.made, 0);
    EXPECT_FALSE(f.model->has_surface());
    // A surface that fails its set-up is dropped; the next begin tries again.
    f.composited = true;
    f.record.refuse_init = true;
    f.model->begin_shape(1, tool_line, red, {0, 0});
    EXPECT_FALSE(f.model->has_surface());
    f.record.refuse_init = false;
    f.model->begin_shape(1, tool_line, red, {0, 0});
    EXPECT_TRUE(f.model->has_surface());
    EXPECT_EQ(f.record.made, 2);
    f.model.reset();
    EXPECT_EQ(f.record.torn_down, 1) << "the model's end tears its surface down";
}

TEST(whiteboard_t, calls_from_many_threads_are_serialised) {
    model_fixture_t f;
    std::vector<std::thread> threads;
    for (uint32_t s = 1; s <= 4; ++s)
        threads.emplace_back([&f, s] {
            for (int i = 0; i < 50; ++i) {
                f.model->begin_shape(s, tool_line, red, {i, i});
                f.model->move_to(s, {i + 5, i});
                f.model->finish_at(s, {i + 10, i});
            }
        });
    for (auto& t : threads)
        t.join();
    for (uint32_t s = 1; s <= 4; ++s)
        EXPECT_EQ(f.names(s).size(), 50u);
}

}  // namespace
}  // namespace collab
