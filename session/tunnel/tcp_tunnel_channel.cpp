#include "session/tunnel/tcp_tunnel_channel.h"

#include "base/text/encoding.h"
#include "session/tunnel/tcp_tunnel_conn.h"
#include "session/tunnel/tcp_tunnel_packets.h"

namespace tunnel {

namespace {

const char* state_name(tcp_tunnel_state_t state) {
    static const char* const names[] = {"idle",    "rules_set", "enabled", "requested",
                                        "running", "waiting",   "serving", "disabled"};
    const uint32_t i = uint32_t(state);
    return i < 8 ? names[i] : "unknown";
}

// The flags never travel: an acknowledge matches when both maps do.
bool same_maps(const tcp_tunnel_set_t& a, const tcp_tunnel_set_t& b) {
    tcp_tunnel_set_t x(a.listen_map(), a.connect_map());
    tcp_tunnel_set_t y(b.listen_map(), b.connect_map());
    return x.equals(y);
}

}  // namespace

tcp_tunnel_link_t::~tcp_tunnel_link_t() = default;
tcp_tunnel_script_host_t::~tcp_tunnel_script_host_t() = default;

tcp_tunnel_channel_t::tcp_tunnel_channel_t(bool feature_switch, bool incoming,
                                           tcp_tunnel_link_t& link, tcp_tunnel_script_host_t* host)
    : state_(!feature_switch ? tcp_tunnel_state_t::disabled
             : incoming      ? tcp_tunnel_state_t::waiting
                             : tcp_tunnel_state_t::idle),
      incoming_(incoming),
      link_(link),
      script_host_(host) {}

tcp_tunnel_channel_t::~tcp_tunnel_channel_t() {
    if (server_ || client_)
        stop_roles();
}

void tcp_tunnel_channel_t::store(const tcp_tunnel_set_t& set, const tcp_tunnel_script_t& script) {
    set_ = tcp_tunnel_set_t(set.listen_map(), set.connect_map());
    set_.set_listen_enabled(set.listen_enabled());
    set_.set_connect_enabled(set.connect_enabled());
    script_ = script;
}

void tcp_tunnel_channel_t::send_request() {
    link_.send(tcp_tun_set_pkt_t(tcp_tun_set_pkt_t::kind_request, set_),
               tcp_tunnel_link_t::channel_sets);
}

void tcp_tunnel_channel_t::set_rules(const tcp_tunnel_set_t& set,
                                     const tcp_tunnel_script_t& script) {
    switch (state_) {
    case tcp_tunnel_state_t::idle:
    case tcp_tunnel_state_t::rules_set:
        store(set, script);
        state_ = tcp_tunnel_state_t::rules_set;
        break;
    case tcp_tunnel_state_t::enabled:
        store(set, script);
        send_request();
        state_ = tcp_tunnel_state_t::requested;
        break;
    case tcp_tunnel_state_t::requested:
        if (set.differs(set_)) {
            logger_.warning("tunnel set changed before the peer acknowledged the last one");
            store(set, script);
            send_request();
        }
        break;
    case tcp_tunnel_state_t::running:
        if (set.differs(set_)) {
            stop_roles();
            store(set, script);
            send_request();
            state_ = tcp_tunnel_state_t::requested;
        }
        break;
    case tcp_tunnel_state_t::waiting:
    case tcp_tunnel_state_t::serving:
        logger_.error("a tunnel set from a local process on the controlled side is ignored");
        break;
    case tcp_tunnel_state_t::disabled: break;
    }
}

void tcp_tunnel_channel_t::on_feature_state(uint32_t word) {
    const bool on = active(word);
    switch (state_) {
    case tcp_tunnel_state_t::idle:
    case tcp_tunnel_state_t::enabled:
        state_ = on ? tcp_tunnel_state_t::enabled : tcp_tunnel_state_t::idle;
        break;
    case tcp_tunnel_state_t::rules_set:
        if (on) {
            send_request();
            state_ = tcp_tunnel_state_t::requested;
        }
        break;
    case tcp_tunnel_state_t::requested:
        if (!on)
            state_ = tcp_tunnel_state_t::rules_set;
        break;
    case tcp_tunnel_state_t::running:
        if (!on) {
            state_ = tcp_tunnel_state_t::rules_set;
            stop_roles();
        }
        break;
    case tcp_tunnel_state_t::waiting:
    case tcp_tunnel_state_t::serving:
        logger_.warning("tunnel feature state 0x%x on the controlled side ignored", word);
        break;
    case tcp_tunnel_state_t::disabled: break;
    }
}

void tcp_tunnel_channel_t::set_allowed(bool allowed) {
    if (allowed == allowed_)
        return;
    allowed_ = allowed;
    if (!incoming_ || allowed || state_ != tcp_tunnel_state_t::serving)
        return;
    logger_.info("tunnels are no longer allowed: serving stops");
    stop_roles();
    state_ = tcp_tunnel_state_t::waiting;
}

bool tcp_tunnel_channel_t::on_packet(const prot::packet_ref_t& packet) {
    if (!packet)
        return false;
    switch (packet->type_code()) {
    case tcp_tun_data_pkt_t::type_code: {
        if (!roles_live())
            return true;
        const auto& data = static_cast<const tcp_tun_data_pkt_t&>(*packet);
        post_to_roles(fiber::msg_ref_t(
                          new tcp_tunnel::data_msg_t(data.connection_id, data.sequence, data.data)),
                      true, true);
        return true;
    }
    case tcp_tun_connect_pkt_t::type_code: {
        const auto& connect = static_cast<const tcp_tun_connect_pkt_t&>(*packet);
        if (roles_live() && client_)
            fiber::post(client_.get(), fiber::msg_ref_t(new tcp_tunnel::connect_msg_t(
                                           connect.connection_id, connect.host, connect.port)));
        else if (roles_live())
            // Without a client role nobody would ever answer: the peer's
            // connection would hang.
            link_.send(tcp_tun_close_pkt_t(connect.connection_id),
                       tcp_tunnel_link_t::channel_connections);
        return true;
    }
    case tcp_tun_close_pkt_t::type_code: {
        if (!roles_live())
            return true;
        const auto& close = static_cast<const tcp_tun_close_pkt_t&>(*packet);
        post_to_roles(fiber::msg_ref_t(new tcp_tunnel::close_msg_t(close.connection_id)), true,
                      true);
        return true;
    }
    case tcp_tun_set_pkt_t::type_code: {
        const auto& set = static_cast<const tcp_tun_set_pkt_t&>(*packet);
        logger_.info("tunnel set %s received in state %s", set.kind_name(), state_name(state_));
        on_set_packet(set.kind, set.set);
        return true;
    }
    default: return false;
    }
}

void tcp_tunnel_channel_t::on_set_packet(uint32_t kind, const tcp_tunnel_set_t& set) {
    const bool request = kind == tcp_tun_set_pkt_t::kind_request;
    switch (state_) {
    case tcp_tunnel_state_t::idle:
        if (request)
            logger_.error("a tunnel request reached the viewing side");
        break;
    case tcp_tunnel_state_t::rules_set:
    case tcp_tunnel_state_t::enabled: break;
    case tcp_tunnel_state_t::requested:
        if (request) {
            logger_.error("a tunnel request reached the viewing side");
            break;
        }
        // The peer must not choose where this service listens or
        // connects: only the set asked for starts, and only when the
        // peer confirms exactly that set.
        if (!same_maps(set, set_)) {
            logger_.error("the peer acknowledged another tunnel set: no tunnels start");
            break;
        }
        state_ = tcp_tunnel_state_t::running;
        start_roles(set_);
        break;
    case tcp_tunnel_state_t::running:
        if (request)
            logger_.error("a tunnel request reached the viewing side");
        else
            logger_.warning("a second tunnel acknowledge is ignored");
        break;
    case tcp_tunnel_state_t::waiting:
    case tcp_tunnel_state_t::serving:
        if (!request) {
            logger_.error("a tunnel acknowledge reached the controlled side");
            break;
        }
        if (!allowed_) {
            logger_.error("a tunnel request is refused: this side's profile denies tunnels");
            break;
        }
        if (state_ == tcp_tunnel_state_t::serving)
            stop_roles();
        link_.send(tcp_tun_set_pkt_t(tcp_tun_set_pkt_t::kind_acknowledge, set),
                   tcp_tunnel_link_t::channel_sets);
        state_ = tcp_tunnel_state_t::serving;
        start_roles(set);
        break;
    case tcp_tunnel_state_t::disabled: break;
    }
}

void tcp_tunnel_channel_t::renew_prefix(uint32_t avoid) {
    while (id_prefix_ == 0 || id_prefix_ == avoid)
        id_prefix_ = uint32_t(base::random_u64());
}

uint64_t tcp_tunnel_channel_t::next_connection_id() {
    return (uint64_t(id_prefix_) << 32) | ++id_counter_;
}

void tcp_tunnel_channel_t::start_roles(const tcp_tunnel_set_t& set) {
    id_prefix_ = 0;
    renew_prefix(0);
    id_counter_ = 0;
    logger_.info("tunnel roles start, connection ids 0x%08x...", id_prefix_);
    bool started = false;
    if (set.has_listeners()) {
        server_ = start_server(*this, set);
        started = true;
    }
    if (set.has_connects()) {
        client_ = start_client(*this, set);
        started = true;
    }
    if (!started || incoming_)
        return;
    if (script_.enabled() && script_host_) {
        logger_.debug("the tunnels stand: their script runs");
        script_host_->run_script(script_.script(), false, script_.in_terminal());
    }
}

void tcp_tunnel_channel_t::stop_roles() {
    if (fiber::fiber_ref_t server = std::move(server_)) {
        fiber::join(server.get());
    }
    if (fiber::fiber_ref_t client = std::move(client_)) {
        fiber::join(client.get());
    }
    if (script_host_)
        script_host_->stop_script();
}

void tcp_tunnel_channel_t::on_block_limit(uint32_t level) {
    if (!roles_live())
        return;
    post_to_roles(fiber::msg_ref_t(new tcp_tunnel::overflow_msg_t(0, level > 2)), true, true);
}

void tcp_tunnel_channel_t::post_to_roles(const fiber::msg_ref_t& message, bool to_server,
                                         bool to_client) {
    bool first = true;
    for (fiber::fiber_t* role :
         {to_server ? server_.get() : nullptr, to_client ? client_.get() : nullptr}) {
        if (!role)
            continue;
        // Each role owns the message it is given.
        fiber::post(role, first ? message : tcp_tunnel::clone_msg(*message));
        first = false;
    }
}

}  // namespace tunnel
