// session/tunnel/tcp_tunnel_channel.h: the controller of TCP tunnels in
// one session's service. The viewing side holds the tunnel set its front
// end sent, asks the peer for it once the tunnel feature is active and
// starts its roles when the peer acknowledges that very set; the
// controlled side serves the set it is asked for while its profile allows
// tunnels. Runs on the session fiber; the roles are its children.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "prot/packet.h"
#include "session/tunnel/tcp_tunnel_script.h"
#include "session/tunnel/tcp_tunnel_set.h"

namespace tunnel {

// Where the channel and its connections send: the session's send queue.
class tcp_tunnel_link_t {
public:
    static constexpr uint8_t channel_connections = 2;
    static constexpr uint8_t channel_sets = 3;

    virtual ~tcp_tunnel_link_t();
    // Queues `packet` for the peer on `channel`, never superseded.
    virtual void send(const prot::packet_t& packet, uint8_t channel) = 0;
    // How many leading channels the producer may still fill.
    virtual uint32_t block_level() const = 0;
};

// Runs the tunnel script in the user's desktop session; implemented by the
// service's session.
class tcp_tunnel_script_host_t {
public:
    virtual ~tcp_tunnel_script_host_t();
    virtual void run_script(const base::string_t& script, bool run_here, bool in_terminal) = 0;
    virtual void stop_script() = 0;
};

enum class tcp_tunnel_state_t : uint32_t {
    idle = 0,       // viewing: no set, feature not active
    rules_set = 1,  // viewing: set stored, feature not active
    enabled = 2,    // viewing: feature active, no set yet
    requested = 3,  // viewing: request sent, acknowledge awaited
    running = 4,    // viewing: acknowledged, roles run
    waiting = 5,    // controlled: no request served
    serving = 6,    // controlled: request acknowledged, roles run
    disabled = 7,   // tunnels off for this session
};

class tcp_tunnel_channel_t {
public:
    // Allowed, enabled and supported bits of a feature state word.
    static constexpr uint32_t active_bits = 1 | 2 | 8;
    // A controlled side never listens below this port for a peer.
    static constexpr uint16_t lowest_peer_listen_port = 1024;

    // `feature_switch` false: disabled for good. `incoming`: the controlled
    // side. `link` and `host` are borrowed and outlive the channel; `host`
    // may be null (no script runs).
    tcp_tunnel_channel_t(bool feature_switch, bool incoming, tcp_tunnel_link_t& link,
                         tcp_tunnel_script_host_t* host);
    tcp_tunnel_channel_t(const tcp_tunnel_channel_t&) = delete;
    tcp_tunnel_channel_t& operator=(const tcp_tunnel_channel_t&) = delete;
    // Stops the roles (joins them: call it on the session fiber).
    ~tcp_tunnel_channel_t();

    // The front end's set and script (viewing side only).
    void set_rules(const tcp_tunnel_set_t& set, const tcp_tunnel_script_t& script);
    // Every new state word of the session's tunnel feature (viewing side).
    void on_feature_state(uint32_t word);
    // Controlled side: whether this side's profile allows tunnels now. Not
    // allowed stops serving; requests are refused until it is allowed.
    void set_allowed(bool allowed);
    // A packet of the peer. True for the four tunnel packet types (taken
    // whatever the state), false for every other packet.
    bool on_packet(const prot::packet_ref_t& packet);
    // The send queue's block level changed: reading local connections
    // stops at 2 and below and resumes above.
    void on_block_limit(uint32_t level);
    // Ends both roles and their connections and stops the script.
    void stop_roles();

    tcp_tunnel_state_t state() const { return state_; }
    bool incoming() const { return incoming_; }
    bool has_server() const { return bool(server_); }
    bool has_client() const { return bool(client_); }
    uint32_t id_prefix() const { return id_prefix_; }

    // For the role and connection fibers.
    const base::logger_t& logger() const { return logger_; }
    tcp_tunnel_link_t& link() { return link_; }
    bool reading_allowed() const { return link_.block_level() > 2; }
    // A new id of this side: the prefix in the high half, the counter low.
    uint64_t next_connection_id();
    // Draws a new prefix while it is 0 or equals `avoid` (the high half of
    // a peer's id), so that ids of the two sides never meet.
    void renew_prefix(uint32_t avoid);

private:
    bool active(uint32_t word) const { return (word & active_bits) == active_bits; }
    void store(const tcp_tunnel_set_t& set, const tcp_tunnel_script_t& script);
    void send_request();
    void on_set_packet(uint32_t kind, const tcp_tunnel_set_t& set);
    void start_roles(const tcp_tunnel_set_t& set);
    bool roles_live() const {
        return state_ == tcp_tunnel_state_t::running || state_ == tcp_tunnel_state_t::serving;
    }
    void post_to_roles(const fiber::msg_ref_t& message, bool to_server, bool to_client);

    base::logger_t logger_{"tcp_tunnel"};
    tcp_tunnel_state_t state_;
    bool incoming_;
    bool allowed_ = false;
    tcp_tunnel_set_t set_;
    tcp_tunnel_script_t script_;
    tcp_tunnel_link_t& link_;
    fiber::fiber_ref_t server_;
    fiber::fiber_ref_t client_;
    uint32_t id_prefix_ = 0;
    uint32_t id_counter_ = 0;
    tcp_tunnel_script_host_t* script_host_;
};

}  // namespace tunnel
