// The woa probes the relay asks for, apart from the rest of the relay
// connection: the probe speaks in the interface layer's MAC addresses.
#include "vexnet/relay_conn.h"
#include "vexnet/wake_probe.h"

namespace vexnet {

namespace {

class conn_reporter_t : public woa_reporter_t {
public:
    explicit conn_reporter_t(relay_conn_t& conn) : conn_(conn) {}
    bool has_relay_connection() const override {
        return conn_.state() == client_conn_t::state_connected;
    }
    result_t woa_report_device(const std::array<uint8_t, 16>& device,
                               const std::vector<mac_address_t>& macs) override {
        std::vector<std::array<uint8_t, 6>> list;
        for (const mac_address_t& m : macs) {
            std::array<uint8_t, 6> bytes;
            std::copy(m.bytes, m.bytes + 6, bytes.begin());
            list.push_back(bytes);
        }
        return conn_.woa_report_device(device, list);
    }

private:
    relay_conn_t& conn_;
};

}  // namespace

void relay_conn_t::woa_probe(uint32_t ipv4, const std::array<uint8_t, 16>& device) {
    conn_reporter_t reporter(*this);
    woa_device_entry_t entry;
    entry.ipv4 = ipv4;
    entry.device = device;
    wake_probe_timing_t timing;
    timing.give_up_ms = woa_probe_timing_.give_up_ms;
    timing.resend_ms = woa_probe_timing_.resend_ms;
    timing.port = woa_probe_timing_.port;
    try {
        wake_device_probe(entry, reporter, timing);
    } catch (const std::exception& e) {
        logger().error("woa probe of %u.%u.%u.%u failed: %s", ipv4 >> 24, (ipv4 >> 16) & 0xff,
                       (ipv4 >> 8) & 0xff, ipv4 & 0xff, e.what());
    }
}

}  // namespace vexnet
