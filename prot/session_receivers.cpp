#include "prot/session_receivers.h"

#include "prot/controller_packets.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/session_space.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"

namespace prot {

namespace {

using base::prot::decode_packet;

constexpr uint8_t service_viewing_codes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x18,
                                             0x1a, 0x1f, 0x20, 0x32, 0x4a, 0x4b, 0x4d, 0x50};
constexpr uint8_t service_controlled_codes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                0x06, 0x18, 0x1a, 0x1f, 0x20, 0x28,
                                                0x29, 0x4a, 0x4b, 0x4d, 0x50};

}  // namespace

bool on_viewing_side(session_receiver_t receiver) {
    switch (receiver) {
    case session_receiver_t::viewer_controller:
    case session_receiver_t::viewer_screen:
    case session_receiver_t::viewer_clipboard:
    case session_receiver_t::viewer_audio:
    case session_receiver_t::viewer_file_transfer:
    case session_receiver_t::service_viewing_side: return true;
    default: return false;
    }
}

std::span<const uint8_t> session_receiver_codes(session_receiver_t receiver) {
    using namespace session_codes;
    switch (receiver) {
    case session_receiver_t::viewer_controller: return viewer_controller;
    case session_receiver_t::viewer_screen: return viewer_screen;
    case session_receiver_t::controlled_session: return controlled_session;
    case session_receiver_t::controlled_screen_source: return controlled_screen_source;
    case session_receiver_t::controlled_keyboard: return controlled_keyboard;
    case session_receiver_t::controlled_input: return controlled_input;
    case session_receiver_t::viewer_clipboard:
    case session_receiver_t::controlled_clipboard: return clipboard;
    case session_receiver_t::viewer_audio:
    case session_receiver_t::controlled_audio: return audio_receiver;
    case session_receiver_t::viewer_file_transfer:
    case session_receiver_t::controlled_file_transfer: return file_transfer;
    case session_receiver_t::service_viewing_side: return service_viewing_codes;
    case session_receiver_t::service_controlled_side: return service_controlled_codes;
    }
    return {};
}

base::prot::packet_decoder_t session_decoder(uint8_t code, bool viewing_side) {
    switch (code) {
    case sess_hello_pkt_t::type_code: return &decode_packet<sess_hello_pkt_t>;
    case sess_hello_reply_pkt_t::type_code: return &decode_packet<sess_hello_reply_pkt_t>;
    case sess_end_pkt_t::type_code: return &decode_packet<sess_end_pkt_t>;
    case sess_pkt_03_t::type_code: return &decode_packet<sess_pkt_03_t>;
    case sess_pkt_04_t::type_code: return &decode_packet<sess_pkt_04_t>;
    case sess_pkt_05_t::type_code: return &decode_packet<sess_pkt_05_t>;
    case sess_feature_state_pkt_t::type_code: return &decode_packet<sess_feature_state_pkt_t>;
    case sess_option_pkt_t::type_code: return &decode_packet<sess_option_pkt_t>;
    case sess_monitor_list_pkt_t::type_code: return &decode_packet<sess_monitor_list_pkt_t>;
    case sess_select_monitor_pkt_t::type_code: return &decode_packet<sess_select_monitor_pkt_t>;
    case sess_cursor_shape_pkt_t::type_code: return &decode_packet<sess_cursor_shape_pkt_t>;
    case sess_region_pkt_t::type_code: return &decode_packet<sess_region_pkt_t>;
    case sess_legacy_key_pkt_t::type_code: return &decode_packet<sess_legacy_key_pkt_t>;
    case sess_key_request_pkt_t::type_code: return &decode_packet<sess_key_request_pkt_t>;
    case sess_pointer_pkt_t::type_code: return &decode_packet<sess_pointer_pkt_t>;
    case sess_clipboard_pkt_t::type_code: return &decode_packet<sess_clipboard_pkt_t>;
    case sess_audio_frame_pkt_t::type_code: return &decode_packet<sess_audio_frame_pkt_t>;
    case sess_pointer_position_pkt_t::type_code: return &decode_packet<sess_pointer_position_pkt_t>;
    case sess_state_notice_pkt_t::type_code: return &decode_packet<sess_state_notice_pkt_t>;
    case sess_privacy_image_pkt_t::type_code: return &decode_packet<sess_privacy_image_pkt_t>;
    case sess_clip_file_data_pkt_t::type_code: return &decode_packet<sess_clip_file_data_pkt_t>;
    case sess_clip_file_list_pkt_t::type_code: return &decode_packet<sess_clip_file_list_pkt_t>;
    case sess_pkt_18_t::type_code: return &decode_packet<sess_pkt_18_t>;
    case sess_clip_file_request_pkt_t::type_code:
        return &decode_packet<sess_clip_file_request_pkt_t>;
    case sess_pkt_1a_t::type_code: return &decode_packet<sess_pkt_1a_t>;
    case sess_chat_pkt_t::type_code: return &decode_packet<sess_chat_pkt_t>;
    case sess_input_notice_pkt_t::type_code: return &decode_packet<sess_input_notice_pkt_t>;
    case sess_keyboard_layout_pkt_t::type_code: return &decode_packet<sess_keyboard_layout_pkt_t>;
    case 0x1e:
        if (viewing_side)
            return &decode_packet<sess_sysinfo_pkt_t>;
        return &decode_packet<sess_key_event_pkt_t>;
    case sess_pkt_1f_t::type_code: return &decode_packet<sess_pkt_1f_t>;
    case sess_file_request_pkt_t::type_code: return &decode_packet<sess_file_request_pkt_t>;
    case sess_file_response_pkt_t::type_code: return &decode_packet<sess_file_response_pkt_t>;
    case sess_file_paths_pkt_t::type_code: return &decode_packet<sess_file_paths_pkt_t>;
    case sess_wb_begin_pkt_t::type_code: return &decode_packet<sess_wb_begin_pkt_t>;
    case sess_wb_end_pkt_t::type_code: return &decode_packet<sess_wb_end_pkt_t>;
    case sess_wb_tool_pkt_t::type_code: return &decode_packet<sess_wb_tool_pkt_t>;
    case sess_option_reply_pkt_t::type_code: return &decode_packet<sess_option_reply_pkt_t>;
    case sess_stream_ack_pkt_t::type_code: return &decode_packet<sess_stream_ack_pkt_t>;
    case sess_pointer_event_pkt_t::type_code: return &decode_packet<sess_pointer_event_pkt_t>;
    case sess_monitor_index_pkt_t::type_code: return &decode_packet<sess_monitor_index_pkt_t>;
    case sess_pkt_4a_t::type_code: return &decode_packet<sess_pkt_4a_t>;
    case sess_pkt_4b_t::type_code: return &decode_packet<sess_pkt_4b_t>;
    case sess_pkt_4d_t::type_code: return &decode_packet<sess_pkt_4d_t>;
    case sess_text_input_pkt_t::type_code: return &decode_packet<sess_text_input_pkt_t>;
    case sess_properties_pkt_t::type_code: return &decode_packet<sess_properties_pkt_t>;
    case sess_display_size_pkt_t::type_code: return &decode_packet<sess_display_size_pkt_t>;
    default: return nullptr;
    }
}

void attach_session_decoders(session_receiver_t receiver,
                             base::prot::message_dispatcher_t& dispatcher) {
    const bool viewing = on_viewing_side(receiver);
    for (uint8_t code : session_receiver_codes(receiver)) {
        base::prot::packet_decoder_t decoder = session_decoder(code, viewing);
        if (decoder.is_set())
            dispatcher.register_decoder(code, decoder);
    }
}

}  // namespace prot
