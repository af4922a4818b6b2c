// vexnet/wake_probe.h: asks a device of the local network for its
// hardware address over UDP (for Wake-on-LAN later) and reports the
// answer to the relay.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "vexnet/host_identity.h"

namespace vexnet {

// One entry of the relay's device list: the device's IPv4 address (host
// order) and its 16-byte id.
struct woa_device_entry_t {
    uint32_t ipv4 = 0;
    std::array<uint8_t, 16> device{};
};

// What the probe needs of the relay side: the main relay connection's
// device report. Called on the probing fiber.
class woa_reporter_t {
public:
    virtual ~woa_reporter_t();
    // False while there is no main relay connection: the probe then waits
    // on for another answer or its limit.
    virtual bool has_relay_connection() const = 0;
    virtual result_t woa_report_device(const std::array<uint8_t, 16>& device,
                                       const std::vector<mac_address_t>& macs) = 0;
};

struct wake_probe_timing_t {
    uint32_t give_up_ms = 10000;
    uint32_t resend_ms = 2250;
    uint16_t port = 667;
};

// Whether the relay may have `ipv4` probed: it lies in the subnet of one
// of `interfaces` (their IPv4 addresses and netmasks), or is a loopback
// address. A relay must not turn its clients into scanners of other
// networks.
bool wake_probe_allowed(uint32_t ipv4, const std::vector<net_interface_t>& interfaces);

// Runs to completion on the calling fiber: sends 0x06 and the device id to
// the device's UDP port, again every resend_ms, until an answer 0x07 with
// six MAC bytes comes from the probed address (answers from any other
// address are logged and ignored), the limit passes, the socket fails or
// the fiber is asked to quit; a valid answer is reported through
// `reporter` when it has a relay connection. An address that
// wake_probe_allowed refuses (for the interfaces found now) is logged and
// not probed. Outcomes are log lines; socket-layer exceptions pass.
void wake_device_probe(const woa_device_entry_t& entry, woa_reporter_t& reporter,
                       const wake_probe_timing_t& timing = {});

}  // namespace vexnet
