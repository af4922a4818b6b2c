#include "backend/board_part.h"

#include <utility>

#include "collab/whiteboard/whiteboard.h"
#include "collab/whiteboard/whiteboard_session.h"

namespace session {

board_part_t::board_part_t(board_context_t context, collab::whiteboard_t* model)
    : context_(std::move(context)) {
    if (model)
        board_ = std::make_unique<collab::whiteboard_session_t>(*model);
}

board_part_t::~board_part_t() { close(); }

bool board_part_t::with_board(const std::function<void(collab::whiteboard_session_t&)>& use) {
    const base::int_pair_t origin = context_.origin();
    const bool allowed = context_.allowed();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!board_)
        return false;
    board_->set_origin(origin.x, origin.y);
    board_->set_allowed(allowed);
    use(*board_);
    return true;
}

void board_part_t::on_tool(prot::sess_wb_tool_pkt_t& packet) {
    const uint8_t tool = packet.tool;
    context_.in_pointer_order([this, tool] {
        with_board([&](collab::whiteboard_session_t& board) {
            board.on_tool(prot::sess_wb_tool_pkt_t(tool));
        });
    });
}

void board_part_t::on_begin(prot::sess_wb_begin_pkt_t& packet) {
    const prot::sess_wb_begin_pkt_t begin(packet.colour, packet.x, packet.y);
    context_.in_pointer_order([this, begin] {
        with_board([&](collab::whiteboard_session_t& board) { board.on_begin(begin); });
    });
}

void board_part_t::on_end(prot::sess_wb_end_pkt_t& packet) {
    const prot::sess_wb_end_pkt_t end(packet.x, packet.y, packet.alt);
    context_.in_pointer_order([this, end] {
        with_board([&](collab::whiteboard_session_t& board) { board.on_end(end); });
    });
}

bool board_part_t::takes_pointer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return board_ && board_->drawing();
}

void board_part_t::pointer(int32_t x, int32_t y) {
    with_board([&](collab::whiteboard_session_t& board) { board.on_pointer(x, y); });
}

void board_part_t::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    board_.reset();
}

}  // namespace session
