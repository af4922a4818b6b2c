// ipc/ipc_socket.h: the service's packet endpoint on a stream: serialises
// outgoing packets and turns the stream's data messages into calls of
// per-type handlers, or into messages built by per-type wrapper
// factories, on the owning fiber. Includes the IPC stream and its
// messages (accept_msg_t, send_ntf_msg_t).
#pragma once

#include <array>
#include <cstdint>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/prot/byte_buffer.h"
#include "base/threads/callback.h"
#include "fiber/fiber_bound.h"
#include "fiber/msg.h"
#include "ipc/ipc_stream.h"
#include "prot/dispatch.h"
#include "prot/packet.h"

namespace ipc {

// Reference-counted and bound to one fiber: everything runs on that
// fiber. The stream is held (one reference) for the socket's lifetime.
class ipc_socket_t : public base::ref_counted_t, public fiber::fiber_bound_t {
public:
    // Called with the socket and the decoded packet; the returned message
    // (possibly none) is what on_message returns.
    using handler_t = base::callback_t<fiber::msg_ref_t(ipc_socket_t&, prot::packet_t&)>;
    // Wraps a decoded packet into a new message (reference count 0) whose
    // field 0 is `source`; `stream` and `channel` are 0 on a socket.
    using wrapper_factory_t = fiber::msg_t* (*)(void* source, const prot::packet_ref_t& packet,
                                                uint16_t stream, uint16_t channel);

    // With `bind`, binds to the current fiber (outside one: level explode).
    ipc_socket_t(vexnet::packet_stream_t* stream, bool bind);
    ~ipc_socket_t() override;

    // Re-binds to the current fiber / unbinds.
    void bind();
    void unbind();

    // Registers the decoder of `type` (the first decoder of a type stays)
    // and its handler (replacing an earlier handler of the type).
    void set_handler(uint8_t type, const base::prot::packet_decoder_t& decoder,
                     const handler_t& handler);
    void remove_handler(uint8_t type);
    uint32_t handler_count() const { return handler_count_; }
    base::prot::message_dispatcher_t& dispatcher() { return dispatcher_; }

    // The factory of `type` (null removes it). A handler of the type, when
    // one is set, is asked first.
    void set_wrapper(uint8_t type, wrapper_factory_t factory) { wrappers_[type] = factory; }
    wrapper_factory_t wrapper(uint8_t type) const { return wrappers_[type]; }
    // Wraps every decoded type that has neither handler nor factory.
    void set_default_wrapper(wrapper_factory_t factory) { default_wrapper_ = factory; }

    // Type byte and body through the stream (which adds the length prefix);
    // the stream's result: result_closed once the stream reported its
    // close to the owner, which then ends the connection. The stream's size
    // exception passes through.
    [[nodiscard]] result_t send(const prot::packet_t& packet);

    // A data message of this socket's stream: decoded and handed to its
    // type's handler, whose result is returned, or wrapped by its type's
    // factory (else the default factory) and the message returned. A type
    // with neither is logged as an error and dropped (none returned). Any
    // other message, and a packet that does not decode, comes back
    // unchanged.
    fiber::msg_ref_t on_message(const fiber::msg_ref_t& message);
    // One packet (type byte and body) through the same steps; none when it
    // does not decode (logged by the dispatcher) or is dropped.
    fiber::msg_ref_t receive_packet(base::prot::data_reader_t& reader);
    // Takes every message waiting in the current fiber's mailbox without
    // blocking (data that reached the fiber before the bindings were
    // made), passes each through on_message and posts back, in order,
    // what comes back.
    void process_pending();
    void drain() { process_pending(); }

    void clear_output() { output_.reset(); }
    vexnet::packet_stream_t* stream() const { return stream_.get(); }

private:
    fiber::msg_ref_t deliver(const prot::packet_ref_t& packet);

    base::ref_ptr_t<vexnet::packet_stream_t> stream_;
    base::prot::byte_buffer_t output_;
    base::prot::message_dispatcher_t dispatcher_;
    std::array<handler_t, 256> handlers_;
    std::array<wrapper_factory_t, 256> wrappers_{};
    wrapper_factory_t default_wrapper_ = nullptr;
    uint32_t handler_count_ = 0;
};

using ipc_socket_ref_t = base::ref_ptr_t<ipc_socket_t>;

}  // namespace ipc
