// session/recording/stream_types.cpp
#include "session/recording/stream_types.h"

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "codec/screen_packets.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"

namespace recording {
namespace {

// A frame packet (0x0b) as the filters and windows see it: not sequenced,
// passed on as it came. Its tiles are never decoded here.
class opaque_frame_pkt_t final : public prot::packet_t {
public:
    opaque_frame_pkt_t() : packet_t(make_type_word(0x0b, 1)) {}
};

template <typename P>
void add(base::prot::message_dispatcher_t& dispatcher, uint8_t type) {
    dispatcher.register_decoder(type, &base::prot::decode_packet<P>);
}

}  // namespace

void add_screen_stream_types(base::prot::message_dispatcher_t& dispatcher) {
    add<prot::sess_monitor_list_pkt_t>(dispatcher, prot::sess_monitor_list_pkt_t::type_code);
    add<codec::sess_pkt_0a_t>(dispatcher, 0x0a);
    add<opaque_frame_pkt_t>(dispatcher, 0x0b);
    add<prot::sess_state_notice_pkt_t>(dispatcher, prot::sess_state_notice_pkt_t::type_code);
    add<prot::sess_pkt_18_t>(dispatcher, prot::sess_pkt_18_t::type_code);
    add<prot::sess_chat_pkt_t>(dispatcher, prot::sess_chat_pkt_t::type_code);
}

void add_sound_stream_types(base::prot::message_dispatcher_t& dispatcher) {
    add<prot::sess_audio_frame_pkt_t>(dispatcher, prot::sess_audio_frame_pkt_t::type_code);
}

std::vector<uint8_t> message_bytes(const prot::packet_t& packet) {
    base::prot::byte_buffer_t out(64);
    base::prot::data_writer_be_t writer(out);
    base::prot::write_message(writer, packet);
    return std::vector<uint8_t>(out.read_pointer(), out.read_pointer() + out.readable());
}

}  // namespace recording
