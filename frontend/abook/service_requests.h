// frontend/abook/service_requests.h: the front end's small requests to its
// service beside the roster requests, on the same service channel: the
// relay notification listener (IPC 0x38), wake requests (0x19), the
// list (0x31), id (0x33) and stored-value (0x23) requests, 0x16 and the
// configuration-layer notice (0x07). The packets' owners in the service
// decide what each does; this side fixes only when one is sent.
//
// Any thread: the channel serialises its writers.
#pragma once

#include <cstdint>
#include <functional>

#include "base/text/string.h"

namespace prot {
class packet_sink_t;
}

namespace abook {

class roster_client_t;

class service_requests_t {
public:
    // How many account observers the front end has now.
    using observer_count_t = std::function<uint32_t()>;

    // Borrowed, outliving this object: the service channel and the roster
    // client (its listener and its account token).
    service_requests_t(prot::packet_sink_t& channel, const roster_client_t& roster,
                       observer_count_t observers);
    service_requests_t(const service_requests_t&) = delete;
    service_requests_t& operator=(const service_requests_t&) = delete;
    ~service_requests_t();

    // 0x38: follow the relay's notifications of `value` (the flagged form:
    // stop following). False, nothing sent, while no roster listener is
    // registered. The key travels as 16 bits.
    bool post_ipc_38(uint32_t value);
    bool post_ipc_38_flagged(uint32_t value);
    // 0x19 with action 1 and `value`; with action 2 or 3 and value 0.
    void post_ipc_19(uint32_t value);
    void post_ipc_19_action2();
    void post_ipc_19_action3();
    // 0x31 with the account token; 0x33 with `value`. Each false, nothing
    // sent, while the front end has no account observer.
    bool post_ipc_31();
    bool post_ipc_33(uint64_t value);
    // 0x23 storing `text` under `value` with the account token; false,
    // nothing sent, for value 0 or an empty text.
    bool post_ipc_23(uint64_t value, const base::string_t& text);
    // 0x16 with value 0.
    void post_ipc_16();
    // 0x07: configuration layer `value` was rewritten.
    void post_ipc_07(uint32_t value);

private:
    prot::packet_sink_t& channel_;
    const roster_client_t& roster_;
    observer_count_t observers_;
};

}  // namespace abook
