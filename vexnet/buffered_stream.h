// vexnet/buffered_stream.h: the framed stream of a link: length-prefixed
// frames over a byte stream (the TLS stream of a relay or peer link).
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "fiber/msg.h"
#include "vexnet/byte_stream.h"
#include "vexnet/deadline.h"
#include "vexnet/packet_stream.h"

namespace fiber {
class fiber_t;
}

namespace vexnet {

// A packet stream whose transport is a byte stream below it. Each frame
// arrives as a frame_msg_t (name "packet_msg_t"). Until reading is
// switched on (set_reading(true), the link's connected mode) frames are
// read only on demand by receive_frame; frames that arrive behind the one
// asked for stay inside the stream, so that none is lost while the stream
// is handed from one fiber to another, and are delivered in order when
// reading starts.
//
// The stream watches the lower stream's notifications through a receive
// filter on its fiber (set by attach). The end of the lower stream is
// reported once: close_msg_t {this, result_closed} when the peer closed,
// error_msg_t {this, result} when it failed; sends are refused after it.
// Everything runs on the bound fiber.
class buffered_stream_t : public packet_stream_t, private fiber::filter_t {
public:
    // Flag of the connected mode.
    static constexpr uint32_t flag_connected = 1;

    // The prefix width of the links between clients and to the relays.
    static constexpr uint32_t link_prefix_width = 2;

    // `prefix_width` 1, 2 or 4 bytes of big-endian length (any other width
    // is logged at level explode).
    explicit buffered_stream_t(uint32_t prefix_width = link_prefix_width);
    // Removes the filter; the lower stream is released.
    ~buffered_stream_t() override;

    // Takes the lower stream and binds to the current fiber (level explode
    // outside one): the lower stream must be bound to that fiber too.
    void attach(const byte_stream_ref_t& lower);
    byte_stream_t* lower_stream() const { return lower_.get(); }
    // Hands the stream to another fiber: release on the old fiber, bind on
    // the new one (the lower stream moves with it; its notifications in
    // between are kept).
    void release_fiber();
    void bind_fiber();

    // writable_msg_t {this} to the bound fiber at once when nothing waits
    // to be sent, else when the send buffer has drained. One per request.
    void request_writable();
    // true: frames go to the bound fiber as they arrive (what arrived
    // before is delivered first, in order); false: stop reading.
    void set_reading(bool on);
    // The link's connected mode: reading on, flag_connected set.
    void set_connected();
    bool is_connected() const { return connected_; }

    // One frame: the oldest kept one, else the next that arrives before
    // the deadline. result_timeout, result_quit, the end of the stream
    // (result_closed, the lower stream's error, result_protocol_error for
    // a broken prefix). For the on-demand mode only.
    [[nodiscard]] result_t receive_frame(const deadline_t& deadline, base::shared_buffer_t& frame);

    // Failed or closed: nothing more is sent or received.
    bool is_ended() const { return ended_; }
    result_t end_result() const { return end_result_; }
    // Stops everything and closes the socket at the bottom of the stack.
    void close();

    fiber::msg_ref_t filter(const fiber::msg_ref_t& message) override;

protected:
    fiber::msg_ref_t make_packet_msg(const base::shared_buffer_t& bytes) override;
    void arm_receiving() override;
    bool request_send_notification() override;
    uint32_t write(const void* bytes, uint32_t length) override;
    uint32_t read(void* buffer, uint32_t length) override;

private:
    // Reads what the lower stream has; a failure there ends the stream.
    void pump();
    void end(result_t result);

    byte_stream_ref_t lower_;
    fiber::fiber_t* fiber_ = nullptr;
    bool filtering_ = false;
    bool reading_ = false;
    bool connected_ = false;
    bool writable_requested_ = false;
    bool ended_ = false;
    result_t end_result_;
    result_t lower_failure_;
};

using buffered_stream_ref_t = base::ref_ptr_t<buffered_stream_t>;

}  // namespace vexnet
