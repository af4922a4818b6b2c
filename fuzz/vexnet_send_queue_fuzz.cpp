// The receiving side of the send queue: arbitrary frames are split and
// decoded (a hostile channel, chunk or record length must close the link,
// never crash or hold unbounded bytes); and records built from the input
// go through encode, split and decode and must come back equal and in
// order per channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/msg.h"
#include "tests/vexnet/memory_stream.h"
#include "vexnet/blob_msg.h"
#include "vexnet/packet_stream.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"

namespace {

using bytes_t = std::vector<uint8_t>;

using vexnet::test::memory_stream_t;

class u16_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 7;
    u16_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    void serialise(base::prot::data_writer_t& w) const override { w.write_u16(v); }
    void deserialise(base::prot::data_reader_t& r) override { r.read_u16(v); }
    uint16_t v = 0;
};

fiber::msg_ref_t on_u16(vexnet::send_queue_t&, const prot::packet_ref_t&, uint8_t) {
    return nullptr;
}

void hostile_frames(const uint8_t* data, size_t size) {
    base::ref_ptr_t<memory_stream_t> stream(new memory_stream_t);
    vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(stream.get(), false));
    queue->dispatcher().register_decoder(7, &base::prot::decode_packet<u16_packet_t>);
    queue->set_handler(7, &on_u16, data[0] & 1);
    // Each input byte below 4 cuts a frame: chunks and records cross them.
    size_t start = 1;
    for (size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] < 4) {
            for (fiber::msg_ref_t m = queue->on_frame(data + start, uint32_t(i - start)); m;
                 m = m->take_next()) {
                if (m->is<vexnet::blob_msg_t>() &&
                    static_cast<vexnet::blob_msg_t*>(m.get())->channel >=
                        vexnet::send_queue_t::channel_count)
                    abort();
            }
            start = i;
        }
    }
}

void round_trip(const uint8_t* data, size_t size) {
    base::ref_ptr_t<memory_stream_t> tx(new memory_stream_t);
    base::ref_ptr_t<memory_stream_t> rx(new memory_stream_t);
    vexnet::send_queue_ref_t sender(new vexnet::send_queue_t(tx.get(), false));
    vexnet::send_queue_ref_t receiver(new vexnet::send_queue_t(rx.get(), false));
    sender->set_class(data[0] % 4);
    std::map<uint8_t, std::vector<bytes_t>> expected;
    // Each record: channel byte, length byte (x 37), then that many bytes.
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t channel = data[at] % vexnet::send_queue_t::channel_count;
        const uint32_t length = uint32_t(data[at + 1]) * 37;
        at += 2;
        bytes_t r(length);
        for (uint32_t i = 0; i < length; ++i)
            r[i] = data[(at + i) % size];
        (void)sender->push(r.data(), length, channel, 0);
        expected[channel].push_back(r);
        at += length % 7;
    }
    while (sender->queued())
        sender->on_send_notification();
    rx->receive_bytes(tx->written.data(), uint32_t(tx->written.size()));
    std::map<uint8_t, std::vector<bytes_t>> got;
    while (fiber::msg_ref_t m = rx->take_local()) {
        if (!m->is<vexnet::data_msg_t>())
            abort();
        base::shared_buffer_t frame = static_cast<vexnet::data_msg_t*>(m.get())->bytes();
        for (fiber::msg_ref_t out = receiver->on_frame(frame.data(), frame.size()); out;
             out = out->take_next()) {
            auto* blob = static_cast<vexnet::blob_msg_t*>(out.get());
            got[blob->channel].emplace_back(blob->bytes.data(),
                                            blob->bytes.data() + blob->bytes.size());
        }
    }
    if (got != expected)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 16))
        return 0;
    hostile_frames(data, size);
    round_trip(data, size);
    return 0;
}
