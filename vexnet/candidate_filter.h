// vexnet/candidate_filter.h: which of the candidates a peer offers for a
// direct link this client dials when it accepts a tunnel. A request
// reaches the service before anyone authenticated it, so its candidates
// must not make the service a tool for reaching other places: nothing
// for a peer the service would refuse anyway, a bounded number of dials,
// and never this machine's own addresses (loopback, unspecified,
// multicast, an address of its interfaces) unless the peer itself runs
// here.
#pragma once

#include <cstdint>
#include <vector>

#include "vexnet/endpoint.h"
#include "vexnet/ip_address.h"

namespace vexnet {

// The candidates of `offered` that may be dialled, in their order:
// unspecified and multicast addresses never; loopback addresses and those
// in `own` only when `peer_on_this_machine`.
std::vector<ip_endpoint_t> dialable_candidates(const std::vector<ip_endpoint_t>& offered,
                                               bool peer_on_this_machine,
                                               const std::vector<ip_address_t>& own);

// The addresses of this machine's interfaces (empty when they cannot be
// listed).
std::vector<ip_address_t> own_ip_addresses();

// Direct attempts on behalf of peers: a burst of `burst`, then one per
// `interval_ms`. Any thread that serialises its calls.
class dial_budget_t {
public:
    dial_budget_t(uint32_t burst, uint32_t interval_ms)
        : burst_(burst), interval_ms_(interval_ms), credit_(burst) {}
    // True (one taken) when an attempt may start at `now_ms`.
    [[nodiscard]] bool take(uint64_t now_ms);

private:
    uint32_t burst_;
    uint32_t interval_ms_;
    uint32_t credit_;
    uint64_t filled_ms_ = 0;
    bool started_ = false;
};

}  // namespace vexnet
