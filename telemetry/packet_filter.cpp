#include "telemetry/packet_filter.h"

#include "prot/dispatch.h"
#include "telemetry/telemetry_packets.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_msgs.h"

namespace telemetry {

namespace {

using answer_msg_t = vexnet::packet_msg_t<telemetry_response_pkt_t>;

fiber::msg_ref_t wrap_answer(vexnet::conn_sender_t* channel, const prot::packet_ref_t& packet,
                             uint16_t stream_id, uint8_t flag) {
    // Another component's decoder may hold the slot.
    if (!dynamic_cast<telemetry_response_pkt_t*>(packet.get()))
        return nullptr;
    return fiber::msg_ref_t(answer_msg_t::make(channel, packet, stream_id, flag));
}

}  // namespace

telemetry_packet_filter_t::telemetry_packet_filter_t() = default;

telemetry_packet_filter_t::~telemetry_packet_filter_t() = default;

void telemetry_packet_filter_t::install(vexnet::conn_sender_t& channel) {
    constexpr uint8_t code = telemetry_response_pkt_t::type_code;
    if (channel.wrappers[code])
        return;
    channel.dispatcher().register_decoder(code,
                                          &base::prot::decode_packet<telemetry_response_pkt_t>);
    channel.wrappers[code] = &wrap_answer;
}

prot::packet_ref_t telemetry_packet_filter_t::translate(vexnet::conn_sender_t* channel,
                                                        const fiber::msg_ref_t& message) {
    return prot::packet_ref_t(answer_msg_t::from(message.get(), channel).get());
}

void telemetry_packet_filter_t::on_new_link(vexnet::conn_sender_t* channel) {
    if (channel)
        install(*channel);
}

}  // namespace telemetry
