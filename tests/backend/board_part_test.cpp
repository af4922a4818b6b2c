#include "backend/board_part.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "collab/whiteboard/whiteboard.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"
#include "tests/backend/options_fixture.h"
#include "tests/backend/session_fixture.h"

namespace session {
namespace {

// The model's calls as text; every begin starts a stroke.
class board_model_t final : public collab::whiteboard_t {
public:
    board_model_t() : whiteboard_t(options_t{}) {}
    void stop_drawing(uint32_t) override { calls.push_back("stop"); }
    bool begin_shape(uint32_t, uint8_t, uint32_t, collab::wb_point_t p) override {
        calls.push_back("begin " + point(p));
        return true;
    }
    void move_to(uint32_t, collab::wb_point_t p) override { calls.push_back("move " + point(p)); }
    void finish_at(uint32_t, collab::wb_point_t p) override {
        calls.push_back("finish " + point(p));
    }
    void cancel_shape(uint32_t) override { calls.push_back("cancel"); }
    void erase_all(uint32_t) override { calls.push_back("erase_all"); }
    static std::string point(collab::wb_point_t p) {
        return std::to_string(p.x) + "," + std::to_string(p.y);
    }
    std::vector<std::string> calls;
};

// A session whose shown monitor starts at (100, 50) and whose pointer
// receiver holds the jobs until `flush`.
struct board_host_t {
    bool allowed = true;
    bool queue = false;
    std::vector<base::closure_t> queued;
    board_context_t context() {
        return {
            [] { return base::int_pair_t::make(100, 50); },
            [this] { return allowed; },
            [this](const base::closure_t& job) {
                if (queue)
                    queued.push_back(job);
                else
                    job();
            },
        };
    }
    void flush() {
        for (const base::closure_t& job : queued)
            job();
        queued.clear();
    }
};

TEST(board_part_t, a_stroke_draws_on_the_shown_monitor_while_it_runs) {
    board_model_t model;
    board_host_t host;
    board_part_t part(host.context(), &model);
    prot::sess_wb_tool_pkt_t tool(collab::tool_line);
    part.on_tool(tool);
    EXPECT_FALSE(part.takes_pointer());
    prot::sess_wb_begin_pkt_t begin(base::color_t::make(255, 0, 0, 255), 1, 2);
    part.on_begin(begin);
    EXPECT_TRUE(part.takes_pointer());
    part.pointer(10, 20);
    prot::sess_wb_end_pkt_t end(30, 40, false);
    part.on_end(end);
    EXPECT_FALSE(part.takes_pointer());
    EXPECT_EQ(model.calls,
              (std::vector<std::string>{"begin 101,52", "move 110,70", "finish 130,90", "stop"}));
}

TEST(board_part_t, packets_keep_their_place_behind_queued_pointer_events) {
    board_model_t model;
    board_host_t host;
    host.queue = true;
    board_part_t part(host.context(), &model);
    prot::sess_wb_tool_pkt_t tool(collab::tool_line);
    part.on_tool(tool);
    prot::sess_wb_begin_pkt_t begin(base::color_t::make(0, 0, 0, 255), 0, 0);
    part.on_begin(begin);
    EXPECT_TRUE(model.calls.empty()) << "ran ahead of the pointer events";
    host.flush();
    EXPECT_EQ(model.calls, std::vector<std::string>{"begin 100,50"});
}

TEST(board_part_t, does_nothing_without_a_model_without_permission_or_after_close) {
    struct case_t {
        const char* name;
        bool with_model;
        bool allowed;
        bool closed;
    };
    const case_t cases[] = {
        {"no whiteboard", false, true, false},
        {"not allowed", true, false, false},
        {"closed", true, true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        board_model_t model;
        board_host_t host;
        host.allowed = c.allowed;
        board_part_t part(host.context(), c.with_model ? &model : nullptr);
        if (c.closed)
            part.close();
        model.calls.clear();
        prot::sess_wb_tool_pkt_t tool(collab::tool_line);
        part.on_tool(tool);
        prot::sess_wb_begin_pkt_t begin(base::color_t::make(0, 0, 0, 255), 0, 0);
        part.on_begin(begin);
        part.pointer(5, 5);
        EXPECT_FALSE(part.takes_pointer());
        EXPECT_TRUE(model.calls.empty());
    }
}

// On a running session over the fixture's service.
using test::described_t;
using test::options_test;

std::vector<std::string> board_calls(described_t& t, size_t count) {
    std::vector<std::string> lines;
    EXPECT_TRUE(::test::wait_until([&] {
        for (std::string& line : t.app.board.taken())
            lines.push_back(line);
        return lines.size() >= count;
    })) << lines.size()
        << " of " << count;
    return lines;
}

// The end packet's flag is the viewer's cancel (its other button): the
// stroke is dropped; without it the stroke ends at the packet's point.
// Either way the stroke stops, so the next begin starts a new shape.
TEST_F(options_test, whiteboard_packets_draw_on_the_model_at_the_monitors_origin) {
    auto t = running(true, test::peer_id, [](described_t& d) {
        d.app.randr->crtcs[101].x = 100;
        d.app.randr->crtcs[101].y = 50;
    });
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(3));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t::make(1, 2, 3, 119), 10, 20));
    t->svc.send_to_session(prot::sess_wb_end_pkt_t(11, 21, false));
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(1));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t::make(4, 5, 6, 7), 0, 0));
    t->svc.send_to_session(prot::sess_wb_end_pkt_t(12, 22, true));
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(10));
    EXPECT_EQ(board_calls(*t, 7),
              (std::vector<std::string>{"begin 3 77030201 110,70", "finish 111,71", "stop",
                                        "begin 1 07060504 100,50", "cancel", "stop", "erase_all"}));
    std::set<uint32_t> numbers;
    {
        std::lock_guard<std::mutex> lock(t->app.board.mutex);
        numbers = t->app.board.sessions;
    }
    ASSERT_EQ(numbers.size(), 1u) << "one key for the session's shapes";
    EXPECT_NE(*numbers.begin(), 0u);
}

// While a stroke runs the viewer's pointer draws (and never reaches the
// desktop); a second begin during it is ignored; the session's shapes go
// with the session.
TEST_F(options_test, whiteboard_stroke_takes_the_pointer_until_its_end) {
    auto t = running();
    EXPECT_FALSE(t->session->whiteboard_takes_pointer());
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(1));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), 1, 2));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), 9, 9));
    t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
    ASSERT_GE(t->svc.wait_for("3f 20 "), 0) << "both begins handled";
    EXPECT_TRUE(t->session->whiteboard_takes_pointer());
    t->session->whiteboard_pointer(3, 4);
    // The permission taken away mid-stroke: the next position ends it.
    t->session->set_permission(service::perm_whiteboard, false);
    t->session->whiteboard_pointer(5, 6);
    // Counted before sending: the answer may come before the next line runs.
    const size_t from = t->svc.events().size();
    t->svc.send_to_session(prot::sess_wb_end_pkt_t(7, 8, false));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), 9, 9));
    t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
    ASSERT_GE(t->svc.wait_for("3f 20 ", from), 0);
    EXPECT_EQ(board_calls(*t, 5), (std::vector<std::string>{"begin 1 00000000 1,2", "move 3,4",
                                                            "finish 5,6", "finish 7,8", "stop"}))
        << "no begin without the permission";
    EXPECT_FALSE(t->session->whiteboard_takes_pointer());
    std::unique_ptr<backend_session_t> gone = t->app.take_session(*t->session);
    ASSERT_TRUE(gone);
    gone.reset();
    t->session = nullptr;
    EXPECT_EQ(board_calls(*t, 1), std::vector<std::string>{"erase_all"});
}

// The peer's positions are unsigned 32-bit numbers: moved to a monitor
// that is not at the desktop's corner they stop at the 16-bit range.
TEST_F(options_test, whiteboard_positions_at_the_ends_of_the_range_stay_there) {
    auto t = running(true, test::peer_id, [](described_t& d) {
        d.app.randr->crtcs[101].x = 100;
        d.app.randr->crtcs[101].y = 50;
    });
    constexpr int32_t most = INT32_MAX, least = INT32_MIN;
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(3));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), most, -1));
    t->svc.send_to_session(prot::sess_wb_end_pkt_t(least, 0, false));
    EXPECT_EQ(board_calls(*t, 3), (std::vector<std::string>{"begin 3 00000000 32767,32767",
                                                            "finish 32767,50", "stop"}));
}

// A burst of system-information requests gathers once, off the receive
// worker: the session answers other options while the gathering runs.

}  // namespace
}  // namespace session
