#include "discovery/wol/wol.h"

#include <cstring>
#include <string>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "vexnet/address.h"
#include "vexnet/udp_socket.h"

namespace discovery {

std::vector<uint8_t> wol_magic_packet(const vexnet::mac_address_t& mac) {
    std::vector<uint8_t> packet(magic_packet_size, 0xff);
    for (uint32_t i = 0; i < 16; ++i)
        std::memcpy(packet.data() + 6 + 6 * i, mac.bytes, 6);
    return packet;
}

bool wol_send_magic_packet(const vexnet::ip_address_t& destination,
                           const vexnet::mac_address_t& mac) {
    const std::vector<uint8_t> packet = wol_magic_packet(mac);
    vexnet::udp_socket_t socket;
    socket.open(destination.is_ipv6() ? 1 : 0);
    (void)socket.set_broadcast(true);
    return socket.send_to(vexnet::address_t::from_ip(destination, wol_port), packet.data(),
                          uint32_t(packet.size()));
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

bool wol_pacer_t::take(const vexnet::mac_address_t& mac, const vexnet::ip_address_t& destination) {
    const int64_t now = now_us();
    const auto recent = [&](int64_t at) { return at <= now && now - at < interval_us; };
    const std::string key =
        std::string(mac.to_string().c_str()) + " " + destination.to_string().c_str();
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

uint32_t wol_wake(const vexnet::mac_address_t& mac, wol_pacer_t* pacer) {
    std::vector<vexnet::net_interface_t> records;
    if (!vexnet::enumerate_interfaces(records))
        return 0;
    std::vector<vexnet::ip_address_t> done;
    uint32_t sent = 0;
    for (const vexnet::net_interface_t& record : records) {
        const vexnet::ip_address_t to = wol_destination(record.address, record.netmask);
        bool seen = false;
        for (const vexnet::ip_address_t& d : done)
            seen = seen || d == to;
        if (seen)
            continue;
        done.push_back(to);
        if (pacer && !pacer->take(mac, to))
            continue;
        if (wol_send_magic_packet(to, mac))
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
