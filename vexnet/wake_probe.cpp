#include "vexnet/wake_probe.h"

#include <cerrno>
#include <cstring>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "vexnet/address.h"
#include "vexnet/relay_answers.h"
#include "vexnet/udp_socket.h"

namespace vexnet {

namespace {

const base::logger_t& probe_log() {
    static const base::logger_t logger("wake_probe");
    return logger;
}

constexpr uint8_t probe_code = 0x06;
constexpr uint8_t answer_code = 0x07;
constexpr uint32_t answer_bytes = 7;

}  // namespace

woa_reporter_t::~woa_reporter_t() = default;

bool wake_probe_allowed(uint32_t ipv4, const std::vector<net_interface_t>& interfaces) {
    if ((ipv4 >> 24) == 127)
        return true;
    for (const net_interface_t& i : interfaces) {
        if (!i.address.is_ipv4() || !i.netmask.is_ipv4())
            continue;
        const uint32_t own = i.address.ipv4().to_host_u32();
        const uint32_t mask = i.netmask.ipv4().to_host_u32();
        if (own != 0 && (own & mask) == (ipv4 & mask))
            return true;
    }
    return false;
}

void wake_device_probe(const woa_device_entry_t& entry, woa_reporter_t& reporter,
                       const wake_probe_timing_t& timing) {
    const base::string_t device = relay_pkt_02_t::woa_device_text(entry.device);
    const ip_address_t ip = ip_address_t::from_ipv4(ipv4_t::from_host_u32(entry.ipv4));
    std::vector<net_interface_t> interfaces;
    if (!enumerate_interfaces(interfaces))
        interfaces.clear();
    if (!wake_probe_allowed(entry.ipv4, interfaces)) {
        probe_log().warning("device %s at %s is outside the local networks: not probed",
                            device.c_str(), ip.to_string().c_str());
        return;
    }
    const address_t destination = address_t::from_ip(ip, timing.port);
    uint8_t probe[17];
    probe[0] = probe_code;
    memcpy(probe + 1, entry.device.data(), 16);
    probe_log().info("probing device %s at %s", device.c_str(),
                     ip.to_string_with_port(timing.port).c_str());

    udp_socket_t socket;
    if (!socket.send_to(destination, probe, sizeof probe)) {
        probe_log().error("probe of %s not sent: errno %d", device.c_str(), errno);
        return;
    }
    fiber::timer_t give_up;
    fiber::timer_t resend;
    give_up.start(timing.give_up_ms);
    resend.start(timing.resend_ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            break;
        if (m->is<udp::data_msg_t>() && fiber::msg_field0<udp_socket_t*>(*m) == &socket) {
            const auto* d = static_cast<udp::data_msg_t*>(m.get());
            if (!d->source.ip().equals(ip)) {
                probe_log().warning("answer for %s from %s ignored: not the probed address",
                                    device.c_str(), d->source.ip().to_string().c_str());
                continue;
            }
            if (d->bytes.size() < answer_bytes) {
                probe_log().warning("answer of %u bytes for %s ignored", d->bytes.size(),
                                    device.c_str());
                continue;
            }
            if (d->bytes.data()[0] != answer_code) {
                probe_log().warning("answer with code 0x%02x for %s ignored",
                                    unsigned(d->bytes.data()[0]), device.c_str());
                continue;
            }
            const mac_address_t mac = mac_address_t::from_bytes(d->bytes.data() + 1);
            probe_log().info("device %s has hardware address %s", device.c_str(),
                             mac.to_string().c_str());
            if (!reporter.has_relay_connection())
                continue;
            const result_t r = reporter.woa_report_device(entry.device, {mac});
            if (r.succeeded())
                probe_log().info("device %s reported", device.c_str());
            else
                probe_log().error("report of device %s failed: %s", device.c_str(),
                                  r.to_name().c_str());
            break;
        }
        if (m->is<udp::error_msg_t>() && fiber::msg_field0<udp_socket_t*>(*m) == &socket) {
            probe_log().error("probe of %s failed: %s", device.c_str(),
                              static_cast<udp::error_msg_t*>(m.get())->result.to_name().c_str());
            break;
        }
        if (m->is<fiber::timer_t::expired_msg_t>()) {
            const fiber::timer_t* which = fiber::msg_field0<fiber::timer_t*>(*m);
            if (which == &give_up) {
                probe_log().info("device %s did not answer within %u ms", device.c_str(),
                                 timing.give_up_ms);
                break;
            }
            if (which == &resend) {
                if (!socket.send_to(destination, probe, sizeof probe))
                    probe_log().error("probe of %s not sent again: errno %d", device.c_str(),
                                      errno);
                resend.start(timing.resend_ms);
            }
        }
    }
    give_up.stop();
    resend.stop();
}

}  // namespace vexnet
