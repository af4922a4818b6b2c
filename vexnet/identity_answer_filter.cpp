#include "vexnet/identity_answer_filter.h"

#include "prot/dispatch.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_reports.h"

namespace vexnet {

namespace {

using answer_msg_t = packet_msg_t<relay_pkt_4f_t>;

fiber::msg_ref_t wrap_answer(conn_sender_t* channel, const prot::packet_ref_t& packet,
                             uint16_t stream_id, uint8_t flag) {
    // Another component's decoder may hold the slot.
    if (!dynamic_cast<relay_pkt_4f_t*>(packet.get()))
        return nullptr;
    return fiber::msg_ref_t(answer_msg_t::make(channel, packet, stream_id, flag));
}

}  // namespace

identity_answer_filter_t::identity_answer_filter_t() = default;

identity_answer_filter_t::~identity_answer_filter_t() = default;

void identity_answer_filter_t::install(conn_sender_t& channel) {
    constexpr uint8_t code = relay_pkt_4f_t::type_code;
    if (channel.wrappers[code])
        return;
    channel.dispatcher().register_decoder(code, &base::prot::decode_packet<relay_pkt_4f_t>);
    channel.wrappers[code] = &wrap_answer;
}

prot::packet_ref_t identity_answer_filter_t::translate(conn_sender_t* channel,
                                                       const fiber::msg_ref_t& message) {
    return prot::packet_ref_t(answer_msg_t::from(message.get(), channel).get());
}

void identity_answer_filter_t::on_new_link(conn_sender_t* channel) {
    if (channel)
        install(*channel);
}

}  // namespace vexnet
