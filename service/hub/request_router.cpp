#include "service/hub/request_router.h"

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "vexnet/relay_conn.h"

namespace service {

namespace {

base::shared_buffer_t packet_bytes(const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    return base::shared_buffer_t::from_bytes(buffer.read_pointer(), buffer.readable());
}

}  // namespace

relay_request_router_t::relay_request_router_t(answer_fn_t answer, vexnet::relay_conn_t* relay)
    : log_("request_router"), answer_(std::move(answer)), relay_(relay) {}

relay_request_router_t::~relay_request_router_t() = default;

void relay_request_router_t::register_target(uint8_t type, fiber::fiber_t* fiber,
                                             const base::prot::packet_decoder_t& decoder) {
    targets_[type].assign(fiber);
    parsers_.register_decoder(type, decoder);
}

void relay_request_router_t::deliver(uint32_t number, uint32_t sender, const void* bytes,
                                     uint32_t length) {
    base::prot::data_reader_be_t reader(bytes, length);
    // The dispatcher logs a type without parser, a short body, a wrong
    // revision and a decoder's exception, and yields nothing.
    prot::packet_ref_t packet = parsers_.dispatch(reader);
    if (!packet)
        return;
    log_.debug("request %u from client %u of type %u", number, sender, packet->type_code());
    fiber::fiber_ref_t to = targets_[packet->type_code()].load();
    fiber::fiber_t* target = to ? to.get() : fiber::current();
    if (!target) {
        log_.error("server request %u has no fiber to go to; dropped", number);
        return;
    }
    fiber::post(target, fiber::msg_ref_t(new req_received_msg_t(sender, packet.get(), number)));
}

result_t relay_request_router_t::reply(uint32_t number, const prot::packet_t& packet) {
    log_.debug("answer of type %u to server request %u", packet.type_code(), number);
    if (!answer_)
        return result_relay_offline;
    return answer_(number, packet.type_code(), packet_bytes(packet));
}

result_t relay_request_router_t::send_to_client(uint32_t client_id, const prot::packet_t& packet) {
    log_.debug("packet of type %u to client %u", packet.type_code(), client_id);
    if (!relay_)
        return result_relay_offline;
    return relay_->send_client_notification(client_id, packet.type_code(), packet_bytes(packet));
}

bool relay_request_router_t::online() const {
    return relay_ && relay_->relay_state() == vexnet::relay_conn_t::online;
}

result_t relay_request_router_t::lookup_peer(const vexnet::address_t& address,
                                             vexnet::peer_info_t& peer,
                                             const base::shared_buffer_t& attachment) {
    if (!relay_)
        return result_relay_offline;
    return relay_->lookup_peer(address, peer, attachment, false);
}

bool relay_answer_body(uint8_t type, const base::shared_buffer_t& bytes,
                       base::shared_buffer_t& body) {
    if (bytes.size() < 2 || bytes.data()[0] != type || bytes.data()[1] != 0) {
        base::logger_t("request_router")
            .error("an answer of type %u is not a revision-0 packet (%u bytes); not sent", type,
                   bytes.size());
        return false;
    }
    body = base::shared_buffer_t::from_bytes(bytes.data() + 2, bytes.size() - 2);
    return true;
}

relay_request_router_t::answer_fn_t relay_answer_fn(vexnet::relay_conn_t* relay) {
    if (!relay)
        return nullptr;
    base::ref_ptr_t<vexnet::relay_conn_t> held(relay);
    return [held](uint32_t number, uint8_t type, const base::shared_buffer_t& bytes) {
        base::shared_buffer_t body;
        if (!relay_answer_body(type, bytes, body))
            return result_invalid_argument;
        return vexnet::relay_conn_send_answer(*held, number, type, body);
    };
}

}  // namespace service
