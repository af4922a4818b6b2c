// vexnet/packet_stream.h: a reference-counted stream that frames packets
// over the byte transport of its subclass and posts what it receives to
// its owner fiber.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "vexnet/frame_cutter.h"
#include "vexnet/stream_socket.h"

namespace fiber {
class scheduler_t;
}

namespace vexnet {

// Framing modes: the length prefix in front of every packet.
enum framing_mode_t : uint32_t {
    framing_raw = 0,     // no prefix: every read is one packet
    framing_u8 = 1,      // one byte
    framing_u16 = 2,     // 16-bit big-endian
    framing_u32 = 4,     // 32-bit big-endian
    framing_varint = 5,  // 7 bits per byte, low group first, at most 5 bytes
};

// Subclasses supply the transport: write (count taken, a short count is
// normal: the rest stays buffered), read (count read, 0 when nothing is
// readable) and request_send_notification of stream_socket_t. Everything
// else runs on the owner's scheduler thread (or on the one thread that uses
// a stream without owner); nothing here is synchronised, except
// post_to_owner towards an owner fiber, which any thread may call.
class packet_stream_t : public base::ref_counted_t, public stream_socket_t {
public:
    // A peer's length prefix above this ends the stream as broken before
    // anything is allocated; send refuses such packets too. Far above the
    // largest packet the system sends (a few MiB).
    static constexpr uint32_t max_packet_bytes = 64u << 20;
    // Bytes asked of read per call while no packet is in progress.
    static constexpr uint32_t read_chunk_bytes = 65536;
    // After a packet of at least large_packet_bytes, the next read asks
    // for no more than head_read_bytes: the prefix and the first bytes of
    // a packet that is likely large too, whose rest is then read straight
    // into place rather than through the read buffer.
    static constexpr uint32_t large_packet_bytes = 16384;
    static constexpr uint32_t head_read_bytes = 512;

    // `mode` one of framing_mode_t (any other value is logged at level
    // explode); `flag` is kept for subclasses. The owner is the current
    // fiber, or none (local queue) outside a fiber.
    packet_stream_t(uint32_t mode, uint32_t flag);
    packet_stream_t(const packet_stream_t&) = delete;
    packet_stream_t& operator=(const packet_stream_t&) = delete;
    // Releases the owner, the local queue and the buffers.
    ~packet_stream_t() override;

    uint32_t mode() const { return mode_; }
    // Another framing mode for the packets still to come (one of
    // framing_mode_t; the caller checks).
    void set_mode(uint32_t mode);
    uint32_t flag() const { return flag_; }

    // Null: messages go to the local queue from now on. From one owner
    // fiber to another, the stream's messages still waiting in the old
    // owner's mailbox move to the new one first, in order (when the old
    // owner's scheduler runs on the calling thread).
    void set_owner(fiber::fiber_t* owner);
    fiber::fiber_t* owner() const { return owner_.get(); }
    // The owner's scheduler (null without owner): watches of the subclass
    // are registered there.
    fiber::scheduler_t* owner_scheduler() const;
    // The owner fiber's id, 0 without owner: the log context while a watch
    // callback of the stream runs.
    uint32_t owner_context() const;

    // To the owner fiber (fiber::post, any thread), or without owner to the
    // end of the local queue.
    void post_to_owner(const fiber::msg_ref_t& message);
    // The oldest message of the local queue, or none.
    fiber::msg_ref_t take_local();
    uint32_t local_count() const { return local_.count(); }

    // Writes the prefix and the bytes through write(); what write does not
    // take stays in the send buffer and request_send_notification is asked.
    // result_success when the packet was taken (written or buffered);
    // result_closed after report_closed. Throws socket_exception_t
    // "Maximum packet size exceeded (m%i, %u)." when the length reaches
    // the mode's limit (255, 65535, max_packet_bytes + 1).
    result_t send(const void* bytes, uint32_t length);
    // One packet made of `head` then `body` (the limit applies to both
    // together), without joining them first.
    result_t send_parts(const void* head, uint32_t head_length, const void* body,
                        uint32_t body_length);
    // One packet held in a shared buffer. When the bytes in front of it in
    // its block already are its prefix in this mode (a frame cut by a
    // frame_cutter_t, passed on as it came), prefix and bytes go to the
    // transport in one write, so that a packet forwarded from one stream
    // to another is neither staged nor split; otherwise as send.
    result_t send_buffer(const base::shared_buffer_t& packet);
    // Writes buffered bytes through write() until it takes no more; true
    // when at least one byte moved.
    bool flush();
    uint32_t buffered() const { return send_buffer_.readable(); }
    // Bytes sent and not yet handed on: the send buffer plus what the
    // transport below still holds (transport_queued).
    uint32_t queued_bytes() const;
    // The transport's send-buffer size (SO_SNDBUF where there is a TCP
    // socket). Default: nothing.
    virtual void set_send_buffer(uint32_t bytes) {}

    // Reads through read() until nothing is readable, cuts the bytes into
    // packets and posts one data_msg_t per packet. A length above
    // max_packet_bytes (or a varint prefix longer than 5 bytes) is logged
    // and reported as report_closed(result_protocol_error); the stream then
    // receives nothing more.
    void set_receiving();
    // For streams that read on readiness: true drains at once and keeps
    // reading whenever the transport becomes readable (arm_receiving);
    // false stops reading (bytes stay in the transport) until the next
    // true. A stream starts in the true state without reading.
    void set_receiving(bool on);
    bool is_receiving() const { return receiving_; }

    // Lowers the largest packet a peer may announce (never above
    // max_packet_bytes); a longer prefix breaks the stream as above,
    // before anything is allocated.
    void set_receive_limit(uint32_t bytes);
    uint32_t receive_limit() const { return receive_limit_; }
    // Frames bytes obtained elsewhere, as set_receiving does with what it
    // reads (for subclasses that receive in other ways, and for tests).
    void receive_bytes(const void* bytes, uint32_t length);
    // A framing fault was seen.
    bool is_broken() const { return broken_; }

    // connect_msg_t to the owner.
    void report_connected();
    // close_msg_t(result) to the owner, once; later calls do nothing.
    void report_closed(result_t result);
    bool is_closed_reported() const { return closed_reported_; }

protected:
    // The message posted for one received packet: data_msg_t here.
    virtual fiber::msg_ref_t make_packet_msg(const base::shared_buffer_t& bytes);
    // Bytes the transport below holds unsent; 0 here.
    virtual uint32_t transport_queued() const;
    // Called by set_receiving(true) after its drain: a subclass that reads
    // on readiness asks its transport for the next notification here.
    virtual void arm_receiving();

    // Drops the partly received packet, the prefix bytes and the send
    // buffer (for a subclass's close).
    void reset_buffers();

    base::logger_t logger_;

private:
    // Feeds one chunk to the frame reader and delivers its frames.
    void parse(const uint8_t* bytes, uint32_t length);
    void deliver_frame();
    void deliver(const base::shared_buffer_t& bytes);
    void fail_framing(const char* why, uint64_t value);
    // The prefix length of `length` in this mode written to `out`; count.
    uint32_t encode_prefix(uint32_t length, uint8_t* out) const;

    uint32_t mode_;
    uint32_t flag_;
    fiber::fiber_ref_t owner_;
    fiber::msg_queue_t local_;
    base::prot::byte_buffer_t receive_buffer_;
    base::prot::byte_buffer_t send_buffer_;

    frame_cutter_t frames_;

    uint32_t receive_limit_ = max_packet_bytes;
    bool large_packets_ = false;
    bool receiving_ = true;
    bool broken_ = false;
    bool closed_reported_ = false;
};

using packet_stream_ref_t = base::ref_ptr_t<packet_stream_t>;

}  // namespace vexnet
