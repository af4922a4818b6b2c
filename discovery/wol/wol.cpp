#include "discovery/wol/wol.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "vexnet/address.h"
#include "vexnet/sockaddr.h"
#include "vexnet/udp_socket.h"

namespace discovery {

std::vector<uint8_t> wol_magic_packet(const vexnet::mac_address_t& mac) {
    std::vector<uint8_t> packet(magic_packet_size, 0xff);
    for (uint32_t i = 0; i < 16; ++i)
        std::memcpy(packet.data() + 6 + 6 * i, mac.bytes, 6);
    return packet;
}

std::string wol_target_t::to_string() const {
    std::string text = address.to_string().c_str();
    if (scope_id)
        text += "%" + std::to_string(scope_id);
    return text;
}

bool wol_send_magic_packet(const vexnet::ip_address_t& destination,
                           const vexnet::mac_address_t& mac, uint32_t scope_id) {
    const std::vector<uint8_t> packet = wol_magic_packet(mac);
    vexnet::udp_socket_t socket;
    socket.open(destination.is_ipv6() ? 1 : 0);
    (void)socket.set_broadcast(true);
    if (!scope_id)
        return socket.send_to(vexnet::address_t::from_ip(destination, wol_port), packet.data(),
                              uint32_t(packet.size()));
    // The peer address type carries no scope id: this one send goes
    // around it.
    sockaddr_storage to;
    const socklen_t length = vexnet::to_sockaddr(destination, wol_port, to);
    if (to.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&to)->sin6_scope_id = scope_id;
    if (::sendto(socket.fd(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 length) < 0) {
        const int error = errno;
        static base::logger_t log("wol");
        log.error("magic packet to %s%%%u failed: errno %d (%s)", destination.to_string().c_str(),
                  scope_id, error, std::strerror(error));
        return false;
    }
    return true;
}

vexnet::ip_address_t wol_destination(const vexnet::ip_address_t& address,
                                     const vexnet::ip_address_t& netmask) {
    if (address.family != netmask.family)
        return vexnet::ip_address_t::v4(0, 0, 0, 0);
    return vexnet::ip_address_t::broadcast(address, netmask);
}

wol_pacer_t::wol_pacer_t(const base::clock_source_t* clock) : clock_(clock) {}

int64_t wol_pacer_t::now_us() const {
    return clock_ ? clock_->now_us() : int64_t(base::monotonic_us());
}

bool wol_pacer_t::take(const vexnet::mac_address_t& mac, const wol_target_t& destination) {
    const int64_t now = now_us();
    const auto recent = [&](int64_t at) { return at <= now && now - at < interval_us; };
    const std::string key = std::string(mac.to_string().c_str()) + " " + destination.to_string();
    auto it = last_us_.find(key);
    if (it != last_us_.end() && recent(it->second))
        return false;
    if (it == last_us_.end() && last_us_.size() >= max_pairs) {
        for (auto old = last_us_.begin(); old != last_us_.end();)
            old = recent(old->second) ? std::next(old) : last_us_.erase(old);
        if (last_us_.size() >= max_pairs)
            return false;
    }
    last_us_[key] = now;
    return true;
}

std::vector<wol_target_t> wol_targets(const std::vector<vexnet::net_interface_t>& records) {
    constexpr uint16_t multicast_ready = IFF_UP | IFF_MULTICAST;
    std::vector<wol_target_t> targets;
    for (const vexnet::net_interface_t& record : records) {
        wol_target_t target;
        if (record.address.is_ipv6()) {
            if (!record.address.is_ipv6_link_local() ||
                (record.flags & multicast_ready) != multicast_ready || !record.index)
                continue;
            target.address = vexnet::ip_address_t::from_ipv6(vexnet::ipv6_t::all_nodes);
            target.scope_id = record.index;
        } else {
            target.address = wol_destination(record.address, record.netmask);
        }
        if (std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    }
    return targets;
}

uint32_t wol_wake(const vexnet::mac_address_t& mac, wol_pacer_t* pacer) {
    std::vector<vexnet::net_interface_t> records;
    if (!vexnet::enumerate_interfaces(records))
        return 0;
    uint32_t sent = 0;
    for (const wol_target_t& to : wol_targets(records)) {
        if (pacer && !pacer->take(mac, to))
            continue;
        if (wol_send_magic_packet(to.address, mac, to.scope_id))
            ++sent;
    }
    return sent;
}

std::vector<vexnet::mac_address_t> wol_local_macs() {
    std::vector<vexnet::net_interface_t> records;
    std::vector<vexnet::mac_address_t> macs;
    if (!vexnet::enumerate_interfaces(records))
        return macs;
    for (const vexnet::net_interface_t& record : records)
        macs.push_back(record.mac);
    return macs;
}

base::string_t wol_mac_hash(const std::vector<vexnet::mac_address_t>& macs, bool salted,
                            uint64_t now_us) {
    std::vector<uint8_t> bytes;
    for (const vexnet::mac_address_t& mac : macs)
        bytes.insert(bytes.end(), mac.bytes, mac.bytes + 6);
    if (salted) {
        uint32_t offset = 0;
        if (!macs.empty()) {
            const uint8_t* b = macs.back().bytes;
            offset =
                uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        const uint64_t week = (now_us / 60000000u + offset % 10080u) / 10080u;
        for (int i = 0; i < 8; ++i)
            bytes.push_back(uint8_t(week >> (8 * i)));
    }
    return base::to_hex(base::sha1(bytes.data(), uint32_t(bytes.size())));
}

base::string_t wol_id_list_to_text(const std::vector<uint32_t>& ids) {
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            text += ';';
        text += std::to_string(ids[i]);
    }
    return base::string_t(text.c_str());
}

bool wol_parse_id_list(const base::string_t& text, std::vector<uint32_t>& out) {
    out.clear();
    const std::string all = text.c_str();
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string piece = all.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        uint32_t id = 0;
        if (!base::string_to_u32(base::string_t(piece.c_str()), id))
            return false;
        out.push_back(id);
    }
    return true;
}

}  // namespace discovery
