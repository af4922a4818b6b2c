#include "frontend/abook/service_requests.h"

#include "frontend/abook/roster_client.h"
#include "ipc/ipc_packets.h"
#include "ipc/service_packets.h"
#include "prot/packet_sink.h"

namespace abook {

service_requests_t::service_requests_t(prot::packet_sink_t& channel, const roster_client_t& roster,
                                       observer_count_t observers)
    : channel_(channel), roster_(roster), observers_(std::move(observers)) {}

service_requests_t::~service_requests_t() = default;

bool service_requests_t::post_ipc_38(uint32_t value) {
    if (!roster_.roster_listener())
        return false;
    channel_.send(ipc::ipc_pkt_38_t(value, 0), 0, -1);
    return true;
}

bool service_requests_t::post_ipc_38_flagged(uint32_t value) {
    if (!roster_.roster_listener())
        return false;
    channel_.send(ipc::ipc_pkt_38_t(value, ipc::ipc_pkt_38_t::flag_stop), 0, -1);
    return true;
}

void service_requests_t::post_ipc_19(uint32_t value) {
    channel_.send(ipc::ipc_pkt_19_t(ipc::ipc_pkt_19_t::op_wake_peer, value), 0, -1);
}

void service_requests_t::post_ipc_19_action2() {
    channel_.send(ipc::ipc_pkt_19_t(ipc::ipc_pkt_19_t::op_device_list, 0), 0, -1);
}

void service_requests_t::post_ipc_19_action3() {
    channel_.send(ipc::ipc_pkt_19_t(ipc::ipc_pkt_19_t::op_action3, 0), 0, -1);
}

bool service_requests_t::post_ipc_31() {
    if (!observers_ || observers_() == 0)
        return false;
    channel_.send(ipc::ipc_pkt_31_t(roster_.account_token()), 0, -1);
    return true;
}

bool service_requests_t::post_ipc_33(uint64_t value) {
    if (!observers_ || observers_() == 0)
        return false;
    channel_.send(ipc::ipc_pkt_33_t(value), 0, -1);
    return true;
}

bool service_requests_t::post_ipc_23(uint64_t value, const base::string_t& text) {
    if (value == 0 || text.empty())
        return false;
    channel_.send(ipc::ipc_pkt_23_t(value, text, roster_.account_token()), 0, -1);
    return true;
}

void service_requests_t::post_ipc_16() { channel_.send(ipc::ipc_pkt_16_t(0), 0, -1); }

void service_requests_t::post_ipc_07(uint32_t value) {
    channel_.send(ipc::ipc_pkt_07_t(value), 0, -1);
}

}  // namespace abook
