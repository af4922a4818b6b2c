#include "session/vpn/vpn_endpoint.h"

#include <bit>

#include "base/time/clock.h"
#include "ipc/session_packets.h"
#include "session/vpn/route_table.h"
#include "session/vpn/vpn_packets.h"

namespace vpn {

using vexnet::ip_address_t;
using vexnet::net_interface_t;

namespace {

constexpr uint32_t allowed_bit = 1;
// Allowed, enabled and supported: the feature is on.
constexpr uint32_t active_bits = 1 | 2 | 8;
constexpr uint8_t report_stopped = 0;
constexpr uint8_t report_connecting = 1;
constexpr uint8_t report_running = 2;
constexpr uint8_t report_error = 3;
// Local commands (IPC 0x43).
constexpr uint8_t command_automatic = 0;
constexpr uint8_t command_fixed = 1;
constexpr uint8_t command_stop = 3;
constexpr uint8_t command_ask_open = 4;
constexpr uint8_t command_open = 5;
constexpr uint8_t command_refuse = 6;

uint32_t host_u32(const ip_address_t& a) { return a.ipv4().to_host_u32(); }
ip_address_t v4_of(uint32_t value) {
    return ip_address_t::from_ipv4(vexnet::ipv4_t::from_host_u32(value));
}

// The prefix of a contiguous mask, or -1.
int prefix_of(uint32_t mask) {
    const int ones = std::popcount(mask);
    const uint32_t contiguous = ones == 0 ? 0 : ~uint32_t(0) << (32 - ones);
    return mask == contiguous ? ones : -1;
}

uint32_t mask_of(int prefix) { return prefix <= 0 ? 0 : ~uint32_t(0) << (32 - prefix); }

// Whether the network `net`/`prefix` and an interface's network meet:
// either contains the other.
bool meets(uint32_t net, int prefix, const net_interface_t& interface) {
    if (!interface.address.is_ipv4() || interface.address.is_unspecified())
        return false;
    int other = interface.netmask.is_ipv4() ? prefix_of(host_u32(interface.netmask)) : 32;
    if (other < 0)
        other = 32;
    const uint32_t common = mask_of(std::min(prefix, other));
    return (net & common) == (host_u32(interface.address) & common);
}

bool all_ipv4(std::initializer_list<const ip_address_t*> addresses) {
    for (const ip_address_t* a : addresses)
        if (!a->is_ipv4())
            return false;
    return true;
}

}  // namespace

vpn_endpoint_host_t::~vpn_endpoint_host_t() = default;

bool vpn_endpoint_host_t::interfaces(std::vector<net_interface_t>& list) {
    return vexnet::enumerate_interfaces(list);
}

bool vpn_endpoint_host_t::routes(std::vector<net_interface_t>& list) {
    return read_ipv4_routes(list);
}

vpn_endpoint_t::vpn_endpoint_t(bool incoming, vpn_endpoint_host_t& host)
    : host_(host), role_(incoming) {}

vpn_endpoint_t::~vpn_endpoint_t() {
    if (device_) {
        device_->stop();
        (void)device_->down_if_open();
        device_->close();
    }
}

// Address choice

bool vpn_endpoint_t::choose_address(uint32_t& c, uint32_t netmask,
                                    const std::vector<net_interface_t>& interfaces) {
    const int prefix = prefix_of(netmask);
    if (prefix < 0 || prefix > 30)
        return false;
    const uint32_t limit = 0xfffffffcu;
    // C and C + 1 (the two ends of the VPN) both hosts of C's subnet.
    auto usable = [&](uint32_t v) {
        return (v & ~netmask) != 0 && ((v + 1) | netmask) != 0xffffffffu &&
               (v & netmask) == ((v + 1) & netmask);
    };
    auto settle = [&]() {
        while (!usable(c) && c <= limit)
            ++c;
        return c < limit;
    };
    for (;;) {
        bool changed = false;
        for (const net_interface_t& interface : interfaces) {
            if (!meets(c & netmask, prefix, interface)) {
                if (!settle())
                    return false;
                continue;
            }
            // Past the larger of the two networks, to its next one, plus 1.
            int other = prefix_of(host_u32(interface.netmask));
            other = other < 0 ? 32 : other;
            const uint32_t common = mask_of(std::min(prefix, other));
            const uint32_t old = c;
            c = (host_u32(interface.address) & common) + ~common + 1 + 1;
            if (c <= old || !settle())
                return false;
            changed = true;
        }
        if (interfaces.empty() && !settle())
            return false;
        if (!changed)
            return true;
    }
}

bool vpn_endpoint_t::pair_fits(const ip_address_t& a, const ip_address_t& b,
                               const ip_address_t& netmask,
                               const std::vector<net_interface_t>& interfaces) {
    if (!all_ipv4({&a, &b, &netmask}))
        return false;
    const uint32_t mask = host_u32(netmask);
    const int prefix = prefix_of(mask);
    if (prefix < int(shortest_prefix) || prefix > int(longest_prefix))
        return false;
    const uint32_t va = host_u32(a), vb = host_u32(b);
    const auto host = [&](uint32_t v) { return (v & ~mask) != 0 && (v | mask) != 0xffffffffu; };
    if (va == vb || (va & mask) != (vb & mask) || !host(va) || !host(vb))
        return false;
    // A public subnet would pull the peer's traffic to real hosts into
    // the tunnel.
    if (!is_private_ipv4(va & mask, prefix))
        return false;
    for (const net_interface_t& interface : interfaces)
        if (meets(va & mask, prefix, interface))
            return false;
    return true;
}

bool vpn_endpoint_t::choose(ip_address_t& c) const {
    if (!c.is_ipv4() || !netmask_.is_ipv4())
        return false;
    uint32_t value = host_u32(c);
    const uint32_t mask = host_u32(netmask_);
    if (!choose_address(value, mask, networks_))
        return false;
    if (!is_private_ipv4(value & mask, prefix_of(mask))) {
        logger_.error("VPN subnet of %s is public address space; refused",
                      v4_of(value).to_string().c_str());
        return false;
    }
    c = v4_of(value);
    return true;
}

bool vpn_endpoint_t::is_foreign(const ip_address_t& address) const {
    for (const net_interface_t& interface : interfaces_)
        if (interface.address == address)
            return false;
    return true;
}

void vpn_endpoint_t::refresh_interfaces() {
    std::vector<net_interface_t> list;
    if (!host_.interfaces(list)) {
        logger_.warning("the machine's interfaces cannot be read; the last list stays");
        return;
    }
    interfaces_.clear();
    for (const net_interface_t& interface : list)
        if (!interface.address.is_unspecified())
            interfaces_.push_back(interface);
    std::vector<net_interface_t> routes;
    if (host_.routes(routes))
        routes_ = std::move(routes);
    else
        logger_.warning("the machine's routes cannot be read; the last list stays");
    // A route sends a network elsewhere: a VPN subnet that met it would
    // take that network's traffic into the tunnel.
    networks_ = interfaces_;
    networks_.insert(networks_.end(), routes_.begin(), routes_.end());
}

// Shared steps

void vpn_endpoint_t::send_ctrl(const vpn_ctrl_pkt_t& packet) { host_.send_to_peer(packet); }

void vpn_endpoint_t::report(uint8_t state, uint8_t code, bool flag) {
    ipc::ipc_vpn_state_pkt_t packet(ipc::ipc_vpn_state_pkt_t::kind_state);
    packet.state = state;
    packet.detail = code;
    packet.flag = flag;
    host_.send_to_local(packet);
}

void vpn_endpoint_t::report_current_state() {
    switch (state_) {
    case vpn_state_t::idle: report(report_stopped, 0, true); break;
    case vpn_state_t::running: report(report_running, 0, true); break;
    default: report(report_connecting, 0, true); break;
    }
}

void vpn_endpoint_t::report_addresses() {
    ipc::ipc_vpn_state_pkt_t packet(ipc::ipc_vpn_state_pkt_t::kind_addresses);
    packet.state = report_running;
    packet.flag = true;
    packet.address_a = b_;
    packet.address_b = a_;
    host_.send_to_local(packet);
}

void vpn_endpoint_t::close_device() {
    if (device_) {
        device_->stop();
        (void)device_->down_if_open();
        device_->close();
        device_.reset();
    }
    if (state_ != vpn_state_t::idle)
        logger_.info("VPN of the %s side stopped", role_name());
    c_ = ip_address_t::v4(10, 0, 0, 0);
    a_ = ip_address_t();
    b_ = ip_address_t();
    agreed_ = false;
    state_ = vpn_state_t::idle;
}

void vpn_endpoint_t::stop_with_error(uint8_t code, bool report_locally, bool flag) {
    logger_.error("VPN of the %s side ends with error %u", role_name(), code);
    if (report_locally) {
        report(report_error, code, flag);
        close_device();
    }
    send_ctrl(vpn_ctrl_pkt_t(code, report_locally));
}

void vpn_endpoint_t::request_start() {
    const bool allowed = permission_known_ && (permission_ & allowed_bit);
    if (!role_ && !allowed) {
        // The permission word may still change (the profile arrives after
        // the session starts): the start waits for it, and the local
        // process hears that it waits.
        logger_.warning("VPN start waits: permission known %d, allowed %d", int(permission_known_),
                        int(permission_ & allowed_bit));
        report(report_connecting, 0, true);
        return;
    }
    state_ = vpn_state_t::negotiating;
    if (!tun_device_t::exists()) {
        stop_with_error(error_no_driver, true, true);
        return;
    }
    report(report_connecting, 0, true);
    // The addressing goes with every start: one sent with the command may
    // have reached a peer not yet running its VPN end.
    if (!role_) {
        if (automatic_)
            host_.send_to_peer(vpn_addr_pkt_t(base_, netmask_));
        else
            host_.send_to_peer(vpn_addr_pkt_t(configured_b_, configured_a_, netmask_));
    }
    send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_start));
}

bool vpn_endpoint_t::open_device() {
    uint8_t code = 0;
    if (!all_ipv4({&a_, &b_, &netmask_}))
        code = error_family;
    else if (!pair_fits(a_, b_, netmask_, networks_))
        code = error_conflict;
    else if (!tun_device_t::exists())
        code = error_no_driver;
    if (code == 0) {
        device_ = std::make_unique<tun_device_t>(this);
        const ip_address_t& local = role_ ? b_ : a_;
        const ip_address_t& peer = role_ ? a_ : b_;
        // A device left at the kernel's MTU still carries the VPN, slower.
        const auto mtu = [&] { return device_->set_mtu(device_mtu) || true; };
        if (device_->open("") && device_->set_addresses(local, peer, netmask_) && mtu() &&
            device_->up() && device_->start()) {
            logger_.info("VPN device %s: %s, peer %s", device_->name().c_str(),
                         local.to_string().c_str(), peer.to_string().c_str());
            credit_ = initial_credit;
            return true;
        }
        code = error_device;
    }
    stop_with_error(code, true, true);
    return false;
}

void vpn_endpoint_t::count_traffic() {
    const uint64_t now = base::monotonic_ms();
    if (now - traffic_since_ms_ < 1000)
        return;
    ipc::ipc_vpn_state_pkt_t packet(ipc::ipc_vpn_state_pkt_t::kind_counters);
    packet.state = report_running;
    packet.flag = true;
    packet.count_a = sent_;
    packet.count_b = received_;
    host_.send_to_local(packet);
    sent_ = received_ = 0;
    traffic_since_ms_ = now;
}

// The local process

void vpn_endpoint_t::on_local_request(const ipc::ipc_vpn_request_pkt_t& request) {
    // Only the viewing side starts, and only a VPN that is not under way:
    // a second start would leave a running device under a new negotiation.
    if ((request.kind == command_automatic || request.kind == command_fixed) &&
        (role_ || state_ != vpn_state_t::idle)) {
        logger_.error("a VPN start of the local process in state %u of the %s side is ignored",
                      uint32_t(state_), role_name());
        report_current_state();
        return;
    }
    switch (request.kind) {
    case command_automatic:
        if (!all_ipv4({&request.address_a, &request.address_d})) {
            stop_with_error(error_family, true, true);
            return;
        }
        refresh_interfaces();
        netmask_ = request.address_d;
        base_ = request.address_a;
        automatic_ = true;
        start_requested_ = true;
        request_start();
        return;
    case command_fixed:
        if (!all_ipv4({&request.address_b, &request.address_c, &request.address_d})) {
            stop_with_error(error_family, true, true);
            return;
        }
        refresh_interfaces();
        netmask_ = request.address_d;
        configured_b_ = request.address_b;
        configured_a_ = request.address_c;
        automatic_ = false;
        // Like an automatic start, a fixed one waits for the permission
        // when it comes first.
        start_requested_ = true;
        request_start();
        return;
    case command_stop:
        start_requested_ = false;
        send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_stop));
        report(report_stopped, 0, true);
        close_device();
        return;
    case command_open:
        // Only the order this side asked for counts.
        if (!role_ || state_ != vpn_state_t::agreed) {
            logger_.error("an open order in state %u of the %s side is ignored", uint32_t(state_),
                          role_name());
            return;
        }
        logger_.info("the local process orders the VPN device opened");
        if (!open_device())
            return;
        state_ = vpn_state_t::running;
        report_addresses();
        send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_open, a_, b_));
        report(report_running, 0, true);
        return;
    case command_refuse:
        if (state_ != vpn_state_t::idle)
            stop_with_error(error_refused, true, true);
        return;
    default: return;
    }
}

// The peer

bool vpn_endpoint_t::on_peer_packet(const prot::packet_ref_t& packet) {
    if (!packet)
        return false;
    switch (packet->type_code()) {
    case vpn_ctrl_pkt_t::type_code: on_control(static_cast<const vpn_ctrl_pkt_t&>(*packet)); break;
    case vpn_data_pkt_t::type_code: on_data(static_cast<const vpn_data_pkt_t&>(*packet)); break;
    case vpn_addr_pkt_t::type_code: on_config(static_cast<const vpn_addr_pkt_t&>(*packet)); break;
    default: return false;
    }
    return true;
}

void vpn_endpoint_t::on_config(const vpn_addr_pkt_t& packet) {
    // Only the viewing side chooses how addresses are made.
    if (!role_) {
        logger_.error("addressing from the controlled side is ignored");
        return;
    }
    if (state_ != vpn_state_t::idle) {
        logger_.error("addressing in state %u is ignored", uint32_t(state_));
        return;
    }
    netmask_ = packet.netmask;
    automatic_ = packet.one_address;
    base_ = packet.address1;
    configured_b_ = packet.address3;
    configured_a_ = packet.address4;
}

void vpn_endpoint_t::begin_negotiation() {
    credit_ = initial_credit;
    traffic_since_ms_ = base::monotonic_ms();
    sent_ = received_ = 0;
    refresh_interfaces();
    // The peer's netmask decides which networks the device routes.
    const int prefix = netmask_.is_ipv4() ? prefix_of(host_u32(netmask_)) : -1;
    if (!all_ipv4({&base_, &netmask_, &configured_a_, &configured_b_})) {
        stop_with_error(error_family, true, true);
        return;
    }
    if (prefix < int(shortest_prefix) || prefix > int(longest_prefix)) {
        logger_.error("netmask %s of the peer refused", netmask_.to_string().c_str());
        stop_with_error(error_conflict, true, true);
        return;
    }
    if (automatic_) {
        logger_.info("VPN negotiation from %s", base_.to_string().c_str());
        state_ = vpn_state_t::negotiating;
        c_ = base_;
        if (c_.bytes[3] == 0)
            c_.next();
        report(report_connecting, 0, true);
        if (!choose(c_)) {
            stop_with_error(error_no_address, true, true);
            return;
        }
        send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_offer, c_));
        return;
    }
    logger_.info("VPN with fixed addresses %s and %s", configured_b_.to_string().c_str(),
                 configured_a_.to_string().c_str());
    if (!pair_fits(configured_a_, configured_b_, netmask_, networks_)) {
        stop_with_error(error_conflict, true, true);
        return;
    }
    state_ = vpn_state_t::agreed;
    b_ = configured_b_;
    a_ = configured_a_;
    report(report_connecting, 0, true);
    send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_assign, a_, b_));
}

void vpn_endpoint_t::on_control(const vpn_ctrl_pkt_t& packet) {
    const uint32_t state = uint32_t(state_);
    auto wrong = [&] {
        logger_.error("VPN control kind %u in state %u of the %s side is ignored", packet.kind,
                      state, role_name());
    };
    switch (packet.kind) {
    case vpn_ctrl_pkt_t::kind_start:
        // Only the viewing side starts, and only while this side's
        // profile allows the VPN.
        if (!role_ || state_ != vpn_state_t::idle)
            return wrong();
        if (!permission_known_ || !(permission_ & allowed_bit)) {
            logger_.warning("VPN start refused: the profile does not allow it");
            stop_with_error(error_permission, true, true);
            return;
        }
        begin_negotiation();
        return;
    case vpn_ctrl_pkt_t::kind_offer: {
        if (role_ || state_ != vpn_state_t::negotiating)
            return wrong();
        logger_.info("VPN offer %s", packet.address_a.to_string().c_str());
        ip_address_t c = packet.address_a;
        if (!choose(c)) {
            stop_with_error(error_no_address, true, true);
            return;
        }
        c_ = c;
        if (c == packet.address_a) {
            // What this side accepts is the pair it will open.
            agreed_b_ = c;
            agreed_a_ = c;
            agreed_a_.next();
            agreed_ = automatic_;
            send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_accept));
        } else {
            agreed_ = false;
            send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_counter, c));
        }
        return;
    }
    case vpn_ctrl_pkt_t::kind_counter:
        if (!role_)
            return wrong();
        if (state_ == vpn_state_t::negotiating) {
            logger_.info("VPN counter-offer %s", packet.address_a.to_string().c_str());
            ip_address_t c = packet.address_a;
            // Never back below what was offered already.
            if (!c.is_ipv4() || c < c_ || !choose(c)) {
                stop_with_error(error_no_address, true, true);
                return;
            }
            c_ = c;
            send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_offer, c_));
        } else if (state_ == vpn_state_t::agreed) {
            stop_with_error(error_conflict, true, false);
        } else {
            wrong();
        }
        return;
    case vpn_ctrl_pkt_t::kind_accept:
        if (!role_)
            return wrong();
        if (state_ == vpn_state_t::negotiating) {
            logger_.info("VPN offer %s accepted", c_.to_string().c_str());
            b_ = c_;
            a_ = c_;
            a_.next();
            if (is_foreign(b_) && pair_fits(a_, b_, netmask_, networks_)) {
                state_ = vpn_state_t::agreed;
                report(report_connecting, 0, true);
                send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_assign, a_, b_));
            } else {
                stop_with_error(error_conflict, true, true);
            }
        } else if (state_ == vpn_state_t::agreed) {
            logger_.info("VPN addresses confirmed; asking for the open order");
            host_.send_to_local(ipc::ipc_vpn_request_pkt_t(command_ask_open));
        } else {
            wrong();
        }
        return;
    case vpn_ctrl_pkt_t::kind_assign:
        // The pair travels in kind 6; here the viewer checks the pair it
        // agreed to (or configured) against its own networks.
        if (role_ || state_ != vpn_state_t::negotiating)
            return wrong();
        if (!automatic_) {
            agreed_b_ = configured_b_;
            agreed_a_ = configured_a_;
            agreed_ = true;
        }
        if (!agreed_ || !is_foreign(agreed_a_) ||
            !pair_fits(agreed_a_, agreed_b_, netmask_, networks_)) {
            stop_with_error(error_conflict, true, true);
            return;
        }
        state_ = vpn_state_t::agreed;
        c_ = agreed_a_;
        send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_accept, agreed_a_));
        return;
    case vpn_ctrl_pkt_t::kind_error:
        if (packet.flag) {
            logger_.info("the peer's VPN ended with error %u", packet.value);
            if (state_ != vpn_state_t::idle || device_)
                report(report_error, packet.value, false);
            close_device();
        }
        return;
    case vpn_ctrl_pkt_t::kind_open:
        if (role_ || state_ != vpn_state_t::agreed || !agreed_ ||
            !(packet.address_a == agreed_a_) || !(packet.address_b == agreed_b_) ||
            !packet.address_a.is_ipv4()) {
            logger_.error("VPN open with %s and %s does not match the agreed pair",
                          packet.address_a.to_string().c_str(),
                          packet.address_b.to_string().c_str());
            if (state_ != vpn_state_t::idle)
                stop_with_error(error_conflict, true, true);
            return;
        }
        a_ = packet.address_a;
        b_ = packet.address_b;
        if (!open_device())
            return;
        state_ = vpn_state_t::running;
        report(report_running, 0, true);
        report_addresses();
        return;
    case vpn_ctrl_pkt_t::kind_stop:
        if (state_ != vpn_state_t::idle || device_) {
            close_device();
            report(report_stopped, 0, true);
        }
        return;
    case vpn_ctrl_pkt_t::kind_credit:
        if (state_ != vpn_state_t::running)
            return;
        if (credit_ < initial_credit && ++credit_ == 1 && device_)
            device_->resume_reading();
        return;
    default: wrong(); return;
    }
}

void vpn_endpoint_t::on_data(const vpn_data_pkt_t& packet) {
    if (state_ != vpn_state_t::running || !device_) {
        ++dropped_;
        return;
    }
    if (packet.data.size() > max_packet || !device_->send(packet.data)) {
        if (dropped_++ == 0)
            logger_.warning("VPN packets of the peer dropped (too large or device queue full)");
        return;
    }
    received_ += packet.data.size();
    count_traffic();
}

// The device

void vpn_endpoint_t::on_packet(const base::shared_buffer_t& packet) {
    if (state_ != vpn_state_t::running || !device_) {
        logger_.error("a packet of the device in state %u is dropped", uint32_t(state_));
        return;
    }
    host_.send_to_peer(vpn_data_pkt_t(packet, sequence_++));
    if (credit_ > 0 && --credit_ == 0)
        device_->pause_reading();
    sent_ += packet.size();
    count_traffic();
}

void vpn_endpoint_t::on_written() { send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_credit)); }

void vpn_endpoint_t::on_error(bool failed) {
    if (failed) {
        report(report_error, error_device, true);
        close_device();
    }
    send_ctrl(vpn_ctrl_pkt_t(error_device, failed));
}

// The permission

void vpn_endpoint_t::on_permission(uint32_t word) {
    if (permission_known_ && word == permission_)
        return;
    permission_known_ = true;
    permission_ = word;
    if (word & allowed_bit) {
        // A start waits until the feature is fully on; a running VPN
        // stops only when the permission goes.
        if ((word & active_bits) != active_bits)
            return;
        if (resume_ || start_requested_) {
            start_requested_ = false;
            resume_ = 0;
            if (!role_) {
                credit_ = initial_credit;
                traffic_since_ms_ = base::monotonic_ms();
                sent_ = received_ = 0;
                request_start();
            }
        }
        return;
    }
    if (state_ == vpn_state_t::idle && !device_)
        return;
    resume_ = uint32_t(state_);
    close_device();
    report(report_stopped, 0, true);
    send_ctrl(vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_stop));
}

}  // namespace vpn
