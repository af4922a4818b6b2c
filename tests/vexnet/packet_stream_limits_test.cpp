// Receive limits, queued bytes and the receive switch of packet streams.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"
#include "vexnet/packet_stream.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;

// Reads hand out `wire`; writes take at most `per_write` bytes per call;
// `below` is what the transport claims to hold unsent.
class trickle_stream_t : public packet_stream_t {
public:
    explicit trickle_stream_t(uint32_t mode) : packet_stream_t(mode, 0) {}

    bytes_t wire;
    size_t at = 0;
    bytes_t written;
    uint32_t per_write = UINT32_MAX;
    uint32_t below = 0;

protected:
    uint32_t write(const void* bytes, uint32_t length) override {
        uint32_t n = std::min(length, per_write);
        written.insert(written.end(), static_cast<const uint8_t*>(bytes),
                       static_cast<const uint8_t*>(bytes) + n);
        return n;
    }
    uint32_t read(void* buffer, uint32_t length) override {
        uint32_t n = uint32_t(std::min<size_t>(length, wire.size() - at));
        std::memcpy(buffer, wire.data() + at, n);
        at += n;
        return n;
    }
    bool request_send_notification() override { return true; }
    uint32_t transport_queued() const override { return below; }
};

bytes_t varint(uint32_t v) {
    bytes_t out;
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        out.push_back(uint8_t(b | (v ? 0x80 : 0)));
    } while (v);
    return out;
}

TEST(packet_stream_t, receive_limit_is_checked_before_allocation) {
    struct row_t {
        uint32_t limit, announced;
        bool delivered;
    } rows[] = {
        {16u << 20, (16u << 20) + 1, false},
        {1000, 1000, true},
        {1000, 1001, false},
        {0xffffffffu, packet_stream_t::max_packet_bytes + 1, false},  // clamped to the fixed cap
    };
    for (const row_t& r : rows) {
        test::trace_capture_t trace;
        base::ref_ptr_t<trickle_stream_t> s(new trickle_stream_t(framing_varint));
        s->set_receive_limit(r.limit);
        EXPECT_LE(s->receive_limit(), packet_stream_t::max_packet_bytes);
        bytes_t prefix = varint(r.announced);
        s->receive_bytes(prefix.data(), uint32_t(prefix.size()));
        if (!r.delivered) {
            // Refused on the prefix alone: nothing waits for the body.
            fiber::msg_ref_t m = s->take_local();
            ASSERT_TRUE(m && m->is<close_msg_t>()) << r.announced;
            EXPECT_EQ(static_cast<close_msg_t*>(m.get())->result(), result_protocol_error);
            EXPECT_TRUE(s->is_broken());
            EXPECT_EQ(trace.count("broken stream"), 1u);
            continue;
        }
        bytes_t body(r.announced, 0x33);
        s->receive_bytes(body.data(), uint32_t(body.size()));
        fiber::msg_ref_t m = s->take_local();
        ASSERT_TRUE(m && m->is<data_msg_t>());
        EXPECT_EQ(static_cast<data_msg_t*>(m.get())->bytes().size(), r.announced);
    }
}

TEST(packet_stream_t, queued_bytes_count_down_as_the_transport_takes_them) {
    base::ref_ptr_t<trickle_stream_t> s(new trickle_stream_t(framing_u16));
    s->per_write = 3;
    s->below = 5;
    const char body[] = "0123456789";
    ASSERT_EQ(s->send(body, 10), result_success);
    EXPECT_EQ(s->queued_bytes(), 12u - 3u + 5u);
    std::vector<uint32_t> seen;
    while (s->buffered()) {
        s->flush();  // one write of 3 per call: the transport is "full" after it
        seen.push_back(s->buffered());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{6, 3, 0}));
    s->below = 0;
    EXPECT_EQ(s->queued_bytes(), 0u);
    EXPECT_EQ(s->written.size(), 12u);
}

TEST(packet_stream_t, receive_switch_stops_reading_and_drains_on_resume) {
    base::ref_ptr_t<trickle_stream_t> s(new trickle_stream_t(framing_u8));
    s->wire = {1, 'a'};
    s->set_receiving();
    ASSERT_EQ(s->local_count(), 1u);
    s->set_receiving(false);
    s->wire.insert(s->wire.end(), {1, 'b', 2, 'c', 'd'});
    s->set_receiving();  // the drain of a doorbell reads nothing now
    EXPECT_EQ(s->local_count(), 1u);
    EXPECT_EQ(s->at, 2u) << "bytes stay in the transport";
    s->set_receiving(true);
    ASSERT_EQ(s->local_count(), 3u);
    std::string order;
    while (fiber::msg_ref_t m = s->take_local()) {
        base::shared_buffer_t b = static_cast<data_msg_t*>(m.get())->bytes();
        order.append(reinterpret_cast<const char*>(b.data()), b.size()).push_back('|');
    }
    EXPECT_EQ(order, "a|b|cd|");
}

}  // namespace
}  // namespace vexnet
