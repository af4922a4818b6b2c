// vexnet/socket_msgs.h: the fiber messages that sockets and streams post
// to their owner: readiness, received packets, accept, connect, error and
// close reports, all on one base whose field 0 is the sender.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "fiber/msg.h"

namespace vexnet {

class byte_stream_t;
class packet_stream_t;

// Base of every socket message. Field 0 is the sender's address: a
// packet_stream_t* or a byte_stream_t* (compare it with the object you
// hold). The message holds a reference to the sender so that a message
// waiting in a mailbox never names a destroyed socket.
class base_msg_t : public fiber::msg_impl_t<base_msg_t> {
public:
    static constexpr const char* class_name = "base_msg_t";

    explicit base_msg_t(packet_stream_t* stream);
    explicit base_msg_t(byte_stream_t* stream);
    ~base_msg_t() override;
    void* field(uint32_t index) override;

    const void* sender() const { return sender_; }
    bool is_from(const void* sender) const { return sender_ == sender; }
    // The sending packet stream; null when a byte stream sent it.
    packet_stream_t* stream() const { return stream_; }
    // The sending byte stream; null when a packet stream sent it.
    byte_stream_t* byte_stream() const { return byte_stream_; }

    // A queue kept inside the sender (a stream's local queue, a detached
    // byte stream's pending queue) holds its messages without the
    // reference, else the queue would keep its own sender alive; the
    // reference is dropped when queued there and taken again when handed
    // out.
    void drop_hold();
    void restore_hold();

private:
    void* sender_;
    packet_stream_t* stream_ = nullptr;
    byte_stream_t* byte_stream_ = nullptr;
    base::ref_counted_t* counted_;
    base::ref_ptr_t<base::ref_counted_t> hold_;
};

// One received packet (without its length prefix).
class data_msg_t : public fiber::msg_impl_t<data_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "data_msg_t";

    data_msg_t(packet_stream_t* stream, const base::shared_buffer_t& bytes);
    ~data_msg_t() override;
    // Field 1: the bytes (base::shared_buffer_t).
    void* field(uint32_t index) override;

    // A view of the packet's bytes; the buffer's own lock guards the block
    // pointer, so any thread may take it.
    base::shared_buffer_t bytes() const { return bytes_; }

private:
    base::shared_buffer_t bytes_;
};

// One frame of a link's framed stream (buffered_stream_t), without its
// prefix. Its class reports the name "packet_msg_t"; it is unrelated to
// the relay-packet messages built from such frames.
class frame_msg_t : public fiber::msg_impl_t<frame_msg_t, data_msg_t> {
public:
    static constexpr const char* class_name = "packet_msg_t";
    using msg_impl_t::msg_impl_t;
    ~frame_msg_t() override;
};

// The stream is connected: the owner may send.
class connect_msg_t : public fiber::msg_impl_t<connect_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "connect_msg_t";
    using msg_impl_t::msg_impl_t;
    ~connect_msg_t() override;
};

// The stream ended; `result` says why (result_closed when the peer closed
// and the layer knows nothing better). Posted at most once per stream.
class close_msg_t : public fiber::msg_impl_t<close_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "close_msg_t";

    close_msg_t(packet_stream_t* stream, result_t result);
    close_msg_t(byte_stream_t* stream, result_t result);
    ~close_msg_t() override;
    // Field 1: the result_t.
    void* field(uint32_t index) override;

    result_t result() const { return result_; }

private:
    result_t result_;
};

// The stream failed (a reset, a transport error); field 1 the result.
// Posted at most once per stream.
class error_msg_t : public fiber::msg_impl_t<error_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "error_msg_t";

    error_msg_t(packet_stream_t* stream, result_t result);
    error_msg_t(byte_stream_t* stream, result_t result);
    ~error_msg_t() override;
    void* field(uint32_t index) override;

    result_t result() const { return result_; }

private:
    result_t result_;
};

// The answer to one readiness request of a byte stream: data (or the end
// of the stream) can be read.
class readable_msg_t : public fiber::msg_impl_t<readable_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "readable_msg_t";
    using msg_impl_t::msg_impl_t;
    ~readable_msg_t() override;
};

// The answer to one writability request: the stream can take bytes again.
class writable_msg_t : public fiber::msg_impl_t<writable_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "writable_msg_t";
    using msg_impl_t::msg_impl_t;
    ~writable_msg_t() override;
};

// A connection waits on a listening socket or stream: the owner accepts
// it into a new one.
class accept_msg_t : public fiber::msg_impl_t<accept_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "accept_msg_t";
    using msg_impl_t::msg_impl_t;
    ~accept_msg_t() override;
};

// A packet stream's transport can take bytes again: the owner may send.
class send_ntf_msg_t : public fiber::msg_impl_t<send_ntf_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "send_ntf_msg_t";
    using msg_impl_t::msg_impl_t;
    ~send_ntf_msg_t() override;
};

}  // namespace vexnet
