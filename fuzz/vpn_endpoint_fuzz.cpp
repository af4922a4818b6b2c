// A hostile peer against two VPN endpoints joined by an in-memory road:
// the input is a list of steps (local commands, the peer's packets as raw
// bytes to either side, permission words, packets read from a device,
// written packets, and pumping the road). Whatever arrives, a device
// exists only while its endpoint runs, credits stay within their bound,
// and a device's queue never passes its limit. In a network namespace of
// its own when it can make one; otherwise no device can open.
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "session/vpn/tun_device.h"
#include "session/vpn/vpn_endpoint.h"
#include "session/vpn/vpn_packets.h"

namespace {

using namespace vpn;
using vexnet::ip_address_t;

struct side_t : vpn_endpoint_host_t {
    void send_to_peer(const prot::packet_t& packet) override {
        base::prot::byte_buffer_t bytes;
        {
            base::prot::data_writer_be_t writer(bytes);
            writer.write_u8(packet.type_code());
            packet.serialise(writer);
        }
        const uint8_t* p = bytes.read_pointer();
        if (outbox.size() < 4096)
            outbox.emplace_back(p, p + bytes.readable());
    }
    void send_to_local(const prot::packet_t&) override {}
    bool interfaces(std::vector<vexnet::net_interface_t>& list) override {
        list = machine;
        return true;
    }
    bool routes(std::vector<vexnet::net_interface_t>& list) override {
        list = route_table;
        return true;
    }
    std::unique_ptr<vpn_endpoint_t> endpoint;
    std::vector<vexnet::net_interface_t> machine;
    std::vector<vexnet::net_interface_t> route_table;
    std::deque<std::vector<uint8_t>> outbox;
};

prot::packet_ref_t decode(const uint8_t* bytes, size_t size) {
    if (size < 1)
        return {};
    base::prot::data_reader_be_t reader(bytes + 1, uint32_t(size - 1));
    prot::packet_ref_t packet;
    switch (bytes[0] % 3) {
    case 0: packet = base::prot::decode_packet<vpn_ctrl_pkt_t>(reader); break;
    case 1: packet = base::prot::decode_packet<vpn_data_pkt_t>(reader); break;
    default: packet = base::prot::decode_packet<vpn_addr_pkt_t>(reader); break;
    }
    return reader.failed() ? prot::packet_ref_t() : packet;
}

void check(const vpn_endpoint_t& e) {
    if (e.device() && e.state() != vpn_state_t::running)
        abort();
    if (e.credit() > vpn_endpoint_t::initial_credit)
        abort();
    if (e.device() && e.device()->queued() > tun_device_t::max_queued)
        abort();
}

ip_address_t address_of(const uint8_t* p) {
    // Mostly 10.x addresses and short masks' neighbours, so steps meet.
    return ip_address_t::v4(p[0] & 1 ? 10 : p[0], p[1], p[2], p[3]);
}

void run_input(const uint8_t* data, size_t size) {
    side_t viewer, controlled;
    viewer.endpoint = std::make_unique<vpn_endpoint_t>(false, viewer);
    controlled.endpoint = std::make_unique<vpn_endpoint_t>(true, controlled);
    side_t* sides[2] = {&viewer, &controlled};
    size_t at = 0;
    auto take = [&](size_t n) -> const uint8_t* {
        if (size - at < n)
            return nullptr;
        const uint8_t* p = data + at;
        at += n;
        return p;
    };
    while (at < size) {
        const uint8_t step = data[at++];
        side_t& side = *sides[step >> 7];
        side_t& other = *sides[1 - (step >> 7)];
        switch (step & 7) {
        case 0: {  // a local command
            const uint8_t* p = take(13);
            if (!p)
                return;
            ipc::ipc_vpn_request_pkt_t request(p[0] % 8);
            request.address_a = address_of(p + 1);
            request.address_b = address_of(p + 1);
            request.address_c = address_of(p + 5);
            request.address_d = ip_address_t::v4(p[9], p[10], p[11], p[12]);
            side.endpoint->on_local_request(request);
            break;
        }
        case 1: {  // the hostile peer's packet, as bytes
            const uint8_t* n = take(1);
            if (!n)
                return;
            const uint8_t* p = take(*n);
            if (!p)
                return;
            if (prot::packet_ref_t packet = decode(p, *n))
                (void)side.endpoint->on_peer_packet(packet);
            break;
        }
        case 2: {  // a permission word
            const uint8_t* p = take(1);
            if (!p)
                return;
            side.endpoint->on_permission(*p & 15);
            break;
        }
        case 3:  // the road carries what waits, both ways
            for (int i = 0; i < 64 && (!side.outbox.empty() || !other.outbox.empty()); ++i)
                for (side_t* from : sides) {
                    side_t& to = from == &viewer ? controlled : viewer;
                    if (from->outbox.empty())
                        continue;
                    const std::vector<uint8_t> bytes = std::move(from->outbox.front());
                    from->outbox.pop_front();
                    if (prot::packet_ref_t packet = decode(bytes.data(), bytes.size()))
                        (void)to.endpoint->on_peer_packet(packet);
                }
            break;
        case 4: {  // a packet read from the device
            const uint8_t* n = take(1);
            if (!n)
                return;
            const uint8_t* p = take(*n);
            if (!p)
                return;
            side.endpoint->on_packet(base::shared_buffer_t::from_bytes(p, *n));
            break;
        }
        case 5: side.endpoint->on_written(); break;
        case 6: side.endpoint->on_error(true); break;
        default: {  // an interface or a route of this side's machine
            const uint8_t* p = take(5);
            if (!p)
                return;
            vexnet::net_interface_t i;
            i.address = address_of(p);
            i.netmask = ip_address_t::from_ipv4(vexnet::ipv4_t::netmask(p[4] % 33));
            std::vector<vexnet::net_interface_t>& list =
                p[4] & 0x80 ? side.route_table : side.machine;
            if (list.size() < 8)
                list.push_back(i);
            break;
        }
        }
        check(*viewer.endpoint);
        check(*controlled.endpoint);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    // Devices open only inside a namespace of the fuzzer's own.
    if (::unshare(CLONE_NEWNET) != 0)
        tun_device_t::set_node_path("/nonexistent/tun");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { run_input(data, size); }, "fuzz");
    scheduler.run();
    return 0;
}
