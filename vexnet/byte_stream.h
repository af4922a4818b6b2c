// vexnet/byte_stream.h: the interface of every stream layer (TCP, TLS,
// proxies): non-blocking sends and receives, one-shot readiness
// notifications to the owner fiber, and blocking helpers built on them.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "fiber/fiber_bound.h"
#include "vexnet/deadline.h"

namespace base::prot {
class byte_buffer_t;
}
namespace fiber {
class msg_stash_t;
}

namespace vexnet {

// Created inside a fiber (level explode outside one) and bound to it: its
// notifications (readable_msg_t, writable_msg_t, close_msg_t,
// error_msg_t of socket_msgs.h, field 0 this stream) go to that fiber's
// mailbox. While detached they are kept and delivered first on attach.
// Every call runs on the bound fiber. Hold it in a ref_ptr_t: its queued
// messages hold references to it.
class byte_stream_t : public base::ref_counted_t, public fiber::fiber_bound_t {
public:
    byte_stream_t();
    byte_stream_t(const byte_stream_t&) = delete;
    byte_stream_t& operator=(const byte_stream_t&) = delete;
    ~byte_stream_t() override;

    // Closes and connects again where the stream connected before.
    // Base: result_not_implemented.
    virtual result_t reconnect(const deadline_t& deadline);
    // Never wait. send_some may take fewer bytes than offered (0 when the
    // transport is full); recv_some succeeds with 0 bytes when nothing is
    // there. A failure is returned again by every later call.
    [[nodiscard]] virtual result_t send_some(const void* data, uint32_t length,
                                             uint32_t& written) = 0;
    [[nodiscard]] virtual result_t recv_some(void* buffer, uint32_t length, uint32_t& read) = 0;
    // One-shot requests: the message is posted at once when the stream is
    // ready, else when it next becomes ready. A request while one is
    // waiting adds nothing (one message answers both).
    virtual void notify_writable() = 0;
    virtual void notify_readable() = 0;
    virtual uint64_t bytes_sent() const = 0;
    virtual uint64_t bytes_received() const = 0;
    // The socket at the bottom of the stack (this for a socket).
    virtual byte_stream_t* bottom() = 0;
    // 0: this stream; n: the stream n layers below, null past the bottom.
    virtual byte_stream_t* layer(uint32_t n);

    void request_readable() { notify_readable(); }
    void request_writable() { notify_writable(); }

    // Loops over send_some / recv_some, waiting for this stream's
    // notifications (and at most `timeout_ms` in all, 0 for no limit).
    // The first failing step's result; result_timeout, or result_quit when
    // the fiber is asked to quit (the quit request is kept for the
    // caller's loop). Other messages that arrive meanwhile are posted back
    // afterwards, in order.
    [[nodiscard]] result_t send_all(const void* data, uint32_t length, uint32_t timeout_ms);
    [[nodiscard]] result_t recv_exact(void* buffer, uint32_t length, uint32_t timeout_ms);

    // The buffer's unread bytes through one send_some; what was written is
    // consumed. `count` the bytes written.
    [[nodiscard]] result_t send_buffer(base::prot::byte_buffer_t& buffer, uint32_t& count);
    // Up to `n` bytes appended to the buffer through one recv_some.
    [[nodiscard]] result_t recv_into(base::prot::byte_buffer_t& buffer, uint32_t n,
                                     uint32_t& count);
    [[nodiscard]] result_t write_from(base::prot::byte_buffer_t& buffer, uint32_t& count) {
        return send_buffer(buffer, count);
    }
    [[nodiscard]] result_t read_into(base::prot::byte_buffer_t& buffer, uint32_t n,
                                     uint32_t& count) {
        return recv_into(buffer, n, count);
    }

    // Hands the stream to another fiber: detach on the old one (this
    // stream's messages waiting in its mailbox move into the pending
    // queue, in order), attach on the new one (pending messages first).
    void detach();
    void attach();

protected:
    // The stream below this one (null for a socket); layer() walks it.
    virtual byte_stream_t* lower() const;
    // To the bound fiber, or kept while detached; nothing once
    // begin_destruction ran.
    void post_notification(const fiber::msg_ref_t& message);
    // A new message of class M naming this stream (and `args`), posted
    // as post_notification does; none is even made once
    // begin_destruction ran, since it would take a reference to an object
    // already being destroyed.
    template <typename M, typename... A>
    void post_new(A... args) {
        if (!dying_)
            post_notification(fiber::msg_ref_t(new M(this, args...)));
    }
    // For destructors that still run code of the stream (joining its fiber).
    void begin_destruction() { dying_ = true; }
    bool is_dying() const { return dying_; }

    base::logger_t stream_logger_;

private:
    bool dying_ = false;
};

using byte_stream_ref_t = base::ref_ptr_t<byte_stream_t>;

// Waits on the current fiber for a message of class `type_id` from
// `sender` (a byte stream or packet stream address). A close_msg_t or
// error_msg_t from `sender` also ends the wait with success (it is kept
// for the caller; its next step reports the failure). `timeout_ms` 0
// waits without limit: result_success, result_timeout or result_quit.
// Other messages go to `stash`.
[[nodiscard]] result_t wait_for_stream_msg(const void* sender, uint32_t type_id,
                                           uint32_t timeout_ms, fiber::msg_stash_t& stash);
// The same with a deadline (a spent deadline answers result_timeout at once).
[[nodiscard]] result_t wait_for_stream_msg(const void* sender, uint32_t type_id,
                                           const deadline_t& deadline, fiber::msg_stash_t& stash);

// Waits on the current fiber for the end of an operation that `sender`
// runs on a fiber of its own: its message of class `done_type` gives
// result_success, its close_msg_t result_closed, its error_msg_t that
// result; the deadline (none when unlimited) result_timeout; a quit
// result_quit. Other messages are posted back afterwards, in order.
[[nodiscard]] result_t wait_for_outcome(const void* sender, uint32_t done_type,
                                        const deadline_t& deadline);

}  // namespace vexnet
