#include "vexnet/relay_link.h"

#include <algorithm>

#include "vexnet/conn_sender.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_port_msgs.h"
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

const relay_link_t::offer_t* relay_link_t::find_offer(uint32_t attempt_id) const {
    for (const offer_t& o : offers_)
        if (o.attempt_id == attempt_id)
            return &o;
    return nullptr;
}

bool relay_link_t::take_offer(uint32_t attempt_id, offer_t& out) {
    auto it = std::find_if(offers_.begin(), offers_.end(),
                           [attempt_id](const offer_t& o) { return o.attempt_id == attempt_id; });
    if (it == offers_.end())
        return false;
    out = std::move(*it);
    offers_.erase(it);
    return true;
}

void relay_link_t::refuse_offer(uint32_t attempt_id, result_t result) {
    offer_t dropped;
    (void)take_offer(attempt_id, dropped);
    // Without a link the offer dies at the relay with it.
    (void)send_packet(prot::packet_ref_t(new relay_pkt_0b_t(attempt_id, result)));
}

bool relay_link_t::dispatch(const fiber::msg_ref_t& message) {
    conn_sender_t* channel = sender();
    if (auto answer = packet_msg_t<relay_pkt_09_t>::from(message.get(), channel)) {
        complete_request(prot::packet_ref_t(answer.get()));
        return true;
    }
    if (auto request = packet_msg_t<relay_pkt_0a_t>::from(message.get(), channel)) {
        const base::shared_buffer_t payload = channel->take_attached_block(request.get());
        const uint32_t attempt = request->attempt_id;
        fiber::fiber_ref_t acceptor = manager() ? manager()->default_acceptor() : nullptr;
        if (!acceptor) {
            // Refused at once, so that the requester does not wait for
            // its time-out.
            link_logger_.error("tunnel request %u from %u: nobody accepts virtual sockets", attempt,
                               request->offer_value);
            refuse_offer(attempt, vexnet_not_found);
            return true;
        }
        if (offers_.size() >= max_offers && !find_offer(attempt)) {
            link_logger_.warning("tunnel request %u refused: %u offers wait already", attempt,
                                 unsigned(offers_.size()));
            refuse_offer(attempt, vexnet_conn_limit);
            return true;
        }
        offer_t offer;
        offer.attempt_id = attempt;
        offer.client_id = request->offer_value;
        offer.peer_port = request->offer_short;
        offer.attr.set(request->offer_flags);
        offer.token = request->offer_value_a;
        offer.opts.set(request->offer_value_b);
        offer.candidates = request->candidates;
        offer.payload = payload;
        auto it = std::find_if(offers_.begin(), offers_.end(),
                               [attempt](const offer_t& o) { return o.attempt_id == attempt; });
        if (it != offers_.end())
            *it = std::move(offer);
        else
            offers_.push_back(std::move(offer));
        link_logger_.info("tunnel request %u from client %u", attempt, request->offer_value);
        const uint64_t value = uint64_t(request->offer_value) << 32 | attempt;
        fiber::post(acceptor.get(),
                    fiber::msg_ref_t(new relay_side::vconn_accept_msg_t(this, value)));
        return true;
    }
    if (auto notice = packet_msg_t<relay_pkt_0e_t>::from(message.get(), channel)) {
        fiber::fiber_ref_t owner =
            manager() ? manager()->find_port_owner(notice->vconn_id) : nullptr;
        if (!owner) {
            link_logger_.info("end of port %u, which nobody owns", unsigned(notice->vconn_id));
            return true;
        }
        fiber::post(owner.get(),
                    fiber::msg_ref_t(new relay_side::vconn_close_msg_t(this, notice->result)));
        return true;
    }
    return client_conn_t::dispatch(message);
}

}  // namespace vexnet
