#include "vexnet/any_socket.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/text/encoding.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "vexnet/conn_mgr_types.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/direct_setup.h"
#include "vexnet/ip_address.h"
#include "vexnet/peer_conn.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_port_msgs.h"
#include "vexnet/relay_tunnel.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {

reroute_msg_t::~reroute_msg_t() = default;

error_offline_msg_t::error_offline_msg_t(packet_stream_t* stream, result_t result, uint32_t peer_id)
    : msg_impl_t(stream, result), client_id(peer_id) {}
error_offline_msg_t::~error_offline_msg_t() = default;
void* error_offline_msg_t::field(uint32_t index) {
    return index == 2 ? static_cast<void*>(&client_id) : msg_impl_t::field(index);  // field 2
}

offline_msg_t::offline_msg_t(packet_stream_t* stream, result_t outcome, uint32_t peer_id)
    : msg_impl_t(stream), result(outcome), client_id(peer_id) {}
offline_msg_t::~offline_msg_t() = default;
void* offline_msg_t::field(uint32_t index) {
    // Field numbers as offline_msg_t's comment lists them.
    if (index == 1)
        return &result;
    if (index == 2)
        return &client_id;
    return msg_impl_t::field(index);
}

namespace vsock {
request_send_msg_t::~request_send_msg_t() = default;
}  // namespace vsock

namespace {

// 0x0f notice flags.
constexpr uint16_t notice_moved = 1;
constexpr uint16_t notice_accepted = 6;
constexpr uint16_t notice_refused = 4;

}  // namespace

any_socket_t::any_socket_t(connection_mgr_t* manager, uint32_t mode)
    : packet_stream_t(mode, 0), log_("any_socket"), manager_(manager) {}

any_socket_t::~any_socket_t() = default;

void any_socket_t::spawn(const char* name, base::callback_t<> body) {
    fiber_ = fiber::spawn(*fiber::current_scheduler(), body, base::string_t(name));
}

void any_socket_t::listen() {
    state_ = state_listening;
    base::ref_ptr_t<any_socket_t> self(this);
    spawn("", [self] { self->listen_loop(); });
}

bool any_socket_t::accept(any_socket_t& listening) {
    if (listening.accept_queue_.empty()) {
        log_.error("accept without a waiting request");
        return false;
    }
    accept_entry_t entry = listening.accept_queue_.front();
    listening.accept_queue_.pop_front();
    state_ = state_accepting;
    base::ref_ptr_t<any_socket_t> self(this);
    spawn("any_socket_accept", [self, entry] { self->accept_loop(entry); });
    return true;
}

void any_socket_t::connect(const address_t& address, conn_attr_t attr,
                           const base::shared_buffer_t& payload) {
    state_ = state_connecting;
    connect_record_t record{address, attr, payload};
    base::ref_ptr_t<any_socket_t> self(this);
    spawn("any_socket_connect", [self, record] { self->connect_loop(record); });
}

void any_socket_t::wait() {
    if (base::ref_ptr_t<fiber::fiber_t> f = fiber_.load())
        fiber::join(f.get());
    fiber_.reset();
    state_ = state_ended;
}

void any_socket_t::close() { wait(); }

void any_socket_t::set_keepalive(bool on) {
    keepalive_ = on;
    log_.info("keep-alive %s", on ? "enabled" : "disabled");
}

void any_socket_t::set_length_mode(uint32_t mode) {
    if (mode == 3 || mode > framing_varint) {  // not a framing_mode_t
        log_.warning("prefix mode %u ignored", mode);
        return;
    }
    set_mode(mode);
}

uint32_t any_socket_t::link_kind() const {
    if (!link_)
        return 0;
    return link_ == setup_link_.load().get() ? 1 : 2;
}

bool any_socket_t::link_is_private() const { return link_ && link_->is_private_peer(); }

base::string_t any_socket_t::link_description() const {
    return link_ ? link_->description() : base::string_t();
}

// ---- relay packets on the set-up link ----

uint32_t any_socket_t::send_setup_packet(const prot::packet_ref_t& packet,
                                         const base::shared_buffer_t& bytes) {
    base::ref_ptr_t<client_conn_t> setup = setup_link_.load();
    if (!setup)
        return 0;
    uint32_t* counter = nullptr;
    if (auto* notice = dynamic_cast<relay_pkt_0f_t*>(packet.get())) {
        notice->stream_id = local_port_;
        if (notice->report_flags == notice_moved)
            counter = &traffic_.moved_notices;
    } else if (auto* alive = dynamic_cast<relay_pkt_29_t*>(packet.get())) {
        alive->stream_id = local_port_;
        counter = &traffic_.keepalives;
    } else if (auto* close = dynamic_cast<relay_pkt_0d_t*>(packet.get())) {
        close->stream_id = local_port_;
        counter = &traffic_.closes[0];
    }
    if (!setup->send_packet(packet, bytes))
        return 0;
    if (counter)
        ++*counter;
    return 1;
}

void any_socket_t::send_notice(bool flag, uint32_t value) {
    if (!setup_link_.load())
        return;
    // Notices are advice to the relay: without a set-up link nobody waits.
    (void)send_setup_packet(
        prot::packet_ref_t(new relay_pkt_0f_t(flag ? notice_accepted : notice_refused, value)));
}

void any_socket_t::send_keepalive() {
    if (!keepalive_ || !setup_link_.load())
        return;
    // A keep-alive missed with a gone link needs no repeat.
    (void)send_setup_packet(prot::packet_ref_t(new relay_pkt_29_t(local_port_)));
}

// ---- data path ----

bool any_socket_t::request_send_notification() {
    if (base::ref_ptr_t<fiber::fiber_t> f = fiber_.load()) {
        fiber::post(f.get(), fiber::msg_ref_t(new vsock::request_send_msg_t()));
        return true;
    }
    return false;
}

void any_socket_t::set_send_buffer(uint32_t bytes) {
    // The link is shared by every socket to the peer, and a fixed
    // SO_SNDBUF also ends the kernel's own sizing: a queue's small first
    // class (8 KiB) would throttle them all. The link may only grow.
    send_buffer_ = bytes;
    if (!link_ || bytes <= max_send_buffer_)
        return;
    max_send_buffer_ = bytes;
    if (bytes > link_grow_threshold_bytes)
        if (tcp_socket_t* socket = link_->tcp_socket())
            socket->set_send_buffer(bytes);
}

uint32_t any_socket_t::write(const void* bytes, uint32_t length) {
    base::shared_buffer_t record(length + 1);
    uint8_t* out = record.data();
    out[0] = control_data;
    if (length)
        std::memcpy(out + 1, bytes, length);
    if (!link_ || switching_)
        pending_.push_back(record);
    else
        send_record(record);
    return length;
}

uint32_t any_socket_t::read(void* buffer, uint32_t length) {
    const uint32_t n = std::min(length, rx_buffer_.readable());
    if (n) {
        std::memcpy(buffer, rx_buffer_.read_pointer(), n);
        rx_buffer_.consume(n);
    }
    return n;
}

void any_socket_t::send_record_on(client_conn_t* link, const base::shared_buffer_t& record) {
    if (!link) {
        log_.error("record of %u bytes without a link dropped", unsigned(record.size()));
        return;
    }
    link->send_blob(local_port_, remote_port_, record);
    if (record.data()[0] == control_data)
        ++traffic_.data_sent[link == setup_link_.load().get() ? 0 : 1];
}

void any_socket_t::send_control(uint8_t control) {
    base::shared_buffer_t record(1u);
    record.data()[0] = control;
    send_record(record);
}

void any_socket_t::flush_pending() {
    if (pending_.empty())
        return;
    log_.debug("%u queued records go out", unsigned(pending_.size()));
    while (!pending_.empty()) {
        base::shared_buffer_t record = std::move(pending_.front());
        pending_.pop_front();
        send_record(record);
    }
}

void any_socket_t::receive_record(const base::shared_buffer_t& record) {
    if (record.size() == 0) {
        log_.error("empty record dropped");
        return;
    }
    const uint8_t* bytes = record.data();
    switch (bytes[0]) {
    case control_data: receive_bytes(bytes + 1, uint32_t(record.size() - 1)); return;
    case control_switch:
        log_.info("the peer moved to another link");
        port_end_.peer_switched = true;
        send_control(control_confirm);
        return;
    case control_confirm:
        log_.info("the peer confirmed the move");
        switching_ = false;
        flush_pending();
        if (notify_reroute_)
            post_to_owner(fiber::msg_ref_t(new reroute_msg_t(this)));
        return;
    default: log_.error("record with control byte %u dropped", unsigned(bytes[0]));
    }
}

// ---- links ----

void any_socket_t::switch_link(client_conn_t* link) {
    if (switching_) {
        link_ = link;
        log_.info("link replaced while moving");
        return;
    }
    switching_ = true;
    send_control(control_switch);
    switched_from_ = link_;
    link_ = link;
    log_.info("moving to another link");
}

void any_socket_t::set_link(client_conn_t* link) {
    link_ = link;
    if (notify_reroute_)
        post_to_owner(fiber::msg_ref_t(new reroute_msg_t(this)));
}

void any_socket_t::confirm_switch() {
    send_control(control_confirm);
    log_.info("move confirmed");
}

void any_socket_t::attach_links(client_conn_t* setup_link, client_conn_t* direct_link,
                                bool use_setup) {
    setup_link_.assign(setup_link);
    direct_link_.assign(direct_link);
    link_ = use_setup ? setup_link : direct_link;
}

void any_socket_t::start_with_links(client_conn_t* setup_link, client_conn_t* direct_link,
                                    bool use_setup, bool connecting) {
    state_ = connecting ? state_connecting : state_accepting;
    base::ref_ptr_t<any_socket_t> self(this);
    base::ref_ptr_t<client_conn_t> setup(setup_link);
    base::ref_ptr_t<client_conn_t> direct(direct_link);
    spawn(connecting ? "any_socket_connect" : "any_socket_accept",
          [self, setup, direct, use_setup, connecting] {
              self->attach_links(setup.get(), direct.get(), use_setup);
              for (client_conn_t* c : {setup.get(), direct.get()})
                  if (c)
                      c->subscribe(fiber::current());
              self->on_connected();
              self->run(connecting);
              self->state_ = state_ended;
          });
}

void any_socket_t::on_connected() {
    const int32_t old = state_;
    state_ = state_connected;
    if (old == state_connecting || (old == state_accepting && notify_accepted_))
        post_to_owner(fiber::msg_ref_t(new connect_msg_t(this)));
    flush_pending();
    if (notify_reroute_)
        post_to_owner(fiber::msg_ref_t(new reroute_msg_t(this)));
}

void any_socket_t::post_error(result_t result) {
    post_to_owner(fiber::msg_ref_t(new error_msg_t(this, result)));
}

void any_socket_t::send_close_packets() {
    // Each side names the port of its receiver: the peer's on the direct
    // link, the own one towards the relay.
    if (base::ref_ptr_t<client_conn_t> direct = direct_link_.load())
        if (direct->send_packet(prot::packet_ref_t(new relay_pkt_0d_t(remote_port_))))
            ++traffic_.closes[1];
    // Best effort: a gone set-up link ends the port at the relay too.
    (void)send_setup_packet(prot::packet_ref_t(new relay_pkt_0d_t(local_port_)));
}

void any_socket_t::run(bool connecting) {
    fiber::timer_t keepalive_timer;
    if (connecting && keepalive_) {
        send_keepalive();
        keepalive_timer.start(keepalive_period_ms_);
        log_.info("keep-alive every %u ms", keepalive_period_ms_);
    }
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            if (switching_ && !pending_.empty()) {
                // The peer's {2} cannot reach a closed socket. Behind the {1}
                // on the old link these records still arrive in write order,
                // and the peer waits for the close on that link too.
                log_.info("%u records that waited for the move go out on the old link",
                          unsigned(pending_.size()));
                while (!pending_.empty()) {
                    send_record_on(switched_from_, pending_.front());
                    pending_.pop_front();
                }
            }
            send_close_packets();
            break;
        }
        base::ref_ptr_t<client_conn_t> setup = setup_link_.load();
        base::ref_ptr_t<client_conn_t> direct = direct_link_.load();
        const fiber::msg_t* msg = m.get();
        if (msg->is<fiber::timer_t::expired_msg_t>() &&
            fiber::msg_field0<fiber::timer_t*>(*m) == &keepalive_timer) {
            if (setup && keepalive_) {
                send_keepalive();
                keepalive_timer.start(keepalive_period_ms_);
            }
            continue;
        }
        if (msg->is<vsock::request_send_msg_t>()) {
            // With room on the link the owner goes on at once: one round
            // through the link's fiber per frame would bound the rate.
            if (link_ && !switching_ && link_->backlog() < send_window_bytes)
                post_to_owner(fiber::msg_ref_t(new send_ntf_msg_t(this)));
            else if (link_)
                link_->request_send();
            else
                log_.error("send notification asked without a link");
            continue;
        }
        if (msg->is<conn::base_msg_t>()) {
            client_conn_t* source = static_cast<const conn::base_msg_t*>(msg)->connection();
            const bool from_setup = setup && source == setup.get();
            const bool from_direct = direct && source == direct.get();
            if (msg->is<conn::recv_msg_t>()) {
                if (from_setup || from_direct) {
                    const base::shared_buffer_t& record =
                        static_cast<const conn::recv_msg_t*>(msg)->bytes;
                    if (record.size() && record.data()[0] == control_data)
                        ++traffic_.data_received[from_setup ? 0 : 1];
                    receive_record(record);
                } else
                    log_.warning("bytes from a connection that is no link of this socket");
                continue;
            }
            if (msg->is<conn::send_ntf_msg_t>()) {
                if (source == link_)
                    post_to_owner(fiber::msg_ref_t(new send_ntf_msg_t(this)));
                continue;
            }
            if (msg->is<conn::connect_msg_t>()) {
                if (from_direct && link_ != direct.get()) {
                    log_.info("the direct link is up");
                    switch_link(direct.get());
                    // Advice only, as in send_notice.
                    if (setup)
                        (void)send_setup_packet(
                            prot::packet_ref_t(new relay_pkt_0f_t(notice_moved, 0)));
                }
                continue;
            }
            if (msg->is<conn::close_msg_t>()) {
                const result_t r = static_cast<const conn::close_msg_t*>(msg)->reason;
                if ((from_direct || from_setup) && source == link_) {
                    log_.info("the link closed: %s", r.to_name().c_str());
                    report_closed(r);
                    break;
                }
                if (from_direct)
                    log_.info("the direct link closed: %s; the data stays", r.to_name().c_str());
                if ((from_direct || from_setup) && port_end_link_lost(from_setup))
                    break;
                continue;
            }
            if (msg->is<conn::disconnect_msg_t>()) {
                const result_t r = static_cast<const conn::disconnect_msg_t*>(msg)->reason;
                if (from_setup && source == link_) {
                    log_.info("the relay link dropped: %s", r.to_name().c_str());
                    report_closed(r);
                    break;
                }
                if (from_setup && port_end_link_lost(true))
                    break;
                continue;
            }
            if (msg->is<peer_side::vconn_close_msg_t>()) {
                // Only this socket's own direct link may end it.
                if (from_direct) {
                    if (port_end_noticed(false, result_closed))
                        break;
                    continue;
                }
                log_.warning("port end from a connection that is no link of this socket");
                continue;
            }
        }
        if (msg->is<relay_side::vconn_close_msg_t>()) {
            auto* c = static_cast<const relay_side::vconn_close_msg_t*>(msg);
            const void* relay_source =
                setup ? static_cast<void*>(dynamic_cast<relay_link_t*>(setup.get())) : nullptr;
            if (setup &&
                (c->value == static_cast<void*>(setup.get()) || c->value == relay_source)) {
                if (port_end_noticed(true, c->result))
                    break;
                continue;
            }
            log_.warning("port end from a relay that is no link of this socket");
            continue;
        }
        base::string_t name;
        m->name(name);
        log_.warning("message %s not handled", name.c_str());
    }
    keepalive_timer.stop();
    finish_loop();
}

bool any_socket_t::port_ended() const {
    const bool relay_open = setup_link_.load() && !port_end_.relay_ended;
    const bool direct_open = direct_link_.load() && !port_end_.direct_ended &&
                             (port_end_.peer_switched || !setup_link_.load());
    return !relay_open && !direct_open;
}

bool any_socket_t::port_end_noticed(bool on_relay, result_t result) {
    port_end_.noticed = true;
    port_end_.result = result;
    (on_relay ? port_end_.relay_ended : port_end_.direct_ended) = true;
    if (!port_ended()) {
        log_.info("the peer closed the port on the %s link: %s; records on the other may follow",
                  on_relay ? "relay" : "direct", result.to_name().c_str());
        return false;
    }
    log_.info("the peer closed the port: %s", result.to_name().c_str());
    report_closed(result);
    return true;
}

bool any_socket_t::port_end_link_lost(bool relay) {
    (relay ? port_end_.relay_ended : port_end_.direct_ended) = true;
    if (!port_end_.noticed || !port_ended())
        return false;
    log_.info("the peer closed the port: %s", port_end_.result.to_name().c_str());
    report_closed(port_end_.result);
    return true;
}

void any_socket_t::give_back(base::locked_ref_ptr_t<client_conn_t>& holder) {
    base::ref_ptr_t<client_conn_t> c = holder.load();
    holder.reset();
    if (!c)
        return;
    c->unsubscribe(fiber::current(), true);
    if (manager_)
        manager_->release_connection(c);
}

void any_socket_t::finish_loop() {
    base::ref_ptr_t<client_conn_t> direct = direct_link_.load();
    base::ref_ptr_t<client_conn_t> setup = setup_link_.load();
    link_ = nullptr;
    give_back(direct_link_);
    give_back(setup_link_);
}

// ---- set-up ----

void any_socket_t::listen_loop() {
    acceptor_registration_t registration(manager_);
    if (!registration.registered()) {
        log_.error("another socket listens already");
        post_error(result_invalid_state);
        return;
    }
    log_.info("listening for virtual sockets");
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            break;
        accept_entry_t entry;
        if (m->is<relay_side::vconn_accept_msg_t>()) {
            auto* a = static_cast<relay_side::vconn_accept_msg_t*>(m.get());
            auto* link = static_cast<relay_link_t*>(a->value);
            if (accept_queue_.size() >= max_accept_queue) {
                log_.warning("tunnel request of %u refused: the accept queue is full",
                             a->client_id());
                link->refuse_offer(a->token(), vexnet_conn_limit);
                continue;
            }
            log_.info("tunnel request from client %u", a->client_id());
            entry.kind = accept_entry_t::kind_relay;
            entry.connection = link;
            entry.request = a->request;
        } else if (m->is<peer_side::vconn_accept_msg_t>()) {
            auto* a = static_cast<peer_side::vconn_accept_msg_t*>(m.get());
            auto* conn = static_cast<peer_conn_t*>(a->connection());
            if (accept_queue_.size() >= max_accept_queue) {
                log_.warning("open request %u refused: the accept queue is full", a->request_id);
                conn->reject_port(a->request_id, vexnet_conn_limit);
                continue;
            }
            log_.info("open request %u over a peer connection", a->request_id);
            entry.kind = accept_entry_t::kind_peer_conn;
            entry.connection = conn;
            entry.request = a->request_id;
        } else {
            continue;
        }
        accept_queue_.push_back(entry);
        post_to_owner(fiber::msg_ref_t(new accept_msg_t(this)));
    }
    log_.info("listening ends");
}

void any_socket_t::run_setup(bool connecting, const std::function<bool()>& road) {
    manager_->start_listening();
    // The port belongs to this fiber, whatever the road gives.
    port_registration_t port(manager_);
    if (!port.port()) {
        post_error(result_limit_exceeded);
        return;
    }
    local_port_ = port.port();
    token_ = 0;
    if (!road())
        return;
    run(connecting);
    state_ = state_ended;
    log_.info("socket ends");
}

void any_socket_t::connect_loop(const connect_record_t& record) {
    log_.info("connecting to %s", record.address.to_string().c_str());
    run_setup(true, [&] {
        switch (record.address.kind()) {
        case address_alias:
        case address_client_id:
            return connect_via_relay(record.address, record.attr, record.payload, false, 0);
        case address_ip:
        case address_host: return connect_endpoint(record.address);
        default:
            log_.error("cannot connect to the invalid address %s",
                       record.address.to_string().c_str());
            post_error(result_invalid_address);
            return false;
        }
    });
}

void any_socket_t::accept_loop(const accept_entry_t& entry) {
    log_.info("accepting");
    run_setup(false, [&] {
        if (entry.kind == accept_entry_t::kind_relay) {
            const uint32_t requester = uint32_t(entry.request >> 32);
            return connect_via_relay(address_t::from_client_id(requester), conn_attr_t(), {}, true,
                                     uint32_t(entry.request));
        }
        if (entry.kind == accept_entry_t::kind_peer_conn)
            return accept_on_conn(entry);
        log_.error("accept entry of unknown kind %d", entry.kind);
        post_error(result_invalid_state);
        return false;
    });
}

void any_socket_t::use_peer_conn(const client_conn_ref_t& connection, uint16_t peer_port) {
    remote_port_ = peer_port;
    log_.info("ports %u -> %u", unsigned(local_port_), unsigned(remote_port_));
    connection->subscribe(fiber::current());
    setup_link_.reset();
    direct_link_.assign(connection.get());
    link_ = connection.get();
    peer_.fingerprint = static_cast<peer_conn_t*>(connection.get())->fingerprint();
    on_connected();
}

bool any_socket_t::connect_endpoint(const address_t& address) {
    log_.info("endpoint road to %s", address.to_string().c_str());
    client_conn_ref_t c = manager_->get_direct_conn(address);
    auto* peer = dynamic_cast<peer_conn_t*>(c.get());
    if (!peer) {
        log_.error("no direct connection to %s", address.to_string().c_str());
        post_error(result_invalid_state);
        manager_->release_connection(c);
        return false;
    }
    uint16_t peer_port = 0;
    const result_t r = peer->open_port(local_port_, peer_port);
    if (!r.succeeded()) {
        log_.info("port not opened at %s: %s", address.to_string().c_str(), r.to_name().c_str());
        post_error(r);
        manager_->release_connection(c);
        return false;
    }
    peer_.address = address;
    use_peer_conn(c, peer_port);
    return true;
}

bool any_socket_t::accept_on_conn(const accept_entry_t& entry) {
    client_conn_ref_t c = manager_->acquire_connection(entry.connection.get());
    auto* peer = dynamic_cast<peer_conn_t*>(c.get());
    if (!peer) {
        // The connection left the registry meanwhile: its peer gave up.
        log_.error("the connection of open request %u is gone", uint32_t(entry.request));
        post_error(result_invalid_state);
        return false;
    }
    // A peer that came by IP is known by its address (the relay vouches
    // for nobody here).
    if (auto* direct = dynamic_cast<direct_client_conn_t*>(c.get()))
        peer_.address = direct->peer_address();
    log_.info("accepting open request %u", uint32_t(entry.request));
    uint16_t peer_port = 0;
    const result_t r = peer->accept_port(uint32_t(entry.request), local_port_, peer_port);
    if (!r.succeeded()) {
        log_.info("open request not accepted: %s", r.to_name().c_str());
        post_error(r);
        manager_->release_connection(c);
        return false;
    }
    use_peer_conn(c, peer_port);
    return true;
}

bool any_socket_t::connect_via_relay(const address_t& address, conn_attr_t requested,
                                     const base::shared_buffer_t& payload, bool accepting,
                                     uint32_t accept_token) {
    log_.info("%s %s", accepting ? "Accepting from" : "Connecting to", address.to_string().c_str());
    peer_info_t peer;
    relay_conn_ref_t relay = manager_->get_relay_conn();
    if (!relay || relay->state() != client_conn_t::state_connected) {
        if (relay && relay->state() == client_conn_t::state_closed &&
            relay->close_reason() == vexnet_invalid_ver)
            post_error(vexnet_invalid_ver);
        log_.error("the relay connection is offline");
        post_error(result_relay_offline);
        return false;
    }
    result_t r = relay->lookup_peer(address, peer, payload, true);
    if (!r.succeeded()) {
        log_.info("look-up of %s failed: %s", address.to_string().c_str(), r.to_name().c_str());
        post_error(r);
        return false;
    }
    log_.info("peer %s", peer.to_string().c_str());
    if (!accepting && (peer.flags & peer_info_t::flag_same_machine)) {
        log_.info("the peer runs on this machine");
        return connect_endpoint(
            address_t::from_host(base::string_t("localhost"), manager_->local_listen_port()));
    }
    if (!accepting && !(peer.flags & peer_info_t::flag_online)) {
        if (peer.flags & peer_info_t::flag_wakeable) {
            log_.info("the peer is offline and can be woken");
            post_to_owner(fiber::msg_ref_t(
                new offline_msg_t(this, result_client_offline_wakeable, peer.client_id)));
        } else {
            log_.info("the peer is offline");
            post_to_owner(fiber::msg_ref_t(
                new error_offline_msg_t(this, result_client_offline, peer.client_id)));
        }
        return false;
    }
    log_.info("the peer uses relay %s, address %s", peer.relay_info.name.c_str(),
              peer.address.to_string().c_str());
    client_conn_ref_t managed =
        manager_->get_managed_conn(peer.fingerprint, peer.client_id, accepting ? 1 : 0);
    // The notes give a direct link its roles, which belong to the managed
    // connection's set-up: a socket the other way round that shares a set-up
    // already running must not turn them, or both ends would take one role.
    int32_t roles =
        accepting ? connection_mgr_t::peer_note_accepting : connection_mgr_t::peer_note_connecting;
    if (auto* m = dynamic_cast<managed_client_conn_t*>(managed.get()))
        if (direct_setup_ref_t running = m->connector())
            roles = running->flag();
    std::vector<ip_endpoint_t> candidates;
    candidates.reserve(5);
    client_conn_ref_t setup;
    relay_setup_t agreed;
    if (accepting) {
        setup = client_conn_ref_t(relay.get());
        if (!request_candidates(*setup, accept_token, candidates)) {
            log_.error("tunnel request %u is not known", accept_token);
            post_error(result_invalid_state);
            manager_->release_connection(managed);
            return false;
        }
        // The offer comes from a peer nobody authenticated yet.
        candidates = manager_->candidates_to_dial(peer, candidates);
        for (const ip_endpoint_t& c : candidates)
            if (c.kind == ip_endpoint_t::kind_public_port) {
                manager_->note_peer(address_t::from_ip(c.address, c.port), roles);
                break;
            }
        setup->subscribe(fiber::current());
        attr_.clear();
        r = accept_over_relay(*setup, accept_token, local_port_, payload, agreed);
        if (!r.succeeded()) {
            log_.info("tunnel request not accepted: %s", r.to_name().c_str());
            setup->unsubscribe(fiber::current(), true);
            post_error(r);
            manager_->release_connection(managed);
            return false;
        }
        log_.info("accepted as %s",
                  (agreed.attr.get() & conn_attr_t::direct) ? "direct" : "tunnel");
    } else {
        manager_->note_peer(peer.address, roles);
        setup = manager_->get_relay_tunnel(peer.relay_info.name);
        setup->subscribe(fiber::current());
        attr_.clear();
        if (keepalive_)
            requested.add(conn_attr_t::keepalive);
        if (requested.get() & conn_attr_t::direct) {
            address_t local;
            if (tcp_socket_t* socket = setup->tcp_socket())
                local = socket->local_address();
            candidates = manager_->gather_candidates(relay->public_address(), local);
            if (!manager_->listening_enabled())
                candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                                [](const ip_endpoint_t& c) {
                                                    return c.kind ==
                                                           ip_endpoint_t::kind_listen_port;
                                                }),
                                 candidates.end());
        }
        r = connect_over_relay(*setup, peer.client_id, local_port_, candidates, requested, payload,
                               agreed);
        if (!r.succeeded()) {
            log_.info("tunnel to %u not opened: %s", peer.client_id, r.to_name().c_str());
            setup->unsubscribe(fiber::current(), true);
            post_error(r);
            manager_->release_connection(managed);
            manager_->release_connection(setup);
            return false;
        }
        candidates = agreed.candidates;
    }
    remote_port_ = agreed.peer_port;
    attr_ = agreed.attr;
    token_ = agreed.token;
    opts_ = agreed.opts;
    const uint16_t attempt_port = direct_attempt_port(*setup);
    if (attempt_port == 0)
        log_.warning("no port for a direct attempt");
    log_.info("ports %u -> %u, token %llx", unsigned(local_port_), unsigned(remote_port_),
              (unsigned long long)token_);
    setup_link_.assign(setup.get());
    direct_link_.reset();
    link_ = setup.get();
    peer_ = peer;
    on_connected();
    const conn_attr_t deciding = accepting ? attr_ : requested;
    if (deciding.get() & conn_attr_t::direct) {
        log_.info("a direct link is attempted");
        managed->subscribe(fiber::current());
        static_cast<managed_client_conn_t*>(managed.get())->connect_to(attempt_port, candidates);
        direct_link_.assign(managed.get());
    } else {
        log_.info("the socket stays on the relay tunnel");
        manager_->release_connection(managed);
    }
    return true;
}

}  // namespace vexnet
