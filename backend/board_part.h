// backend/board_part.h: one backend session's strokes on the
// application's whiteboard: the whiteboard session that keeps the tool and
// moves the viewer's points onto the shown monitor, fed by the whiteboard
// packets (0x3c to 0x3e) and by the viewer's pointer while a stroke runs.
//
// Threads: the packet handlers on the session channel's receive worker;
// takes_pointer and pointer on the pointer receiver's thread; close on the
// session's teardown. One mutex guards board_; the context's questions are
// asked before it is taken (the screen's lock is held while the pointer's
// worker stops, and that worker may wait for the board).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/math/geometry.h"
#include "base/threads/callback.h"

namespace collab {
class whiteboard_t;
class whiteboard_session_t;
}  // namespace collab

namespace prot {
class sess_wb_begin_pkt_t;
class sess_wb_end_pkt_t;
class sess_wb_tool_pkt_t;
}  // namespace prot

namespace session {

// What the part asks its session; each is called without the part's lock.
struct board_context_t {
    // The shown monitor's top-left corner ({0, 0} without a screen).
    std::function<base::int_pair_t()> origin;
    // Whether the session's whiteboard permission is allowed now.
    std::function<bool()> allowed;
    // Runs the job after the viewer's pointer events already queued (at
    // once without a pointer receiver): a stroke's end must not overtake
    // the moves sent before it.
    std::function<void(const base::closure_t&)> in_pointer_order;
};

class board_part_t {
public:
    // `model` (null: the application has no whiteboard, and the part does
    // nothing) is borrowed and outlives the part.
    board_part_t(board_context_t context, collab::whiteboard_t* model);
    board_part_t(const board_part_t&) = delete;
    board_part_t& operator=(const board_part_t&) = delete;
    ~board_part_t();

    void on_tool(prot::sess_wb_tool_pkt_t& packet);
    void on_begin(prot::sess_wb_begin_pkt_t& packet);
    // An end with `alt` set is the viewer's cancel (its other button):
    // the stroke is dropped, not finished.
    void on_end(prot::sess_wb_end_pkt_t& packet);
    // Whether the viewer's stroke runs: its pointer positions then draw
    // instead of reaching the desktop. Never waits for the board's thread.
    bool takes_pointer();
    // A pointer position of the viewer on the shown monitor.
    void pointer(int32_t x, int32_t y);
    // The ending: no packet or pointer event comes any more, and the
    // session's shapes leave the screen.
    void close();

private:
    // Runs `use` with the permission and the origin brought up to date;
    // false without a board.
    bool with_board(const std::function<void(collab::whiteboard_session_t&)>& use);

    const board_context_t context_;
    std::mutex mutex_;
    std::unique_ptr<collab::whiteboard_session_t> board_;
};

}  // namespace session
