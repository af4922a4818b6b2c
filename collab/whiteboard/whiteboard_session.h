// collab/whiteboard/whiteboard_session.h: how the two ends of a session
// drive the whiteboard.
// - whiteboard_session_t (controlled side, one per backend session): takes
//   the viewer's tool, begin and end packets and its pointer positions
//   while a stroke runs, moves them by the origin of the monitor the
//   session shows and calls the model; erases the session's shapes when
//   it goes.
// - whiteboard_pen_t (viewing side): the chosen tool and colour, and the
//   pointer events that begin and end strokes; sends the packets.
// Coordinates from the peer are unsigned 32-bit numbers: moved in 64 bits
// and clamped to [-32768, 32767] before they reach a shape.
#pragma once

#include <cstdint>

#include "base/math/color.h"
#include "collab/whiteboard/shapes.h"

namespace prot {
class packet_t;
class packet_sink_t;
class sess_wb_begin_pkt_t;
class sess_wb_end_pkt_t;
class sess_wb_tool_pkt_t;
}  // namespace prot

namespace collab {

class whiteboard_t;

// (x + left, y + top) clamped to 16 bits.
wb_point_t moved_point(int64_t x, int64_t y, int32_t left, int32_t top);

class whiteboard_session_t {
public:
    // `model` is borrowed for the session's life.
    explicit whiteboard_session_t(whiteboard_t& model);
    whiteboard_session_t(const whiteboard_session_t&) = delete;
    whiteboard_session_t& operator=(const whiteboard_session_t&) = delete;
    ~whiteboard_session_t();

    // The session's key in the model: the next number of a counter of the
    // process.
    uint32_t number() const { return number_; }
    uint8_t selected_tool() const { return tool_; }
    // Whether a stroke of this session runs (the model's is_drawing for
    // it, kept here: only this session changes it, and a pointer move
    // then needs no answer from the model's thread).
    bool drawing() const { return drawing_; }
    // Whether the session's whiteboard feature is allowed (its owner
    // follows the permission).
    void set_allowed(bool allowed) { allowed_ = allowed; }
    // The left and top edge of the monitor the session shows.
    void set_origin(int32_t left, int32_t top) {
        left_ = left;
        top_ = top;
    }

    void on_tool(const prot::sess_wb_tool_pkt_t& packet);
    void on_begin(const prot::sess_wb_begin_pkt_t& packet);
    void on_end(const prot::sess_wb_end_pkt_t& packet);
    // A pointer position of the viewer; true when the whiteboard took it
    // (a stroke runs): it must not reach the desktop.
    bool on_pointer(int32_t x, int32_t y);

private:
    whiteboard_t& model_;
    uint32_t number_;
    uint8_t tool_ = 0;
    bool allowed_ = false;
    bool drawing_ = false;
    int32_t left_ = 0, top_ = 0;
};

class whiteboard_pen_t {
public:
    // Pointer flags: bit 0 press, bit 1 release, bit 2 the other button.
    static constexpr uint32_t flag_press = 1;
    static constexpr uint32_t flag_release = 2;
    static constexpr uint32_t flag_cancel = 4;
    // The toolbar's colours are drawn at this alpha.
    static constexpr uint8_t alpha = 119;

    // `sink` is the session channel (borrowed).
    explicit whiteboard_pen_t(prot::packet_sink_t& sink);

    // Stores the tool and tells the peer (11 goes as 0).
    void select_tool(uint8_t tool);
    uint8_t tool() const { return tool_; }
    // The colour of the next stroke; its alpha is the pen's.
    void set_colour(const base::color_t& colour);
    const base::color_t& colour() const { return colour_; }
    // Tells the peer to erase this session's shapes; the pen stops drawing.
    void erase_all();
    void set_allowed(bool allowed) { allowed_ = allowed; }
    bool stroke_running() const { return stroke_; }

    // A pointer event of the local user at (x, y) on the remote screen;
    // true when it belongs to the whiteboard and must not reach the
    // desktop as a click.
    bool on_pointer(int32_t x, int32_t y, uint32_t flags);

private:
    void send(const prot::packet_t& packet);

    prot::packet_sink_t& sink_;
    uint8_t tool_ = 0;
    base::color_t colour_;
    bool allowed_ = false;
    bool stroke_ = false;
};

}  // namespace collab
