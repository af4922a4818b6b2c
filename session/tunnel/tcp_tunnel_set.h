// session/tunnel/tcp_tunnel_set.h: the tunnels of one session as they
// travel and are used: the ports this side listens on and the ports the
// peer listens on, each with the target its connections go to.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/log/log.h"
#include "session/tunnel/tcp_tunnel_rule.h"

namespace tunnel {

class tcp_tunnel_rules_t;

// Listen port -> target; the order of the entries means nothing.
using tcp_tunnel_port_map_t = std::unordered_map<uint16_t, tcp_tunnel_target_t>;

class tcp_tunnel_set_t {
public:
    // Both maps empty, both flags set.
    tcp_tunnel_set_t();
    // The usable rules: `forward` becomes the listen map, `backward` the
    // connect map; a later rule on a port replaces an earlier one.
    tcp_tunnel_set_t(const tcp_tunnel_rules_t& forward, const tcp_tunnel_rules_t& backward);
    tcp_tunnel_set_t(tcp_tunnel_port_map_t listen, tcp_tunnel_port_map_t connect);
    // Both maps in the IPC form.
    explicit tcp_tunnel_set_t(base::prot::data_reader_t& reader);

    // IPC form, big-endian: the listen map, then the connect map, each a
    // u32 count and per entry u16 port, host (u32 length and bytes), u16
    // target port. A repeated port replaces the earlier entry; the flags
    // are not carried. A cut stream fails the reader; the maps keep what
    // was read.
    void read_ipc(base::prot::data_reader_t& reader);
    void write_ipc(base::prot::data_writer_t& writer) const;

    bool has_listeners() const { return listen_enabled_ && !listen_map_.empty(); }
    bool has_connects() const { return connect_enabled_ && !connect_map_.empty(); }
    // The listen ports in force (none while listening is off), ascending.
    std::vector<uint16_t> listen_ports() const;
    // The listen map's target of `port` whatever the flag; the empty
    // target when there is none.
    tcp_tunnel_target_t target_for_port(uint16_t port) const;
    // Connecting is on and some connect-map entry is exactly this target
    // (hosts byte for byte).
    bool allows_connect(const base::string_t& host, uint16_t port) const;
    bool equals(const tcp_tunnel_set_t& other) const;
    bool differs(const tcp_tunnel_set_t& other) const { return !equals(other); }
    void swap(tcp_tunnel_set_t& other);
    void set_listen_enabled(bool on) { listen_enabled_ = on; }
    void set_connect_enabled(bool on) { connect_enabled_ = on; }
    bool listen_enabled() const { return listen_enabled_; }
    bool connect_enabled() const { return connect_enabled_; }
    // Info lines: the set, each listen entry (port, host, target port),
    // each connect entry (host, target port, port).
    void dump() const;

    const tcp_tunnel_port_map_t& listen_map() const { return listen_map_; }
    const tcp_tunnel_port_map_t& connect_map() const { return connect_map_; }
    tcp_tunnel_port_map_t& listen_map() { return listen_map_; }
    tcp_tunnel_port_map_t& connect_map() { return connect_map_; }

private:
    base::logger_t logger_{"tunnel_set"};
    tcp_tunnel_port_map_t listen_map_;
    tcp_tunnel_port_map_t connect_map_;
    bool listen_enabled_ = true;
    bool connect_enabled_ = true;
};

inline bool operator==(const tcp_tunnel_set_t& a, const tcp_tunnel_set_t& b) { return a.equals(b); }

// A map of `count` entries as the IPC form holds them, read in stream
// order into an empty map.
void read_port_map(base::prot::data_reader_t& reader, tcp_tunnel_port_map_t& map);
void write_port_map(base::prot::data_writer_t& writer, const tcp_tunnel_port_map_t& map);

}  // namespace tunnel
