// Framing of arbitrary peer bytes in every mode of the packet stream. The
// first byte picks the mode and the read chunking; the rest is the wire.
// For the fixed-width modes the packets read back re-encode to exactly the
// bytes they were cut from, whether sent anew or passed on as cut (with
// the prefix the cutter keeps in front of them), one after the other.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log/log.h"
#include "fiber/msg.h"
#include "vexnet/packet_stream.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace {

class wire_stream_t : public vexnet::packet_stream_t {
public:
    wire_stream_t(uint32_t mode, const uint8_t* data, size_t size, uint32_t chunk)
        : packet_stream_t(mode, 0), data_(data), size_(size), chunk_(chunk) {}
    uint32_t write(const void* bytes, uint32_t length) override {
        auto* p = static_cast<const uint8_t*>(bytes);
        written.insert(written.end(), p, p + length);
        return length;
    }
    uint32_t read(void* buffer, uint32_t length) override {
        size_t n = std::min<size_t>({length, chunk_, size_ - at_});
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return uint32_t(n);
    }
    bool request_send_notification() override { return false; }
    std::vector<uint8_t> written;

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint32_t chunk_;
};

const uint32_t modes[] = {vexnet::framing_raw, vexnet::framing_u8, vexnet::framing_u16,
                          vexnet::framing_u32, vexnet::framing_varint};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        base::log_set_max_level(base::log_explode);
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    uint32_t mode = modes[data[0] % 5];
    uint32_t chunk = 1u + (data[0] >> 3) * 7u;
    ++data;
    --size;
    base::ref_ptr_t<wire_stream_t> in(new wire_stream_t(mode, data, size, chunk));
    in->set_receiving();
    base::ref_ptr_t<wire_stream_t> out(new wire_stream_t(mode, nullptr, 0, 1));
    size_t packets = 0;
    bool closed = false;
    // Read packets are sent back and must give the same bytes, until one
    // the sender refuses: a frame of exactly a short prefix's largest
    // length (255 for one byte, 65535 for two) is read but never sent.
    bool echoing = mode != vexnet::framing_raw && mode != vexnet::framing_varint;
    while (fiber::msg_ref_t m = in->take_local()) {
        if (m->is<vexnet::data_msg_t>()) {
            base::shared_buffer_t b = static_cast<vexnet::data_msg_t*>(m.get())->bytes();
            if (b.size() > vexnet::packet_stream_t::max_packet_bytes)
                abort();
            ++packets;
            if (echoing) {
                try {
                    if (packets % 2)
                        (void)out->send_buffer(b);
                    else
                        // Any result will do: the target looks for crashes, not for delivery.
                        (void)out->send(b.data(), b.size());
                } catch (const vexnet::socket_exception_t&) {
                    echoing = false;
                }
            }
        } else if (m->is<vexnet::close_msg_t>()) {
            if (closed || !in->is_broken())
                abort();
            closed = true;
        }
    }
    if (in->is_broken() != closed)
        abort();
    if (echoing) {
        // memcmp may not be given the null data of an empty output.
        if (out->written.size() > size ||
            (!out->written.empty() &&
             std::memcmp(out->written.data(), data, out->written.size()) != 0))
            abort();
    }
    (void)packets;
    return 0;
}
