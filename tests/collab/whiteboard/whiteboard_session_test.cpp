// The two ends' whiteboard rules: the controlled side's session turns the
// viewer's packets and pointer positions into model calls (recorded), the
// viewer's pen turns tool choices and pointer events into packets (their
// wire bytes read back).
#include "collab/whiteboard/whiteboard_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collab/whiteboard/whiteboard.h"
#include "prot/controller_packets.h"
#include "tests/prot/packet_wire.h"

namespace collab {
namespace {

std::string pt(wb_point_t p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// The model's calls as text; a begin starts a stroke when the test says.
class recording_model_t : public whiteboard_t {
public:
    recording_model_t() : whiteboard_t(options_t{}) {}
    void stop_drawing(uint32_t s) override { calls.push_back("stop " + std::to_string(s)); }
    bool begin_shape(uint32_t s, uint8_t tool, uint32_t colour, wb_point_t p) override {
        char word[16];
        snprintf(word, sizeof word, "%08x", colour);
        calls.push_back("begin " + std::to_string(s) + " " + std::to_string(tool) + " " + word +
                        " " + pt(p));
        return starts;
    }
    void move_to(uint32_t, wb_point_t p) override { calls.push_back("move " + pt(p)); }
    void finish_at(uint32_t, wb_point_t p) override { calls.push_back("finish " + pt(p)); }
    void cancel_shape(uint32_t) override { calls.push_back("cancel"); }
    void erase_all(uint32_t s) override { calls.push_back("erase_all " + std::to_string(s)); }
    bool starts = false;
    std::vector<std::string> calls;
};

TEST(whiteboard_session_t, packets_and_pointer_positions_become_model_calls) {
    recording_model_t model;
    uint32_t number = 0;
    {
        whiteboard_session_t session(model);
        whiteboard_session_t other(model);
        EXPECT_NE(session.number(), other.number()) << "a counter of the process";
        number = session.number();
        const std::string n = std::to_string(number);
        session.set_origin(1920, 0);
        session.on_tool(prot::sess_wb_tool_pkt_t(tool_line));
        EXPECT_EQ(session.selected_tool(), tool_line);
        const base::color_t red = base::color_t::make(255, 0, 0, 119);
        session.on_begin(prot::sess_wb_begin_pkt_t(red, 10, 20));
        EXPECT_TRUE(model.calls.empty()) << "the feature is not allowed";
        session.set_allowed(true);
        session.on_begin(prot::sess_wb_begin_pkt_t(red, 10, 20));  // the model starts nothing
        EXPECT_FALSE(session.drawing());
        EXPECT_FALSE(session.on_pointer(5, 5)) << "no stroke: the desktop gets it";
        model.starts = true;
        session.on_begin(prot::sess_wb_begin_pkt_t(red, 11, 21));
        EXPECT_TRUE(session.drawing());
        session.on_begin(prot::sess_wb_begin_pkt_t(red, 12, 22));  // a stroke runs: ignored
        EXPECT_TRUE(session.on_pointer(30, 40));
        session.set_allowed(false);
        EXPECT_TRUE(session.on_pointer(31, 41)) << "switched off: the stroke ends there";
        EXPECT_FALSE(session.on_pointer(32, 42)) << "and the next position is the desktop's";
        session.on_end(prot::sess_wb_end_pkt_t(50, 60, false));
        session.on_end(prot::sess_wb_end_pkt_t(0, 0, true));
        EXPECT_FALSE(session.drawing());
        session.on_tool(prot::sess_wb_tool_pkt_t(tool_erase_all));
        EXPECT_EQ(session.selected_tool(), tool_line) << "erase all is an action";
        EXPECT_EQ(model.calls,
                  (std::vector<std::string>{
                      "begin " + n + " 2 770000ff (1930,20)",
                      "begin " + n + " 2 770000ff (1931,21)", "move (1950,40)", "finish (1951,41)",
                      "finish (1970,60)", "stop " + n, "cancel", "stop " + n, "erase_all " + n}));
        model.calls.clear();
    }
    // Both sessions erase their shapes when they go.
    EXPECT_EQ(model.calls.size(), 2u);
    EXPECT_EQ(model.calls[1], "erase_all " + std::to_string(number));
}

TEST(whiteboard_session_t, peer_coordinates_are_clamped_before_they_reach_a_shape) {
    const struct {
        uint32_t x;
        int32_t left;
        int32_t expected;
    } cases[] = {
        {0xFFFFFFFFu, 1920, 32767}, {0x80000000u, 1920, 32767}, {100, 1920, 2020},
        {0, -40000, -32768},        {32767, 0, 32767},
    };
    for (const auto& c : cases) {
        recording_model_t model;
        whiteboard_session_t session(model);
        session.set_allowed(true);
        session.set_origin(c.left, 0);
        session.on_tool(prot::sess_wb_tool_pkt_t(tool_circle));
        session.on_begin(prot::sess_wb_begin_pkt_t(base::color_t(), int32_t(c.x), 5));
        ASSERT_EQ(model.calls.size(), 1u);
        EXPECT_NE(model.calls[0].find("(" + std::to_string(c.expected) + ",5)"), std::string::npos)
            << c.x << " + " << c.left << ": " << model.calls[0];
    }
}

struct pen_fixture_t {
    ::test::memory_parent_t sink;
    whiteboard_pen_t pen{sink};
    // The sent packets as "code:fields".
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const ::test::bytes_t& wire : sink.sent) {
            const ::test::bytes_t body(wire.begin() + 1, wire.end());
            if (wire[0] == prot::sess_wb_tool_pkt_t::type_code) {
                prot::sess_wb_tool_pkt_t p;
                EXPECT_TRUE(::test::read_body(body, p));
                out.push_back("tool " + std::to_string(p.tool));
            } else if (wire[0] == prot::sess_wb_begin_pkt_t::type_code) {
                prot::sess_wb_begin_pkt_t p;
                EXPECT_TRUE(::test::read_body(body, p));
                out.push_back("begin " + std::to_string(p.colour.r) + "," +
                              std::to_string(p.colour.g) + "," + std::to_string(p.colour.b) + "," +
                              std::to_string(p.colour.a) + " " + std::to_string(p.x) + "," +
                              std::to_string(p.y));
            } else if (wire[0] == prot::sess_wb_end_pkt_t::type_code) {
                prot::sess_wb_end_pkt_t p;
                EXPECT_TRUE(::test::read_body(body, p));
                out.push_back("end " + std::to_string(p.x) + "," + std::to_string(p.y) +
                              (p.alt ? " cancel" : ""));
            } else {
                out.push_back("other " + std::to_string(wire[0]));
            }
        }
        sink.sent.clear();
        return out;
    }
};

TEST(whiteboard_pen_t, tools_colours_and_erase_all) {
    pen_fixture_t f;
    f.pen.select_tool(tool_control);
    f.pen.select_tool(tool_arrow);
    f.pen.erase_all();
    EXPECT_EQ(f.sent(), (std::vector<std::string>{"tool 0", "tool 7", "tool 10"}));
    EXPECT_EQ(f.pen.tool(), tool_none);
    f.pen.set_colour(base::color_t::make(0, 128, 255, 255));
    EXPECT_EQ(f.pen.colour().a, whiteboard_pen_t::alpha);
    EXPECT_TRUE(f.sink.sent.empty()) << "a colour travels with the next stroke";
}

TEST(whiteboard_pen_t, pointer_events_begin_and_end_strokes) {
    pen_fixture_t f;
    using pen = whiteboard_pen_t;
    f.pen.select_tool(tool_free_hand);
    (void)f.sent();
    EXPECT_FALSE(f.pen.on_pointer(1, 1, pen::flag_press)) << "not allowed: a plain click";
    f.pen.set_allowed(true);
    EXPECT_FALSE(f.pen.on_pointer(2, 2, 0)) << "a move without a stroke";
    EXPECT_TRUE(f.pen.on_pointer(100, 100, pen::flag_press));
    EXPECT_FALSE(f.pen.on_pointer(150, 120, 0)) << "moves go to the peer as pointer input";
    EXPECT_TRUE(f.pen.on_pointer(300, 200, pen::flag_release));
    EXPECT_TRUE(f.pen.on_pointer(10, 10, pen::flag_press));
    EXPECT_TRUE(f.pen.on_pointer(20, 20, pen::flag_cancel));
    EXPECT_EQ(f.sent(), (std::vector<std::string>{"begin 255,0,0,119 100,100", "end 300,200",
                                                  "begin 255,0,0,119 10,10", "end 20,20 cancel"}));
    // The other button without a stroke hands the pointer back.
    EXPECT_TRUE(f.pen.on_pointer(5, 5, pen::flag_cancel));
    EXPECT_EQ(f.pen.tool(), tool_control);
    EXPECT_FALSE(f.pen.on_pointer(5, 5, pen::flag_press));
    EXPECT_TRUE(f.sent().empty());
    // Switched off mid-stroke: the next event ends it, not cancelled.
    f.pen.select_tool(tool_line);
    EXPECT_TRUE(f.pen.on_pointer(1, 2, pen::flag_press));
    f.pen.set_allowed(false);
    EXPECT_TRUE(f.pen.on_pointer(3, 4, 0));
    EXPECT_FALSE(f.pen.stroke_running());
    EXPECT_EQ(f.sent(), (std::vector<std::string>{"tool 2", "begin 255,0,0,119 1,2", "end 3,4"}));
}

}  // namespace
}  // namespace collab
