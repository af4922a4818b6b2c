#include "vexnet/relay_msgs.h"

#include "base/prot/data_reader.h"
#include "vexnet/blob_msg.h"

namespace vexnet {

relay_packet_table_t::relay_packet_table_t() : logger_("relay_packets") {}

relay_packet_table_t::~relay_packet_table_t() = default;

fiber::msg_ref_t relay_packet_table_t::decode_packet(conn_sender_t* channel, const void* bytes,
                                                     uint32_t length) {
    base::prot::data_reader_be_t reader(bytes, length);
    prot::packet_ref_t packet = dispatcher_.dispatch(reader);
    if (!packet)
        return nullptr;
    const relay_wrapper_t wrap = wrappers_[packet->type_code()];
    if (!wrap) {
        logger_.error("relay packet type %u has no message class: dropped",
                      unsigned(packet->type_code()));
        return nullptr;
    }
    return fiber::msg_ref_t(wrap(channel, packet, 0, 0));
}

fiber::msg_ref_t relay_packet_table_t::translate(conn_sender_t* channel,
                                                 const base::shared_buffer_t& frame) {
    if (frame.size() < 2)
        return nullptr;
    const uint8_t* p = frame.data();
    const uint16_t stream_id = uint16_t(p[0] << 8 | p[1]);
    if (stream_id != 0)
        return fiber::msg_ref_t(new blob_msg_t(channel, frame.slice(2), stream_id, 0));
    return decode_packet(channel, p + 2, frame.size() - 2);
}

}  // namespace vexnet
