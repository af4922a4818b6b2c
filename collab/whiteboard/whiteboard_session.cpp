// collab/whiteboard/whiteboard_session.cpp: the two ends' whiteboard rules.
#include "collab/whiteboard/whiteboard_session.h"

#include <algorithm>
#include <atomic>

#include "collab/whiteboard/whiteboard.h"
#include "prot/controller_packets.h"
#include "prot/packet_sink.h"

namespace collab {

namespace {

std::atomic<uint32_t> session_counter{0};

uint32_t colour_word(const base::color_t& c) { return canvas_colour(c); }

}  // namespace

wb_point_t moved_point(int64_t x, int64_t y, int32_t left, int32_t top) {
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); };
    return {clamp(x + left), clamp(y + top)};
}

// ---- whiteboard_session_t

whiteboard_session_t::whiteboard_session_t(whiteboard_t& model)
    : model_(model), number_(session_counter.fetch_add(1) + 1) {}

whiteboard_session_t::~whiteboard_session_t() { model_.erase_all(number_); }

void whiteboard_session_t::on_tool(const prot::sess_wb_tool_pkt_t& packet) {
    if (packet.tool == tool_erase_all)
        model_.erase_all(number_);
    else
        tool_ = packet.tool;
}

void whiteboard_session_t::on_begin(const prot::sess_wb_begin_pkt_t& packet) {
    if (!allowed_ || drawing_)
        return;
    // The peer's numbers are unsigned on the wire.
    const wb_point_t p = moved_point(uint32_t(packet.x), uint32_t(packet.y), left_, top_);
    drawing_ = model_.begin_shape(number_, tool_, colour_word(packet.colour), p);
}

void whiteboard_session_t::on_end(const prot::sess_wb_end_pkt_t& packet) {
    if (packet.alt)
        model_.cancel_shape(number_);
    else
        model_.finish_at(number_, moved_point(uint32_t(packet.x), uint32_t(packet.y), left_, top_));
    model_.stop_drawing(number_);
    drawing_ = false;
}

bool whiteboard_session_t::on_pointer(int32_t x, int32_t y) {
    if (!drawing_)
        return false;
    const wb_point_t p = moved_point(x, y, left_, top_);
    if (allowed_) {
        model_.move_to(number_, p);
    } else {
        model_.finish_at(number_, p);
        drawing_ = false;
    }
    return true;
}

// ---- whiteboard_pen_t

whiteboard_pen_t::whiteboard_pen_t(prot::packet_sink_t& sink)
    : sink_(sink), colour_(base::color_t::make(255, 0, 0, alpha)) {}

void whiteboard_pen_t::send(const prot::packet_t& packet) { sink_.send(packet, 0, -1); }

void whiteboard_pen_t::select_tool(uint8_t tool) {
    tool_ = tool;
    send(prot::sess_wb_tool_pkt_t(tool == tool_control ? uint8_t(tool_none) : tool));
}

void whiteboard_pen_t::set_colour(const base::color_t& colour) {
    colour_ = colour;
    colour_.a = alpha;
}

void whiteboard_pen_t::erase_all() {
    send(prot::sess_wb_tool_pkt_t(tool_erase_all));
    tool_ = tool_none;
}

bool whiteboard_pen_t::on_pointer(int32_t x, int32_t y, uint32_t flags) {
    if (stroke_ && !allowed_) {
        // Switched off mid-stroke: the stroke ends where the pointer is.
        stroke_ = false;
        send(prot::sess_wb_end_pkt_t(x, y, false));
        return true;
    }
    if (tool_ == tool_none || tool_ == tool_control || !allowed_)
        return false;
    if (!stroke_) {
        if (flags & flag_press) {
            stroke_ = true;
            send(prot::sess_wb_begin_pkt_t(colour_, x, y));
            return true;
        }
        if (flags & flag_cancel) {
            tool_ = tool_control;
            return true;
        }
        return false;
    }
    if (flags & (flag_release | flag_cancel)) {
        stroke_ = false;
        send(prot::sess_wb_end_pkt_t(x, y, (flags & flag_cancel) != 0));
        return true;
    }
    return false;
}

}  // namespace collab
