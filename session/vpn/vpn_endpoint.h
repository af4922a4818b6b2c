// session/vpn/vpn_endpoint.h: one session's end of the VPN. The viewing
// side (role 0) starts it from its local process's command; the
// controlled side (role 1) proposes a pair of addresses in a subnet that
// meets no network of either machine, the viewer accepts or counters, the
// controlled side's local process orders the device opened, and from then
// on every IP packet read from one side's TUN device is written to the
// other's. Runs on the session fiber, whose scheduler also watches the
// device. IPv4 only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "prot/packet.h"
#include "session/vpn/tun_device.h"
#include "vexnet/host_identity.h"
#include "vexnet/ip_address.h"

namespace ipc {
class ipc_vpn_request_pkt_t;
}

namespace vpn {

class vpn_ctrl_pkt_t;
class vpn_data_pkt_t;
class vpn_addr_pkt_t;

// What the endpoint needs of its session.
class vpn_endpoint_host_t {
public:
    virtual ~vpn_endpoint_host_t();
    // To the peer's endpoint (the session's send queue, channel 2).
    virtual void send_to_peer(const prot::packet_t& packet) = 0;
    // To the session's local process: state reports (IPC 0x44) and the
    // request for the open order (IPC 0x43 kind 4).
    virtual void send_to_local(const prot::packet_t& packet) = 0;
    // The machine's interface addresses; false when unreadable.
    virtual bool interfaces(std::vector<vexnet::net_interface_t>& list);
    // The machine's IPv4 routes but the default one, each as a network
    // (read_ipv4_routes); false when unreadable.
    virtual bool routes(std::vector<vexnet::net_interface_t>& list);
};

enum class vpn_state_t : uint32_t {
    idle = 0,
    negotiating = 1,
    agreed = 2,
    running = 4,
};

class vpn_endpoint_t : public i_tun_listener_t {
public:
    // Error codes of state reports and error packets.
    static constexpr uint8_t error_no_address = 1;
    static constexpr uint8_t error_device = 2;
    static constexpr uint8_t error_no_driver = 3;
    static constexpr uint8_t error_permission = 4;
    static constexpr uint8_t error_conflict = 6;
    static constexpr uint8_t error_refused = 7;
    static constexpr uint8_t error_family = 9;
    // Data packets in flight before the peer's first credit.
    static constexpr uint32_t initial_credit = 5;
    // The MTU of this side's device. Only 5 packets travel per credit
    // round trip, so the packet size bounds the VPN's throughput; a peer
    // whose device keeps the kernel's 1500 still works: TCP agrees on the
    // smaller segment size and a device takes larger packets written to it.
    static constexpr uint32_t device_mtu = tun_device_t::read_size;
    // Larger packets from the peer are dropped.
    static constexpr uint32_t max_packet = 65535;
    // Subnets the endpoint accepts: prefixes 16 to 30.
    static constexpr uint32_t shortest_prefix = 16;
    static constexpr uint32_t longest_prefix = 30;

    // `incoming`: the controlled side (role 1). `host` is borrowed.
    vpn_endpoint_t(bool incoming, vpn_endpoint_host_t& host);
    vpn_endpoint_t(const vpn_endpoint_t&) = delete;
    vpn_endpoint_t& operator=(const vpn_endpoint_t&) = delete;
    ~vpn_endpoint_t() override;

    // A packet of the peer: true for the three VPN packet types.
    bool on_peer_packet(const prot::packet_ref_t& packet);
    // A command of the local process (IPC 0x43).
    void on_local_request(const ipc::ipc_vpn_request_pkt_t& request);
    // The state word of the session's vpn feature (the controlled side's
    // profile, as this side knows it). A repeated word changes nothing.
    void on_permission(uint32_t word);

    vpn_state_t state() const { return state_; }
    bool incoming() const { return role_; }
    // The viewer's and the controlled side's addresses once agreed.
    const vexnet::ip_address_t& viewer_address() const { return a_; }
    const vexnet::ip_address_t& controlled_address() const { return b_; }
    // The device while it is open, else null.
    const tun_device_t* device() const { return device_.get(); }
    uint32_t credit() const { return credit_; }
    uint64_t dropped() const { return dropped_; }

    // Exposed for tests: the next usable address from `c` under `netmask`
    // that meets none of `interfaces`; false when none is left.
    static bool choose_address(uint32_t& c, uint32_t netmask,
                               const std::vector<vexnet::net_interface_t>& interfaces);
    // Whether A and B are two hosts of one subnet of an accepted netmask
    // in private address space that meets none of `interfaces` (networks
    // of interfaces or routes).
    static bool pair_fits(const vexnet::ip_address_t& a, const vexnet::ip_address_t& b,
                          const vexnet::ip_address_t& netmask,
                          const std::vector<vexnet::net_interface_t>& interfaces);

    void on_packet(const base::shared_buffer_t& packet) override;
    void on_error(bool failed) override;
    void on_written() override;

private:
    void on_control(const vpn_ctrl_pkt_t& packet);
    void on_data(const vpn_data_pkt_t& packet);
    void on_config(const vpn_addr_pkt_t& packet);
    void begin_negotiation();
    void request_start();
    bool open_device();
    void close_device();
    void report(uint8_t state, uint8_t code, bool flag);
    void report_addresses();
    void stop_with_error(uint8_t code, bool report_locally, bool flag);
    // Reads the interfaces and routes anew; a list that cannot be read
    // keeps its last state.
    void refresh_interfaces();
    void report_current_state();
    bool is_foreign(const vexnet::ip_address_t& address) const;
    bool choose(vexnet::ip_address_t& c) const;
    void count_traffic();
    void send_ctrl(const vpn_ctrl_pkt_t& packet);
    const char* role_name() const { return role_ ? "controlled" : "viewing"; }

    base::logger_t logger_{"vpn_endpoint"};
    vpn_endpoint_host_t& host_;
    bool role_;
    vpn_state_t state_ = vpn_state_t::idle;
    uint32_t sequence_ = 0;
    bool automatic_ = true;
    vexnet::ip_address_t base_ = vexnet::ip_address_t::v4(10, 0, 0, 0);
    vexnet::ip_address_t configured_b_;
    vexnet::ip_address_t configured_a_;
    vexnet::ip_address_t netmask_ = vexnet::ip_address_t::v4(255, 255, 255, 252);
    std::unique_ptr<tun_device_t> device_;
    vexnet::ip_address_t c_ = vexnet::ip_address_t::v4(10, 0, 0, 0);
    vexnet::ip_address_t a_;
    vexnet::ip_address_t b_;
    // Viewing side: the pair it agreed to; only that pair may be opened.
    bool agreed_ = false;
    vexnet::ip_address_t agreed_a_;
    vexnet::ip_address_t agreed_b_;
    std::vector<vexnet::net_interface_t> interfaces_;
    std::vector<vexnet::net_interface_t> routes_;
    // Interfaces and routes: what a VPN subnet must not meet.
    std::vector<vexnet::net_interface_t> networks_;
    uint32_t resume_ = 0;
    uint32_t credit_ = initial_credit;
    uint64_t traffic_since_ms_ = 0;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    uint64_t dropped_ = 0;
    bool permission_known_ = false;
    uint32_t permission_ = 0;
    bool start_requested_ = false;
};

}  // namespace vpn
