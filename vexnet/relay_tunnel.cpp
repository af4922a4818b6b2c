#include "vexnet/relay_tunnel.h"

#include <algorithm>

#include "fiber/scheduler.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_sender.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/ip_address.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_wire.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {

namespace {

// How long a tunnel request waits for the peer's answer.
constexpr uint32_t tunnel_request_timeout_ms = 57500;

const base::logger_t& road_logger() {
    static const base::logger_t logger("relay_road");
    return logger;
}

}  // namespace

result_t connect_over_relay(client_conn_t& connection, uint32_t peer_client_id, uint16_t own_port,
                            const std::vector<ip_endpoint_t>& candidates, conn_attr_t requested,
                            const base::shared_buffer_t& payload, relay_setup_t& out) {
    if (!dynamic_cast<relay_link_t*>(&connection))
        return result_invalid_state;
    candidate_list_t offered(candidates);
    prot::packet_ref_t request(
        new relay_pkt_08_t(requested.get(), peer_client_id, own_port, std::move(offered)));
    prot::packet_ref_t response;
    const result_t r = connection.request(request, response, payload, tunnel_request_timeout_ms);
    if (!response)
        return r;
    auto* answer = dynamic_cast<relay_pkt_09_t*>(response.get());
    if (!answer)
        return result_protocol_error;
    if (!answer->result.succeeded())
        return answer->result;
    out.peer_port = answer->stream_id;
    out.attr = answer->attributes;
    out.token = answer->extra_value;
    out.opts = answer->options;
    out.candidates = answer->candidates;
    if (conn_sender_t* channel = connection.sender())
        out.payload = channel->take_attached_block(answer);
    return answer->result;
}

bool request_candidates(client_conn_t& connection, uint32_t token,
                        std::vector<ip_endpoint_t>& candidates) {
    auto* link = dynamic_cast<relay_link_t*>(&connection);
    const relay_link_t::offer_t* offer = link ? link->find_offer(token) : nullptr;
    if (!offer)
        return false;
    candidates = offer->candidates;
    return true;
}

result_t accept_over_relay(client_conn_t& connection, uint32_t token, uint16_t own_port,
                           const base::shared_buffer_t& payload, relay_setup_t& out) {
    auto* link = dynamic_cast<relay_link_t*>(&connection);
    relay_link_t::offer_t offer;
    if (!link || !link->take_offer(token, offer)) {
        road_logger().warning("accept of unknown tunnel request %u", token);
        return result_invalid_state;
    }
    out.peer_port = offer.peer_port;
    out.attr = offer.attr;
    out.token = offer.token;
    out.opts = offer.opts;
    out.candidates = offer.candidates;
    out.payload = offer.payload;
    // The local endpoints go along only when the requester asked for a
    // direct link.
    candidate_list_t own;
    connection_mgr_t* manager = connection.manager();
    if (manager && (offer.attr.get() & conn_attr_t::direct)) {
        address_t local;
        if (tcp_socket_t* socket = connection.tcp_socket())
            local = socket->local_address();
        own = manager->gather_candidates(link->public_address(), local);
        if (!manager->listening_enabled())
            own.erase(std::remove_if(own.begin(), own.end(),
                                     [](const ip_endpoint_t& c) {
                                         return c.kind == ip_endpoint_t::kind_listen_port;
                                     }),
                      own.end());
    }
    prot::packet_ref_t answer(new relay_pkt_0b_t(offer.attempt_id, own_port, std::move(own)));
    if (!connection.send_packet(answer, payload))
        return connection.state() == client_conn_t::state_closed ? connection.close_reason()
                                                                 : result_invalid_state;
    return result_success;
}

uint16_t direct_attempt_port(client_conn_t& connection) {
    // Through a proxy the link's local port leads to the proxy: a punch
    // from it would reach nothing of the peer's.
    base::string_t method;
    if (auto* main = dynamic_cast<relay_conn_t*>(&connection))
        method = main->connector().method_text();
    else if (auto* further = dynamic_cast<relay_tunnel_conn_t*>(&connection))
        method = further->connector().method_text();
    if (!method.empty() && !method.matches_at(base::string_t("direct:"), 0))
        return 0;
    tcp_socket_t* socket = connection.tcp_socket();
    ip_address_t ip;
    uint16_t port = 0;
    if (!socket || !socket->local_ip(ip, port))
        return 0;
    return port;
}

void fill_relay_location(relay_location_t& location, const relay_group_t& group) {
    location.name = group.name;
    location.candidates.clear();
    for (const relay_host_t& host : group.hosts) {
        ip_address_t ip;
        if (!ip_address_t::try_parse(host.address.text(), ip))
            continue;
        for (uint32_t i = 0; i < host.address.port_count_of(); ++i)
            location.candidates.push_back({host.flags, ip, host.address.port(i)});
    }
}

// ---- relay_tunnel_conn_t ----

relay_tunnel_conn_t::tunnel_store_t::tunnel_store_t(base::config_store_t& store,
                                                    const base::string_t& server_text)
    : store_(store), server_text_(server_text) {}

bool relay_tunnel_conn_t::tunnel_store_t::get_from(uint32_t layer, const base::string_t& key,
                                                   base::string_t& value, uint8_t* locked,
                                                   void* extra) const {
    if (key == "qx.vexnet.boot_addrs") {
        value = server_text_;
        return true;
    }
    if (key == "qx.vexnet.last_relay") {
        value.clear();
        return true;
    }
    return store_.get_from(layer, key, value, locked, extra);
}

bool relay_tunnel_conn_t::tunnel_store_t::set_text(int32_t, const base::string_t&,
                                                   const base::string_t&) {
    return true;
}

relay_tunnel_conn_t::relay_tunnel_conn_t(connection_mgr_t* manager, base::config_store_t& store,
                                         const tls_context_ref_t& tls_context,
                                         const base::string_t& server_text,
                                         const base::string_t& custom_client_id,
                                         const base::string_t& client_source)
    : relay_link_t(manager, tls_context),
      logger_("relay_tunnel_conn"),
      server_text_(server_text),
      store_(store, server_text),
      connector_(manager ? manager->proxy_finder() : own_finder_, custom_client_id, client_source) {
}

relay_tunnel_conn_t::~relay_tunnel_conn_t() { stop(); }

void relay_tunnel_conn_t::start() {
    if (is_running())
        return;
    base::ref_ptr_t<relay_tunnel_conn_t> self(this);
    base::locked_ref_ptr_t<fiber::fiber_t> f = fiber::spawn(
        *fiber::current_scheduler(), [self] { self->run(); }, "relay_tunnel_conn");
    set_fiber(f.load().get());
}

void relay_tunnel_conn_t::send_blob(uint16_t, uint16_t peer_port,
                                    const base::shared_buffer_t& bytes) {
    (void)post_blob(peer_port, bytes);
}

void relay_tunnel_conn_t::run() {
    logger_.info("relay tunnel to %s starts", server_text_.c_str());
    connector_.set_tls_context(tls_context());
    connector_.set_connector_flag(false);
    // The main connection's method is known to pass this network.
    if (manager())
        connector_.set_first_method(manager()->relay_method_name());
    connector_.read_settings(store_);
    buffered_stream_ref_t stream;
    result_t r =
        connector_.connect(stream, [](const fiber::msg_ref_t&) { return result_postpone; });
    if (!r.succeeded()) {
        logger_.info("relay tunnel to %s not established: %s", server_text_.c_str(),
                     r.to_name().c_str());
        on_disconnected(r, true);
        return;
    }
    conn_sender_t channel(stream.get(), true);
    register_relay_packets(channel);
    channel.start();
    if (const relay_pkt_02_t* welcome = connector_.welcome()) {
        set_relay_name(welcome->relay_name);
        set_public_address(welcome->public_address);
    }
    set_protocol_version(connector_.protocol_version());
    on_connected(&channel);
    stream->set_connected();
    result_t end(0, 0);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            end = result_quit;
            break;
        }
        if (m->is<close_msg_t>() && static_cast<base_msg_t*>(m.get())->stream() == stream.get()) {
            end = static_cast<close_msg_t*>(m.get())->result();
            break;
        }
        if (m->is<error_msg_t>() && static_cast<base_msg_t*>(m.get())->stream() == stream.get()) {
            end = static_cast<error_msg_t*>(m.get())->result();
            break;
        }
        if (auto notice = packet_msg_t<relay_pkt_03_t>::from(m.get(), &channel)) {
            end = notice->result;
            break;
        }
        if (auto answer = packet_msg_t<relay_pkt_07_t>::from(m.get(), &channel)) {
            complete_request(prot::packet_ref_t(answer.get()));
            continue;
        }
        if (dispatch(m))
            continue;
        base::string_t name;
        m->name(name);
        logger_.debug("message %s not handled", name.c_str());
    }
    logger_.info("relay tunnel to %s ends: %s", server_text_.c_str(), end.to_name().c_str());
    on_disconnected(end, true);
    stream->close();
}

}  // namespace vexnet
