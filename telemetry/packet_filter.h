// telemetry/packet_filter.h: teaches the relay connection the telemetry
// server's answer (0x41), which its own packet table leaves out, so that
// each answer is parsed once on the relay fiber and reaches the service
// hub as the answer of its 0x40 request.
#pragma once

#include "fiber/msg.h"
#include "prot/packet.h"
#include "vexnet/relay_conn.h"

namespace vexnet {
class conn_sender_t;
}

namespace telemetry {

class telemetry_packet_filter_t : public vexnet::packet_filter_t {
public:
    telemetry_packet_filter_t();
    ~telemetry_packet_filter_t() override;

    // Enters the decoder and wrapper of 0x41 in `channel` unless it has a
    // wrapper for 0x41 already.
    static void install(vexnet::conn_sender_t& channel);

    prot::packet_ref_t translate(vexnet::conn_sender_t* channel,
                                 const fiber::msg_ref_t& message) override;
    void on_new_link(vexnet::conn_sender_t* channel) override;
};

}  // namespace telemetry
