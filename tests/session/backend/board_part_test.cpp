#include "session/backend/board_part.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collab/whiteboard/whiteboard.h"
#include "prot/controller_packets.h"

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

}  // namespace
}  // namespace session
