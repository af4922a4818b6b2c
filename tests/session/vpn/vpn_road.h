// tests/session/vpn/vpn_road.h: two VPN endpoints joined by an in-memory
// road: what one sends to its peer is read back from its wire form and
// handed to the other when the test pumps; what each sends to its local
// process is kept, and a controlled side's local process may answer the
// request for the open order at once. The machine's interfaces are the
// test's.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/session_packets.h"
#include "session/vpn/vpn_endpoint.h"
#include "session/vpn/vpn_packets.h"
#include "tests/session/vpn/ns_side.h"

namespace vpn::test {

// The packet as the peer reads it; a body that does not read back fails.
inline prot::packet_ref_t round_trip(const prot::packet_t& packet) {
    prot::packet_ref_t copy = read_back(packet);
    EXPECT_TRUE(copy) << "packet type " << int(packet.type_code()) << " does not read back";
    return copy;
}

struct side_t : vpn_endpoint_host_t {
    void send_to_peer(const prot::packet_t& packet) override {
        prot::packet_ref_t copy = round_trip(packet);
        sent.push_back(copy);
        outbox.push_back(copy);
    }
    void send_to_local(const prot::packet_t& packet) override {
        prot::packet_ref_t copy = round_trip(packet);
        local.push_back(copy);
        if (open_on_ask && copy->type_code() == ipc::ipc_vpn_request_pkt_t::type_code &&
            static_cast<const ipc::ipc_vpn_request_pkt_t&>(*copy).kind == 4)
            answers.push_back(5);
    }
    bool interfaces(std::vector<vexnet::net_interface_t>& list) override {
        list = machine;
        return true;
    }
    bool routes(std::vector<vexnet::net_interface_t>& list) override {
        list = route_table;
        return true;
    }

    // The control packets sent of `kind`.
    std::vector<const vpn_ctrl_pkt_t*> controls(uint32_t kind) const {
        std::vector<const vpn_ctrl_pkt_t*> out;
        for (const auto& p : sent)
            if (p->type_code() == vpn_ctrl_pkt_t::type_code &&
                static_cast<const vpn_ctrl_pkt_t&>(*p).kind == kind)
                out.push_back(static_cast<const vpn_ctrl_pkt_t*>(p.get()));
        return out;
    }
    // The state reports (0x44 kind 0) as (state, code).
    std::vector<std::pair<int, int>> reports() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& p : local)
            if (p->type_code() == ipc::ipc_vpn_state_pkt_t::type_code) {
                const auto& s = static_cast<const ipc::ipc_vpn_state_pkt_t&>(*p);
                if (s.kind == 0)
                    out.emplace_back(s.state, s.detail);
            }
        return out;
    }
    bool reported_error(int code) const {
        for (const auto& r : reports())
            if (r.first == 3 && r.second == code)
                return true;
        return false;
    }

    std::unique_ptr<vpn_endpoint_t> endpoint;
    std::vector<vexnet::net_interface_t> machine;
    // The routes but the default one, as networks.
    std::vector<vexnet::net_interface_t> route_table;
    std::vector<prot::packet_ref_t> sent;
    std::deque<prot::packet_ref_t> outbox;
    std::vector<prot::packet_ref_t> local;
    bool open_on_ask = true;
    std::deque<uint8_t> answers;
};

inline vexnet::net_interface_t interface_of(const vexnet::ip_address_t& address,
                                            const vexnet::ip_address_t& netmask) {
    vexnet::net_interface_t i;
    i.address = address;
    i.netmask = netmask;
    i.name = "eth9";
    return i;
}

// Viewer (role 0) and controlled side (role 1).
struct road_t {
    road_t() {
        viewer.endpoint = std::make_unique<vpn_endpoint_t>(false, viewer);
        controlled.endpoint = std::make_unique<vpn_endpoint_t>(true, controlled);
    }
    ~road_t() {
        viewer.endpoint.reset();
        controlled.endpoint.reset();
    }
    // Both sides' profiles allow the VPN.
    void allow() {
        viewer.endpoint->on_permission(0xb);
        controlled.endpoint->on_permission(0xb);
    }
    // Hands over everything sent, both ways, until nothing moves; answers
    // the open order where asked. Data packets count too.
    void pump(size_t limit = 100000) {
        for (size_t moved = 0; moved < limit;) {
            bool any = false;
            for (side_t* from : {&viewer, &controlled}) {
                side_t& to = from == &viewer ? controlled : viewer;
                while (!from->outbox.empty() && moved < limit) {
                    prot::packet_ref_t p = from->outbox.front();
                    from->outbox.pop_front();
                    EXPECT_TRUE(to.endpoint->on_peer_packet(p));
                    ++moved;
                    any = true;
                }
                while (!from->answers.empty()) {
                    ipc::ipc_vpn_request_pkt_t order(from->answers.front());
                    from->answers.pop_front();
                    from->endpoint->on_local_request(order);
                    any = true;
                }
            }
            if (!any)
                return;
        }
    }
    void command(const ipc::ipc_vpn_request_pkt_t& request) {
        viewer.endpoint->on_local_request(request);
        pump();
    }
    static ipc::ipc_vpn_request_pkt_t automatic(const vexnet::ip_address_t& base,
                                                const vexnet::ip_address_t& mask) {
        ipc::ipc_vpn_request_pkt_t r(0);
        r.address_a = base;
        r.address_d = mask;
        return r;
    }
    static ipc::ipc_vpn_request_pkt_t fixed(const vexnet::ip_address_t& controlled,
                                            const vexnet::ip_address_t& viewer,
                                            const vexnet::ip_address_t& mask) {
        ipc::ipc_vpn_request_pkt_t r(1);
        r.address_b = controlled;
        r.address_c = viewer;
        r.address_d = mask;
        return r;
    }

    side_t viewer;
    side_t controlled;
};

}  // namespace vpn::test
