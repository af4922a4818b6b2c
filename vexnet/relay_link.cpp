#include "vexnet/relay_link.h"

#include "vexnet/conn_sender.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_services.h"

namespace vexnet {

relay_link_t::relay_link_t(connection_mgr_t* manager, const tls_context_ref_t& tls_context)
    : client_conn_t(manager), link_logger_("relay_link"), tls_context_(tls_context) {}

relay_link_t::~relay_link_t() = default;

tls_context_ref_t relay_link_t::tls_context() const {
    tls_lock_.lock();
    tls_context_ref_t copy = tls_context_;
    tls_lock_.unlock();
    return copy;
}

void relay_link_t::set_public_address(const address_t& address) {
    public_address_ = address;
    link_logger_.info("the relay sees this client at %s", address.to_string().c_str());
}

bool relay_link_t::dispatch(const fiber::msg_ref_t& message) {
    conn_sender_t* channel = sender();
    if (auto answer = packet_msg_t<relay_pkt_09_t>::from(message.get(), channel)) {
        complete_request(prot::packet_ref_t(answer.get()));
        return true;
    }
    if (auto setup = packet_msg_t<relay_pkt_0a_t>::from(message.get(), channel)) {
        link_logger_.info("direct set-up answer 0x0a without a connection manager: dropped");
        return true;
    }
    if (auto notice = packet_msg_t<relay_pkt_0e_t>::from(message.get(), channel)) {
        link_logger_.info("virtual-connection notice 0x0e without a connection manager: dropped");
        return true;
    }
    return client_conn_t::dispatch(message);
}

}  // namespace vexnet
