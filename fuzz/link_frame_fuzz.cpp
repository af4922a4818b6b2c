// Link frames from a peer: the frame parser (stream id, the 0xff prefix
// packet with its data block) and the channel's translation of a frame
// into a packet or port message. Parsed parts must lie inside the frame,
// and a prefixed frame rebuilt from its parts must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/msg.h"
#include "prot/dispatch.h"
#include "prot/packet.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_sender.h"
#include "vexnet/socket_msgs.h"

namespace {

// Any type code: a revision byte, a u16 and a counted run of bytes.
class any_packet_t : public prot::packet_t {
public:
    any_packet_t() : packet_t(0) {}
    void deserialise(base::prot::data_reader_t& r) override {
        uint8_t revision = 0;
        r.read_u8(revision);
        r.read_u16(value);
        uint32_t n = 0;
        r.read_u32(n);
        if (r.failed() || n > r.remaining()) {
            r.on_overflow();
            return;
        }
        (void)r.skip(n);
    }
    uint16_t value = 0;
};

fiber::msg_ref_t wrap(vexnet::conn_sender_t* c, const prot::packet_ref_t& p, uint16_t, uint8_t) {
    return fiber::msg_ref_t(new fiber::base_msg_t<vexnet::conn_sender_t*>(c));
}

bool inside(const uint8_t* p, uint32_t n, const uint8_t* data, size_t size) {
    return p >= data && p + n <= data + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (base::log_set_max_level(base::log_crash), true);
    (void)quiet;
    if (size > 70000)
        return 0;
    vexnet::link_frame_t f;
    if (vexnet::parse_link_frame(data, uint32_t(size), f)) {
        if (!inside(f.body, f.body_length, data, size))
            abort();
        if (f.prefixed) {
            if (!inside(f.block, f.block_length, data, size) || f.body_length == 0)
                abort();
            std::vector<uint8_t> again = {0, 0, 0xff, f.body[0]};
            for (int i = 7; i >= 0; --i)
                again.push_back(uint8_t(f.flags >> (8 * i)));
            for (int i = 3; i >= 0; --i)
                again.push_back(uint8_t(f.block_length >> (8 * i)));
            again.insert(again.end(), f.block, f.block + f.block_length);
            again.push_back(0);
            again.push_back(0);
            again.insert(again.end(), f.body, f.body + f.body_length);
            if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
                abort();
        }
    }

    base::ref_ptr_t<vexnet::buffered_stream_t> stream(new vexnet::buffered_stream_t(2));
    vexnet::conn_sender_t channel(stream.get(), false);
    for (uint32_t t = 0; t < 256; t += 3) {
        channel.dispatcher().register_decoder(uint8_t(t), &base::prot::decode_packet<any_packet_t>);
        if (t % 2)
            channel.wrappers[t] = &wrap;
    }
    fiber::msg_ref_t frame(new vexnet::frame_msg_t(
        stream.get(), base::shared_buffer_t::from_bytes(data, uint32_t(size))));
    fiber::msg_ref_t out = channel.translate(frame);
    if (out && out->is<vexnet::frame_msg_t>() && out.get() != frame.get())
        abort();
    return 0;
}
