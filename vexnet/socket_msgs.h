// vexnet/socket_msgs.h: the fiber messages a packet stream posts to its
// owner: received packets, connect and close reports, and the base of the
// socket messages of the transport and of the service's IPC streams.
#pragma once

#include <cstdint>

#include "base/ref_counted.h"
#include "base/result.h"
#include "base/shared_buffer.h"
#include "fiber/msg.h"

namespace vexnet {

class packet_stream_t;

// Base of every socket message. Field 0 is the stream (a packet_stream_t*)
// that posted it; the message holds a reference to the stream so that a
// message waiting in a mailbox never names a destroyed stream.
class base_msg_t : public fiber::msg_impl_t<base_msg_t> {
public:
    static constexpr const char* class_name = "base_msg_t";

    explicit base_msg_t(packet_stream_t* stream);
    ~base_msg_t() override;
    void* field(uint32_t index) override;

    packet_stream_t* stream() const { return stream_; }

    // A stream's local queue holds its messages without the reference
    // (else the queue would keep its own stream alive); the reference is
    // dropped when queued locally and taken again when handed out.
    void drop_hold();
    void restore_hold();

private:
    packet_stream_t* stream_;
    base::ref_ptr_t<packet_stream_t> hold_;
};

// One received packet (without its length prefix).
class data_msg_t : public fiber::msg_impl_t<data_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "data_msg_t";

    data_msg_t(packet_stream_t* stream, const base::shared_buffer_t& bytes);
    ~data_msg_t() override;

    // A view of the packet's bytes; the buffer's own lock guards the block
    // pointer, so any thread may take it.
    base::shared_buffer_t bytes() const { return bytes_; }

private:
    base::shared_buffer_t bytes_;
};

// The stream is connected: the owner may send.
class connect_msg_t : public fiber::msg_impl_t<connect_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "connect_msg_t";
    using msg_impl_t::msg_impl_t;
    ~connect_msg_t() override;
};

// The stream ended; `result` says why. Posted at most once per stream.
class close_msg_t : public fiber::msg_impl_t<close_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "close_msg_t";

    close_msg_t(packet_stream_t* stream, result_t result);
    ~close_msg_t() override;

    result_t result() const { return result_; }

private:
    result_t result_;
};

// The stream can take bytes again (after request_send_notification).
class send_ntf_msg_t : public fiber::msg_impl_t<send_ntf_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "send_ntf_msg_t";
    using msg_impl_t::msg_impl_t;
    ~send_ntf_msg_t() override;
};

}  // namespace vexnet
