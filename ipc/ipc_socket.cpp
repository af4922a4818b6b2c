#include "ipc/ipc_socket.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "prot/packet.h"
#include "vexnet/socket_msgs.h"

namespace ipc {

ipc_socket_t::ipc_socket_t(vexnet::packet_stream_t* stream, bool bind)
    : fiber_bound_t(bind), stream_(stream), output_(0) {}

ipc_socket_t::~ipc_socket_t() = default;

void ipc_socket_t::bind() { attach(); }

void ipc_socket_t::unbind() { detach(); }

void ipc_socket_t::set_handler(uint8_t type, const base::prot::packet_decoder_t& decoder,
                               const handler_t& handler) {
    dispatcher_.register_decoder(type, decoder);
    if (!handlers_[type] && handler)
        ++handler_count_;
    else if (handlers_[type] && !handler)
        --handler_count_;
    handlers_[type] = handler;
}

void ipc_socket_t::remove_handler(uint8_t type) {
    dispatcher_.remove_handler(type);
    if (handlers_[type]) {
        handlers_[type] = handler_t();
        --handler_count_;
    }
}

result_t ipc_socket_t::send(const prot::packet_t& packet) {
    if (output_.capacity() == 0)
        output_ = base::prot::byte_buffer_t();
    base::prot::data_writer_be_t writer(output_);
    base::prot::write_message(writer, packet);
    struct clear_t {
        base::prot::byte_buffer_t& b;
        ~clear_t() { b.reset(); }
    } clear{output_};
    return stream_->send(output_.read_pointer(), output_.readable());
}

fiber::msg_ref_t ipc_socket_t::on_message(const fiber::msg_ref_t& message) {
    if (!message || !message->is<vexnet::data_msg_t>())
        return message;
    auto* data = static_cast<vexnet::data_msg_t*>(message.get());
    if (data->stream() != stream_.get())
        return message;
    base::shared_buffer_t bytes = data->bytes();
    base::prot::data_reader_be_t reader(bytes);
    prot::packet_ref_t packet = dispatcher_.dispatch(reader);
    if (!packet)
        return message;
    return deliver(packet);
}

fiber::msg_ref_t ipc_socket_t::receive_packet(base::prot::data_reader_t& reader) {
    prot::packet_ref_t packet = dispatcher_.dispatch(reader);
    return packet ? deliver(packet) : nullptr;
}

fiber::msg_ref_t ipc_socket_t::deliver(const prot::packet_ref_t& packet) {
    const uint8_t type = packet->type_code();
    if (const handler_t& handler = handlers_[type])
        return handler(*this, *packet);
    if (wrapper_factory_t make = wrappers_[type] ? wrappers_[type] : default_wrapper_)
        return fiber::msg_ref_t(make(this, packet, 0, 0));
    logger_.error("no handler for packet type %u from the stream; dropped", type);
    return nullptr;
}

void ipc_socket_t::process_pending() {
    fiber::fiber_t* self = fiber::current();
    if (!self)
        logger_.explode("drain outside a fiber");
    fiber::msg_stash_t back(self);
    while (fiber::msg_ref_t m = fiber::poll(self, true)) {
        if (fiber::msg_ref_t r = on_message(m))
            back.stash(r);
    }
}

}  // namespace ipc
