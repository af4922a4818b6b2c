#include "session/tunnel/tcp_tunnel_set.h"

#include <algorithm>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "session/tunnel/tcp_tunnel_rules.h"

namespace tunnel {

namespace {

tcp_tunnel_port_map_t map_of(const tcp_tunnel_rules_t& rules) {
    tcp_tunnel_port_map_t map;
    for (const tcp_tunnel_rule_t& rule : rules.rules()) {
        if (rule.is_usable())
            map[rule.listen_port()] = rule.target();
    }
    return map;
}

}  // namespace

void read_port_map(base::prot::data_reader_t& reader, tcp_tunnel_port_map_t& map) {
    map.clear();
    uint32_t count = 0;
    reader.read_u32(count);
    // Nothing is reserved for the count: a count beyond what is left fails
    // the reader at the first missing entry.
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        uint16_t port = 0;
        tcp_tunnel_target_t target;
        reader.read_u16(port);
        target.read(reader);
        if (reader.failed())
            break;
        map[port] = std::move(target);
    }
}

void write_port_map(base::prot::data_writer_t& writer, const tcp_tunnel_port_map_t& map) {
    writer.write_u32(uint32_t(map.size()));
    for (const auto& [port, target] : map) {
        writer.write_u16(port);
        target.write(writer);
    }
}

tcp_tunnel_set_t::tcp_tunnel_set_t() = default;

tcp_tunnel_set_t::tcp_tunnel_set_t(const tcp_tunnel_rules_t& forward,
                                   const tcp_tunnel_rules_t& backward)
    : listen_map_(map_of(forward)), connect_map_(map_of(backward)) {}

tcp_tunnel_set_t::tcp_tunnel_set_t(tcp_tunnel_port_map_t listen, tcp_tunnel_port_map_t connect)
    : listen_map_(std::move(listen)), connect_map_(std::move(connect)) {}

tcp_tunnel_set_t::tcp_tunnel_set_t(base::prot::data_reader_t& reader) { read_ipc(reader); }

void tcp_tunnel_set_t::read_ipc(base::prot::data_reader_t& reader) {
    read_port_map(reader, listen_map_);
    read_port_map(reader, connect_map_);
}

void tcp_tunnel_set_t::write_ipc(base::prot::data_writer_t& writer) const {
    write_port_map(writer, listen_map_);
    write_port_map(writer, connect_map_);
}

std::vector<uint16_t> tcp_tunnel_set_t::listen_ports() const {
    std::vector<uint16_t> ports;
    if (!listen_enabled_)
        return ports;
    for (const auto& entry : listen_map_)
        ports.push_back(entry.first);
    std::sort(ports.begin(), ports.end());
    return ports;
}

tcp_tunnel_target_t tcp_tunnel_set_t::target_for_port(uint16_t port) const {
    const auto it = listen_map_.find(port);
    return it == listen_map_.end() ? tcp_tunnel_target_t() : it->second;
}

bool tcp_tunnel_set_t::allows_connect(const base::string_t& host, uint16_t port) const {
    if (!connect_enabled_)
        return false;
    const tcp_tunnel_target_t wanted(host, port);
    return std::any_of(connect_map_.begin(), connect_map_.end(),
                       [&](const auto& entry) { return entry.second == wanted; });
}

bool tcp_tunnel_set_t::equals(const tcp_tunnel_set_t& other) const {
    return listen_enabled_ == other.listen_enabled_ && connect_enabled_ == other.connect_enabled_ &&
           listen_map_ == other.listen_map_ && connect_map_ == other.connect_map_;
}

void tcp_tunnel_set_t::swap(tcp_tunnel_set_t& other) {
    std::swap(logger_, other.logger_);
    listen_map_.swap(other.listen_map_);
    connect_map_.swap(other.connect_map_);
    std::swap(listen_enabled_, other.listen_enabled_);
    std::swap(connect_enabled_, other.connect_enabled_);
}

void tcp_tunnel_set_t::dump() const {
    logger_.info("tunnel set: %zu listen ports (%s), %zu connect targets (%s)", listen_map_.size(),
                 listen_enabled_ ? "on" : "off", connect_map_.size(),
                 connect_enabled_ ? "on" : "off");
    for (const auto& [port, target] : listen_map_)
        logger_.info("  listen %u -> %s:%u", unsigned(port), target.host.c_str(),
                     unsigned(target.port));
    for (const auto& [port, target] : connect_map_)
        logger_.info("  connect %s:%u for peer port %u", target.host.c_str(), unsigned(target.port),
                     unsigned(port));
}

}  // namespace tunnel
