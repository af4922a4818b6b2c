#include "session/tunnel/tcp_tunnel_conn.h"

#include <algorithm>
#include <vector>

#include "base/prot/byte_buffer.h"
#include "session/tunnel/tcp_tunnel_channel.h"
#include "session/tunnel/tcp_tunnel_packets.h"
#include "vexnet/deadline.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"

namespace tunnel {

namespace tcp_tunnel {

void* connect_msg_t::field(uint32_t index) {
    switch (index) {
    case 1: return &host;
    case 2: return &port;
    default: return msg_impl_t::field(index);
    }
}

void* data_msg_t::field(uint32_t index) {
    switch (index) {
    case 1: return &sequence;
    case 2: return &data;
    default: return msg_impl_t::field(index);
    }
}

void* overflow_msg_t::field(uint32_t index) {
    return index == 1 ? &reading_allowed : msg_impl_t::field(index);
}

fiber::msg_ref_t clone_msg(const fiber::msg_t& message) {
    auto* m = const_cast<fiber::msg_t*>(&message);
    if (auto* c = fiber::msg_as<connect_msg_t>(m))
        return fiber::msg_ref_t(new connect_msg_t(c->id(), c->host, c->port));
    if (auto* d = fiber::msg_as<data_msg_t>(m))
        return fiber::msg_ref_t(new data_msg_t(d->id(), d->sequence, d->data));
    if (auto* c = fiber::msg_as<close_msg_t>(m))
        return fiber::msg_ref_t(new close_msg_t(c->id()));
    if (auto* o = fiber::msg_as<overflow_msg_t>(m))
        return fiber::msg_ref_t(new overflow_msg_t(o->id(), o->reading_allowed != 0));
    return nullptr;
}

}  // namespace tcp_tunnel

namespace {

// One packet's worth of a local connection's bytes.
constexpr uint32_t read_chunk = 20000;
// Bytes of the peer a local connection may leave unread before the
// tunnelled connection is closed: a local program that never reads must
// not make the service hold the peer's data without bound.
constexpr uint32_t max_unwritten = 16u << 20;
constexpr uint32_t connect_timeout_ms = 15000;

using socket_ref_t = base::ref_ptr_t<vexnet::tcp_socket_t>;

const void* sender_of(vexnet::tcp_socket_t& socket) {
    return static_cast<vexnet::byte_stream_t*>(&socket);
}

template <typename M>
bool from_socket(const fiber::msg_ref_t& m, vexnet::tcp_socket_t& socket) {
    auto* message = fiber::msg_as<M>(m);
    return message && message->is_from(sender_of(socket));
}

void send_close(tcp_tunnel_channel_t& channel, uint64_t id) {
    channel.link().send(tcp_tun_close_pkt_t(id), tcp_tunnel_link_t::channel_connections);
}

void accept_main(tcp_tunnel_channel_t* channel, socket_ref_t socket, uint64_t id,
                 tcp_tunnel_target_t target) {
    socket->attach();
    channel->logger().info("tunnelled connection %016llx accepted", (unsigned long long)id);
    channel->link().send(tcp_tun_connect_pkt_t(target, id), tcp_tunnel_link_t::channel_connections);
    tcp_tunnel_pump(*channel, *socket, id);
}

// The connect's waits set the peer's early data aside and post it back
// behind what arrived meanwhile: the mailbox is put back in the peer's
// order (data by sequence, everything else after it) before pumping.
void restore_data_order() {
    fiber::fiber_t* self = fiber::current();
    std::vector<fiber::msg_ref_t> data;
    std::vector<fiber::msg_ref_t> others;
    while (fiber::msg_ref_t m = fiber::poll(self, false)) {
        if (m->is<fiber::quit_msg_t>()) {
            others.insert(others.begin(), m);
            continue;
        }
        (fiber::msg_as<tcp_tunnel::data_msg_t>(m) ? data : others).push_back(m);
    }
    std::stable_sort(data.begin(), data.end(), [](const auto& a, const auto& b) {
        return static_cast<tcp_tunnel::data_msg_t*>(a.get())->sequence <
               static_cast<tcp_tunnel::data_msg_t*>(b.get())->sequence;
    });
    for (auto* list : {&data, &others})
        for (const fiber::msg_ref_t& m : *list)
            fiber::post(self, m);
}

void connect_main(tcp_tunnel_channel_t* channel, base::string_t host, uint16_t port, uint64_t id) {
    channel->logger().info("tunnelled connection %016llx to %s:%u", (unsigned long long)id,
                           host.c_str(), port);
    socket_ref_t socket(new vexnet::tcp_socket_t);
    socket->set_no_delay(true);
    const base::string_t target = host.empty() ? base::string_t("127.0.0.1") : host;
    const result_t r =
        socket->connect_host(target, port, vexnet::deadline_t::after(connect_timeout_ms));
    if (r == result_quit)
        return;
    if (!r.succeeded()) {
        send_close(*channel, id);
        return;
    }
    restore_data_order();
    tcp_tunnel_pump(*channel, *socket, id);
}

bool listen_on(vexnet::tcp_socket_t& listener, const tcp_tunnel_target_t& target, uint16_t port,
               result_t& result) {
    vexnet::ip_address_t literal;
    const bool is_literal = vexnet::ip_address_t::try_parse(target.host, literal);
    const auto v4 = vexnet::ip_address_t::from_ipv4(vexnet::ipv4_t::loopback);
    const auto v6 = vexnet::ip_address_t::from_ipv6(vexnet::ipv6_t::loopback);
    if (is_literal && literal.is_set()) {
        result = listener.listen(literal.is_ipv6() ? v6 : v4, port);
        return result.succeeded();
    }
    result = listener.listen(v4, port);
    if (result.succeeded())
        return true;
    listener.close();
    result = listener.listen(v6, port);
    return result.succeeded();
}

void server_main(tcp_tunnel_channel_t* channel, tcp_tunnel_set_t set) {
    const base::logger_t& log = channel->logger();
    log.info("tunnel server role starts");
    set.dump();
    tcp_tunnel_conn_table_t table;
    struct listener_t {
        socket_ref_t socket;
        uint16_t port;
    };
    std::vector<listener_t> listeners;
    for (uint16_t port : set.listen_ports()) {
        // A root service must not open privileged ports a peer names.
        if (channel->incoming() && port < tcp_tunnel_channel_t::lowest_peer_listen_port) {
            log.error("the peer asked for listen port %u: below %u, refused", port,
                      tcp_tunnel_channel_t::lowest_peer_listen_port);
            continue;
        }
        socket_ref_t listener(new vexnet::tcp_socket_t);
        listener->set_reuse_address(true);
        result_t r;
        if (!listen_on(*listener, set.target_for_port(port), port, r)) {
            log.error("tunnel port %u cannot listen: %s", port, r.to_name().c_str());
            continue;
        }
        listeners.push_back({listener, port});
    }
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (table.on_ended(*m))
            continue;
        if (fiber::msg_as<tcp_tunnel::base_msg_t>(m)) {
            (void)table.route(*m);
            continue;
        }
        auto* ready = fiber::msg_as<vexnet::accept_msg_t>(m);
        if (!ready)
            continue;
        for (listener_t& l : listeners) {
            if (!ready->is_from(sender_of(*l.socket)))
                continue;
            socket_ref_t accepted(new vexnet::tcp_socket_t);
            accepted->set_no_delay(true);
            const result_t r = accepted->accept(*l.socket);
            if (!r.succeeded()) {
                if (vexnet::tcp_socket_t::out_of_descriptors(r))
                    l.socket->resume_accepting();
                if (r.code() != EAGAIN)
                    log.error("tunnel port %u: accept failed: %s", l.port, r.to_name().c_str());
                break;
            }
            if (table.full()) {
                log.warning("tunnel port %u: %u connections live, one more refused", l.port,
                            table.size());
                break;  // released: closed
            }
            const uint64_t id = channel->next_connection_id();
            const tcp_tunnel_target_t target = set.target_for_port(l.port);
            accepted->detach();
            fiber::fiber_ref_t child = fiber::spawn_child(
                *fiber::current_scheduler(),
                [channel, accepted, id, target] { accept_main(channel, accepted, id, target); },
                "tcp_tun_accept");
            (void)table.insert(id, child);
            break;
        }
    }
    table.join_all();
    log.info("tunnel server role ends");
}

void client_main(tcp_tunnel_channel_t* channel, tcp_tunnel_set_t set) {
    const base::logger_t& log = channel->logger();
    log.info("tunnel client role starts");
    tcp_tunnel_conn_table_t table;
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (table.on_ended(*m))
            continue;
        auto* request = fiber::msg_as<tcp_tunnel::connect_msg_t>(m);
        if (!request) {
            if (fiber::msg_as<tcp_tunnel::base_msg_t>(m))
                (void)table.route(*m);
            continue;
        }
        const uint64_t id = request->id();
        if (!set.allows_connect(request->host, request->port)) {
            log.error("tunnel connect to %s:%u refused: no rule allows it", request->host.c_str(),
                      request->port);
            send_close(*channel, id);
            continue;
        }
        if (id == 0 || table.contains(id)) {
            // The running connection keeps its id; the repeat is dropped.
            log.error("tunnel connect request for connection %016llx dropped: id in use",
                      (unsigned long long)id);
            continue;
        }
        if (table.full()) {
            log.warning("%u tunnelled connections live: one more refused", table.size());
            send_close(*channel, id);
            continue;
        }
        const uint32_t peer_prefix = uint32_t(id >> 32);
        if (channel->id_prefix() == peer_prefix) {
            log.warning("the peer's connection ids meet this side's: a new prefix is drawn");
            channel->renew_prefix(peer_prefix);
        }
        const base::string_t host = request->host;
        const uint16_t port = request->port;
        fiber::fiber_ref_t child = fiber::spawn_child(
            *fiber::current_scheduler(),
            [channel, host, port, id] { connect_main(channel, host, port, id); },
            "tcp_tun_connect");
        (void)table.insert(id, child);
    }
    table.join_all();
    log.info("tunnel client role ends");
}

}  // namespace

tcp_tunnel_conn_table_t::~tcp_tunnel_conn_table_t() = default;

bool tcp_tunnel_conn_table_t::route(const fiber::msg_t& message) {
    auto* m = fiber::msg_as<tcp_tunnel::base_msg_t>(const_cast<fiber::msg_t*>(&message));
    if (!m)
        return false;
    if (m->id() != 0) {
        auto it = entries_.find(m->id());
        if (it == entries_.end())
            return false;
        fiber::post(it->second.get(), tcp_tunnel::clone_msg(message));
        return true;
    }
    for (auto& [id, fiber] : entries_)
        fiber::post(fiber.get(), tcp_tunnel::clone_msg(message));
    return false;
}

bool tcp_tunnel_conn_table_t::insert(uint64_t id, const fiber::fiber_ref_t& fiber) {
    if (!fiber || contains(id) || full())
        return false;
    entries_.emplace(id, fiber);
    fiber::monitor(fiber.get());
    return true;
}

bool tcp_tunnel_conn_table_t::on_ended(const fiber::msg_t& message) {
    auto* info = fiber::msg_as<fiber::quit_info_msg_t>(const_cast<fiber::msg_t*>(&message));
    if (!info)
        return false;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.get() == info->value) {
            entries_.erase(it);
            break;
        }
    }
    return true;
}

void tcp_tunnel_conn_table_t::join_all() {
    while (!entries_.empty()) {
        fiber::fiber_ref_t f = entries_.begin()->second;
        entries_.erase(entries_.begin());
        fiber::unmonitor(f.get(), true);
        fiber::join(f.get());
    }
}

fiber::fiber_ref_t start_server(tcp_tunnel_channel_t& channel, const tcp_tunnel_set_t& set) {
    tcp_tunnel_channel_t* ch = &channel;
    return fiber::spawn_child(
        *fiber::current_scheduler(), [ch, set] { server_main(ch, set); }, "tcp_tun_server");
}

fiber::fiber_ref_t start_client(tcp_tunnel_channel_t& channel, const tcp_tunnel_set_t& set) {
    tcp_tunnel_channel_t* ch = &channel;
    return fiber::spawn_child(
        *fiber::current_scheduler(), [ch, set] { client_main(ch, set); }, "tcp_tun_client");
}

void tcp_tunnel_pump(tcp_tunnel_channel_t& channel, vexnet::tcp_socket_t& socket, uint64_t id) {
    const base::logger_t& log = channel.logger();
    base::prot::byte_buffer_t from_local;
    base::prot::byte_buffer_t to_local;
    bool reading = channel.reading_allowed();
    bool have_expected = false;
    uint32_t expected = 0;
    uint32_t next_seq = 0;
    // The peer closed while bytes for the local side were still unwritten:
    // they are written first, then the socket closes.
    bool peer_closed = false;
    socket.notify_readable();

    // False: the connection ended (the peer is told) .
    auto flush = [&]() -> bool {
        if (to_local.readable() != 0) {
            uint32_t written = 0;
            const result_t r = socket.send_buffer(to_local, written);
            if (!r.succeeded()) {
                log.error("tunnelled connection %016llx: write failed: %s", (unsigned long long)id,
                          r.to_name().c_str());
                return false;
            }
        }
        if (to_local.readable() != 0)
            socket.notify_writable();
        return true;
    };
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || m->is<fiber::quit_msg_t>()) {
            socket.close();
            return;
        }
        if (from_socket<vexnet::readable_msg_t>(m, socket)) {
            if (!reading || peer_closed)
                continue;
            uint32_t n = 0;
            const result_t r = socket.recv_into(from_local, read_chunk, n);
            if (!r.succeeded()) {
                if (r != result_closed && r != vexnet_closed)
                    log.error("tunnelled connection %016llx: read failed: %s",
                              (unsigned long long)id, r.to_name().c_str());
                break;
            }
            if (from_local.readable() != 0) {
                base::shared_buffer_t bytes = base::shared_buffer_t::from_bytes(
                    from_local.read_pointer(), from_local.readable());
                from_local.consume(from_local.readable());
                channel.link().send(tcp_tun_data_pkt_t(id, bytes, next_seq++),
                                    tcp_tunnel_link_t::channel_connections);
            }
            // The queue's own level, not only its notice: the notice goes
            // round through the session fiber, and a local writer that
            // never pauses keeps this fiber reading (and the queue
            // growing) until it arrives. The next notice that allows
            // reading resumes it.
            if (!channel.reading_allowed()) {
                reading = false;
                continue;
            }
            socket.notify_readable();
            continue;
        }
        if (from_socket<vexnet::writable_msg_t>(m, socket)) {
            if (!flush())
                break;
            if (peer_closed && to_local.readable() == 0) {
                socket.close();
                return;
            }
            continue;
        }
        if (auto* data = fiber::msg_as<tcp_tunnel::data_msg_t>(m)) {
            if (peer_closed)
                continue;
            if (have_expected && data->sequence != expected) {
                log.error("tunnelled connection %016llx: data %u where %u was due",
                          (unsigned long long)id, data->sequence, expected);
                break;
            }
            have_expected = true;
            expected = data->sequence + 1;
            if (uint64_t(to_local.readable()) + data->data.size() > max_unwritten) {
                log.error("tunnelled connection %016llx: the local side reads nothing; closed",
                          (unsigned long long)id);
                break;
            }
            to_local.append(data->data.data(), data->data.size());
            if (!flush())
                break;
            continue;
        }
        if (fiber::msg_as<tcp_tunnel::close_msg_t>(m)) {
            // The fiber object (and what its start captured) may outlive
            // the connection: the socket closes now.
            if (to_local.readable() == 0) {
                socket.close();
                return;
            }
            peer_closed = true;
            continue;
        }
        if (from_socket<vexnet::close_msg_t>(m, socket) ||
            from_socket<vexnet::error_msg_t>(m, socket)) {
            if (peer_closed) {
                socket.close();
                return;
            }
            break;
        }
        if (auto* overflow = fiber::msg_as<tcp_tunnel::overflow_msg_t>(m)) {
            const bool was = reading;
            reading = overflow->reading_allowed != 0;
            if (reading && !was)
                socket.notify_readable();
            continue;
        }
    }
    socket.close();
    send_close(channel, id);
}

}  // namespace tunnel
