// vexnet/proxy_stream.h: the shell of the proxy streams (HTTP CONNECT,
// SOCKS5): a byte stream over a socket connected to a proxy, whose own
// fiber runs the proxy handshake and then relays the socket's
// notifications; bytes pass through unchanged.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "vexnet/byte_stream.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {

// Created on its owner fiber; attach, connect, then put the TLS stream
// over it. After connect, failures reach the owner as error_msg_t or
// close_msg_t naming this stream.
class proxy_stream_t : public byte_stream_t {
public:
    // Spawns the stream's fiber.
    explicit proxy_stream_t(const char* logger_name);
    // Joins the stream's fiber (on a fiber), then releases the lower stream.
    ~proxy_stream_t() override;

    // Takes over `lower` (the socket connected to the proxy).
    void attach(const byte_stream_ref_t& lower);
    // On the owner fiber: has the proxy open a tunnel to `host`:`port` and
    // waits at most until the deadline. result_success; result_quit,
    // result_closed, result_timeout; the handshake's own failure. The
    // password is wiped when the handshake ends. Other messages are
    // delivered again afterwards, in order.
    [[nodiscard]] result_t connect(const base::string_t& host, uint16_t port,
                                   const base::string_t& user,
                                   const base::shared_buffer_t& password,
                                   const deadline_t& deadline);

    // byte_stream_t: pass-through after connect.
    [[nodiscard]] result_t send_some(const void* data, uint32_t length, uint32_t& written) override;
    [[nodiscard]] result_t recv_some(void* buffer, uint32_t length, uint32_t& read) override;
    void notify_writable() override;
    void notify_readable() override;
    uint64_t bytes_sent() const override { return bytes_sent_; }
    uint64_t bytes_received() const override { return bytes_received_; }
    byte_stream_t* bottom() override;

protected:
    byte_stream_t* lower() const override { return lower_.get(); }
    // The proxy's handshake, on the stream's fiber; the lower stream is
    // bound to that fiber, so its blocking helpers may be used.
    virtual result_t handshake(const base::string_t& host, uint16_t port,
                               const base::string_t& user,
                               const base::shared_buffer_t& password) = 0;
    byte_stream_t* lower_stream() const { return lower_.get(); }

    base::logger_t logger_;

private:
    void run();

    fiber::fiber_ref_t fiber_;
    byte_stream_ref_t lower_;
    uint64_t bytes_sent_ = 0;
    uint64_t bytes_received_ = 0;
};

// The tunnel stands (field 0 the proxy stream).
class proxy_connect_msg_t : public fiber::msg_impl_t<proxy_connect_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "proxy_connect_msg_t";
    using msg_impl_t::msg_impl_t;
    ~proxy_connect_msg_t() override;
};

}  // namespace vexnet
