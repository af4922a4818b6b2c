// A played-back recording's messages through the sequence window and the
// resynchroniser: the input is a script of steps (one opcode byte, then
// for message steps a length byte and that many bytes). Whatever comes,
// the window keeps its bounds, a rewritten message keeps its length, and
// every message the resynchroniser forwards decodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/transfer_packets.h"
#include "session/recording/seq_window.h"

namespace {

void add_decoders(base::prot::message_dispatcher_t& d) {
    d.register_decoder(prot::sess_key_request_pkt_t::type_code,
                       &base::prot::decode_packet<prot::sess_key_request_pkt_t>);
    d.register_decoder(prot::sess_audio_frame_pkt_t::type_code,
                       &base::prot::decode_packet<prot::sess_audio_frame_pkt_t>);
    d.register_decoder(prot::sess_option_pkt_t::type_code,
                       &base::prot::decode_packet<prot::sess_option_pkt_t>);
}

struct checking_target_t : recording::i_playback_target_t {
    base::prot::message_dispatcher_t dispatcher;
    checking_target_t() {
        add_decoders(dispatcher);
        dispatcher.register_decoder(0x43, &base::prot::decode_packet<prot::sess_stream_ack_pkt_t>);
    }
    void deliver(const uint8_t* bytes, uint32_t length) override {
        base::prot::data_reader_be_t reader(bytes, length);
        if (!dispatcher.dispatch(reader))
            abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    recording::playback_seq_window_t window(0, 1);
    add_decoders(window.dispatcher());
    checking_target_t target;
    recording::playback_resync_t resync(recording::playback_resync_t::off, 0, target);
    add_decoders(resync.dispatcher());
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op % 8) {
        case 0:
        case 1: {
            if (at >= size)
                return 0;
            const size_t n = data[at++];
            std::vector<uint8_t> message(data + at, data + at + (n < size - at ? n : size - at));
            at += message.size();
            const std::vector<uint8_t> before = message;
            if (op % 8 == 0) {
                const int32_t r = window.process(message.data(), uint32_t(message.size()));
                if (r != 0 && message != before)
                    abort();  // refused, yet changed
            } else {
                resync.on_bytes(message.data(), uint32_t(message.size()));
            }
            break;
        }
        case 2: {
            uint8_t out = 0;
            const bool was_full = uint8_t(window.last() + 1) == window.first();
            const int32_t r = window.reserve(out);
            if ((r == 2) != was_full)
                abort();
            break;
        }
        case 3: window.finish(); break;
        case 4: window.run(); break;
        case 5: resync.arm(); break;
        case 6: resync.rebase(); break;
        default:
            if (op & 0x80)
                resync.disarm();
            else
                window.reset();
            break;
        }
        window.describe();
    }
    return 0;
}
