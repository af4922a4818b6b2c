#include "vexnet/packet_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "tests/support/trace_capture.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;

// A transport scripted by the test: read hands out `wire` in pieces of at
// most `chunk` bytes; write takes at most `room` bytes per call.
class script_stream_t : public packet_stream_t {
public:
    script_stream_t(uint32_t mode, bytes_t wire = {}, uint32_t chunk = 1u << 30,
                    bool* gone = nullptr)
        : packet_stream_t(mode, 0), wire_(std::move(wire)), chunk_(chunk), gone_(gone) {}
    ~script_stream_t() override {
        if (gone_)
            *gone_ = true;
    }

    void add_wire(const bytes_t& more) { wire_.insert(wire_.end(), more.begin(), more.end()); }

    bytes_t written;
    uint32_t room = UINT32_MAX;
    int notifications = 0;
    uint32_t reads = 0;
    uint32_t writes = 0;

protected:
    uint32_t write(const void* bytes, uint32_t length) override {
        ++writes;
        uint32_t n = std::min(length, room);
        if (room != UINT32_MAX)
            room -= n;
        auto* p = static_cast<const uint8_t*>(bytes);
        written.insert(written.end(), p, p + n);
        return n;
    }
    uint32_t read(void* buffer, uint32_t length) override {
        ++reads;
        uint32_t n = std::min<uint64_t>({length, chunk_, wire_.size() - at_});
        std::memcpy(buffer, wire_.data() + at_, n);
        at_ += n;
        return n;
    }
    bool request_send_notification() override {
        ++notifications;
        return true;
    }

private:
    bytes_t wire_;
    size_t at_ = 0;
    uint32_t chunk_;
    bool* gone_;
};

// What the local queue holds: packets as strings, and close results.
struct drained_t {
    std::vector<std::string> packets;
    std::vector<result_t> closes;
};

drained_t drain_local(packet_stream_t& s) {
    drained_t out;
    while (fiber::msg_ref_t m = s.take_local()) {
        if (m->is<data_msg_t>()) {
            EXPECT_EQ(static_cast<data_msg_t*>(m.get())->stream(), &s);
            base::shared_buffer_t b = static_cast<data_msg_t*>(m.get())->bytes();
            out.packets.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
        } else if (m->is<close_msg_t>()) {
            out.closes.push_back(static_cast<close_msg_t*>(m.get())->result());
        }
    }
    return out;
}

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes_t text(const std::string& s) { return bytes_t(s.begin(), s.end()); }

using test::trace_capture_t;

TEST(packet_stream_t, frames_each_wire_case_in_every_chunking) {
    struct case_t {
        const char* name;
        uint32_t mode;
        bytes_t wire;
        std::vector<std::string> packets;
        bool broken;
    };
    const std::string s129(129, 'x');
    const case_t cases[] = {
        {"u32 one byte", framing_u32, {0, 0, 0, 1, 'a'}, {"a"}, false},
        {"u32 two packets",
         framing_u32,
         cat({{0, 0, 0, 2}, text("hi"), {0, 0, 0, 3}, text("you")}),
         {"hi", "you"},
         false},
        {"u32 empty frame", framing_u32, {0, 0, 0, 0, 0, 0, 0, 1, 'z'}, {"", "z"}, false},
        {"u32 truncated body", framing_u32, {0, 0, 0, 5, 'a', 'b'}, {}, false},
        {"u32 prefix only", framing_u32, {0, 0}, {}, false},
        {"u32 at the cap is accepted", framing_u32, {0x04, 0, 0, 0}, {}, false},
        {"u32 cap + 1", framing_u32, {0x04, 0, 0, 1, 'a'}, {}, true},
        {"u32 all ones", framing_u32, {0xff, 0xff, 0xff, 0xff}, {}, true},
        {"u32 wraps with the block header", framing_u32, {0xff, 0xff, 0xff, 0xf0}, {}, true},
        {"u32 good then hostile",
         framing_u32,
         cat({{0, 0, 0, 1, 'k'}, {0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 1, 'x'}}),
         {"k"},
         true},
        {"u8", framing_u8, {3, 'a', 'b', 'c', 0}, {"abc", ""}, false},
        {"u16", framing_u16, {0, 2, 'h', 'i', 1, 0}, {"hi"}, false},
        {"varint one byte", framing_varint, {2, 'o', 'k'}, {"ok"}, false},
        {"varint two bytes", framing_varint, cat({{0x81, 0x01}, text(s129)}), {s129}, false},
        {"varint five continuation bytes",
         framing_varint,
         {0x80, 0x80, 0x80, 0x80, 0x80, 0},
         {},
         true},
        {"varint beyond 32 bits", framing_varint, {0x80, 0x80, 0x80, 0x80, 0x10}, {}, true},
        {"varint 0xffffffff", framing_varint, {0xff, 0xff, 0xff, 0xff, 0x0f}, {}, true},
    };
    for (const case_t& c : cases) {
        for (uint32_t chunk : {1u, 2u, 3u, 65536u}) {
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
            base::ref_ptr_t<script_stream_t> s(new script_stream_t(c.mode, c.wire, chunk));
            s->set_receiving();
            drained_t got = drain_local(*s);
            EXPECT_EQ(got.packets, c.packets);
            EXPECT_EQ(s->is_broken(), c.broken);
            if (c.broken)
                EXPECT_EQ(got.closes, std::vector<result_t>{result_protocol_error});
            else
                EXPECT_TRUE(got.closes.empty());
        }
    }
}

TEST(packet_stream_t, raw_mode_delivers_every_read_whole) {
    base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_raw, text("abcdefg"), 3));
    s->set_receiving();
    EXPECT_EQ(drain_local(*s).packets, (std::vector<std::string>{"abc", "def", "g"}));
}

TEST(packet_stream_t, hostile_length_closes_once_with_a_log_line_and_stops_reading) {
    trace_capture_t trace;
    base::ref_ptr_t<script_stream_t> s(
        new script_stream_t(framing_u32, {0xff, 0xff, 0xff, 0xf0, 'a'}));
    s->set_receiving();
    s->add_wire({0, 0, 0, 1, 'b'});
    s->set_receiving();
    s->receive_bytes("\0\0\0\1c", 5);
    drained_t got = drain_local(*s);
    EXPECT_TRUE(got.packets.empty());
    EXPECT_EQ(got.closes, std::vector<result_t>{result_protocol_error});
    std::string lines = trace.contents();
    EXPECT_NE(lines.find("broken stream"), std::string::npos) << lines;
    EXPECT_NE(lines.find("4294967280"), std::string::npos) << lines;
}

TEST(packet_stream_t, large_packet_arrives_whole_across_many_reads) {
    const uint32_t size = 3u << 20;
    bytes_t body(size);
    for (uint32_t i = 0; i < size; ++i)
        body[i] = uint8_t(i * 7 + (i >> 13));
    bytes_t wire =
        cat({{uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)}, body});
    base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u32, wire, 100000));
    s->set_receiving();
    drained_t got = drain_local(*s);
    ASSERT_EQ(got.packets.size(), 1u);
    ASSERT_EQ(got.packets[0].size(), body.size());
    EXPECT_EQ(std::memcmp(got.packets[0].data(), body.data(), body.size()), 0);
    // Once the prefix is known the body is read straight into its block.
    EXPECT_LT(s->reads, 40u);
}

TEST(packet_stream_t, send_writes_the_prefix_of_each_mode) {
    struct case_t {
        uint32_t mode;
        uint32_t length;
        bytes_t prefix;
    };
    const case_t cases[] = {
        {framing_raw, 3, {}},
        {framing_u8, 254, {254}},
        {framing_u16, 300, {0x01, 0x2c}},
        {framing_u32, 70000, {0, 0x01, 0x11, 0x70}},
        {framing_varint, 0, {0}},
        {framing_varint, 127, {0x7f}},
        {framing_varint, 300, {0xac, 0x02}},
        {framing_varint, 70000, {0xf0, 0xa2, 0x04}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.mode * 1000000 + c.length);
        base::ref_ptr_t<script_stream_t> s(new script_stream_t(c.mode));
        bytes_t body(c.length, 0x5a);
        EXPECT_EQ(s->send(body.data(), c.length), result_success);
        EXPECT_EQ(s->written, cat({c.prefix, body}));
        EXPECT_EQ(s->buffered(), 0u);
        EXPECT_EQ(s->notifications, 0);
    }
}

TEST(packet_stream_t, send_refuses_lengths_at_the_limit_of_the_mode) {
    struct case_t {
        uint32_t mode;
        uint32_t length;
        const char* message;
    };
    const case_t cases[] = {
        {framing_u8, 255, "Maximum packet size exceeded (m1, 255)."},
        {framing_u16, 65535, "Maximum packet size exceeded (m2, 65535)."},
        {framing_u32, packet_stream_t::max_packet_bytes + 1,
         "Maximum packet size exceeded (m4, 67108865)."},
        {framing_varint, 0xffffffffu, "Maximum packet size exceeded (m5, 4294967295)."},
    };
    static const uint8_t none[1] = {0};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.message);
        base::ref_ptr_t<script_stream_t> s(new script_stream_t(c.mode));
        try {
            (void)s->send(none, c.length);  // the length is checked before the bytes
            ADD_FAILURE() << "no exception";
        } catch (const socket_exception_t& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.result(), result_unknown);
        }
        EXPECT_TRUE(s->written.empty());
    }
}

TEST(packet_stream_t, short_writes_stay_buffered_in_order_until_flushed) {
    base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u32));
    s->room = 3;
    EXPECT_EQ(s->send("AAAA", 4), result_success);
    EXPECT_EQ(s->written, (bytes_t{0, 0, 0}));
    EXPECT_EQ(s->buffered(), 5u);
    EXPECT_EQ(s->notifications, 1);
    // A second packet must queue behind the first, not overtake it.
    s->room = 0;
    EXPECT_EQ(s->send("BB", 2), result_success);
    EXPECT_EQ(s->buffered(), 11u);
    EXPECT_FALSE(s->flush());
    s->room = UINT32_MAX;
    EXPECT_TRUE(s->flush());
    EXPECT_EQ(s->written, cat({{0, 0, 0, 4}, text("AAAA"), {0, 0, 0, 2}, text("BB")}));
    EXPECT_EQ(s->buffered(), 0u);
    EXPECT_FALSE(s->flush());
}

TEST(packet_stream_t, large_send_goes_out_in_pieces) {
    base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u32));
    bytes_t body(100000, 0x33);
    s->room = 40000;
    EXPECT_EQ(s->send(body.data(), uint32_t(body.size())), result_success);
    EXPECT_EQ(s->written.size(), 40000u);
    while (s->buffered()) {
        s->room = 40000;
        EXPECT_TRUE(s->flush());
    }
    EXPECT_EQ(s->written, cat({{0, 1, 0x86, 0xa0}, body}));
}

// A large packet with nothing waiting goes out without a staging copy:
// whatever the transport takes of the first write (prefix, head, the
// body's first bytes) or of the body's, the rest waits in order and the
// bytes on the wire are the packet's, then the next packet's.
TEST(packet_stream_t, a_large_packet_cut_anywhere_keeps_its_bytes_in_order) {
    struct case_t {
        uint32_t head_length;
        uint32_t body_length;
        uint32_t room;  // what the transport takes of the packet's writes
    };
    const case_t cases[] = {
        {0, 5000, 0},          {0, 5000, 2},           {0, 5000, 4100},
        {0, 5000, 4095},       {0, 5000, 4096},        {0, 5000, 4101},
        {7, 70000, 0},         {7, 70000, 5},          {7, 70000, 9},
        {7, 70000, 4096},      {7, 70000, 30000},      {5000, 9000, 0},
        {5000, 9000, 4096},    {5000, 9000, 4100},     {5000, 9000, 5004},
        {5000, 9000, 13000},   {5000, 9000, 14004},    {4092, 4097, 4096},
        {0, 4097, UINT32_MAX}, {7, 70000, UINT32_MAX}, {5000, 9000, UINT32_MAX},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.head_length) + "+" + std::to_string(c.body_length) +
                     " room " + std::to_string(c.room));
        base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u32));
        bytes_t head(c.head_length), body(c.body_length);
        for (size_t i = 0; i < head.size(); ++i)
            head[i] = uint8_t(i * 7 + 1);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = uint8_t(i * 13 + 5);
        s->room = c.room;
        EXPECT_EQ(s->send_parts(head.data(), c.head_length, body.data(), c.body_length),
                  result_success);
        const uint32_t whole = 4 + c.head_length + c.body_length;
        EXPECT_EQ(s->written.size() + s->buffered(), whole);
        EXPECT_EQ(s->notifications, s->buffered() ? 1 : 0);
        // A packet sent meanwhile queues behind the rest.
        EXPECT_EQ(s->send("Z", 1), result_success);
        s->room = UINT32_MAX;
        (void)s->flush();
        EXPECT_EQ(s->buffered(), 0u);
        const uint32_t length = c.head_length + c.body_length;
        EXPECT_EQ(s->written, cat({{uint8_t(length >> 24), uint8_t(length >> 16),
                                    uint8_t(length >> 8), uint8_t(length)},
                                   head,
                                   body,
                                   {0, 0, 0, 1},
                                   text("Z")}));
    }
}

// Packets as the stream delivered them, buffers and all.
std::vector<base::shared_buffer_t> take_buffers(packet_stream_t& s) {
    std::vector<base::shared_buffer_t> out;
    while (fiber::msg_ref_t m = s.take_local())
        if (m->is<data_msg_t>())
            out.push_back(static_cast<data_msg_t*>(m.get())->bytes());
    return out;
}

// A packet cut by one stream and passed on to another goes out with the
// prefix it came with, in one write per packet when the transport takes
// it all, and the bytes on the second wire are those of the first,
// whatever the transport takes of each write.
TEST(packet_stream_t, a_cut_packet_is_passed_on_with_its_prefix_in_one_write) {
    struct case_t {
        uint32_t mode;
        std::vector<uint32_t> lengths;
    };
    const case_t cases[] = {
        {framing_u8, {1, 200, 255 - 1, 7}},
        {framing_u16, {60000, 3, 65534, 1, 20000}},
        {framing_u32, {70000, 9, 1u << 20, 4097}},
        {framing_varint, {127, 128, 70000, 2}},
    };
    for (const case_t& c : cases) {
        base::ref_ptr_t<script_stream_t> framer(new script_stream_t(c.mode));
        for (uint32_t length : c.lengths) {
            bytes_t body(length);
            for (uint32_t i = 0; i < length; ++i)
                body[i] = uint8_t(i * 5 + length);
            // The script stream keeps all it is given; the test reads those bytes.
            (void)framer->send(body.data(), length);
        }
        const bytes_t wire = framer->written;
        for (const uint32_t chunk : {1000u, 1u << 30}) {
            for (const uint32_t room : {UINT32_MAX, 2u, 4099u}) {
                SCOPED_TRACE("mode " + std::to_string(c.mode) + " chunk " + std::to_string(chunk) +
                             " room " + std::to_string(room));
                base::ref_ptr_t<script_stream_t> in(new script_stream_t(c.mode, wire, chunk));
                in->set_receiving();
                const std::vector<base::shared_buffer_t> packets = take_buffers(*in);
                ASSERT_EQ(packets.size(), c.lengths.size());
                base::ref_ptr_t<script_stream_t> out(new script_stream_t(c.mode));
                out->room = room;
                for (const base::shared_buffer_t& p : packets) {
                    ASSERT_EQ(out->send_buffer(p), result_success);
                    if (room != UINT32_MAX)
                        out->room = room;
                }
                if (room == UINT32_MAX) {
                    EXPECT_EQ(out->writes, uint32_t(packets.size()));
                }
                out->room = UINT32_MAX;
                (void)out->flush();
                EXPECT_EQ(out->written, wire);
            }
        }
    }
}

// Buffers that were not cut by a stream go out as send writes them: one
// without bytes in front, and one whose bytes in front are not its prefix
// (a slice of a larger buffer).
TEST(packet_stream_t, a_buffer_without_its_prefix_in_front_is_framed_as_send_does) {
    const base::shared_buffer_t whole = base::shared_buffer_t::from_bytes("\0\5abcdefgh", 10);
    const base::shared_buffer_t cases[] = {
        base::shared_buffer_t::from_bytes("abc", 3),
        whole.slice_range(2, 3),  // "\0\5" in front, which says 5, not 3
        whole.slice_range(3, 4),
    };
    for (const base::shared_buffer_t& b : cases) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(b.data()), b.size()));
        base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u16));
        ASSERT_EQ(s->send_buffer(b), result_success);
        EXPECT_EQ(s->written,
                  cat({{0, uint8_t(b.size())}, bytes_t(b.data(), b.data() + b.size())}));
    }
    // What waits goes first: a buffer passed on behind a short write queues.
    base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u16));
    s->room = 1;
    ASSERT_EQ(s->send("xy", 2), result_success);
    ASSERT_EQ(s->send_buffer(whole.slice_range(2, 5)), result_success);
    s->room = UINT32_MAX;
    (void)s->flush();
    EXPECT_EQ(s->written, cat({{0, 2}, text("xy"), {0, 5}, text("abcde")}));
    EXPECT_EQ(s->send_buffer(base::shared_buffer_t()), result_success);
    EXPECT_EQ(s->written.size(), 4u + 7u + 2u);
}

// Large packets and small ones mixed, in every chunking: after a large
// packet the stream reads the next prefix with a short read and the body
// in place, and nothing is lost or moved when what follows is small.
TEST(packet_stream_t, small_packets_after_large_ones_arrive_whole_in_every_chunking) {
    const std::vector<uint32_t> lengths = {60000, 3, 40000, 40000, 0, 600, 511, 513, 70000, 1};
    bytes_t wire;
    std::vector<std::string> sent;
    for (uint32_t length : lengths) {
        std::string body(length, '\0');
        for (uint32_t i = 0; i < length; ++i)
            body[i] = char(i * 3 + length);
        sent.push_back(body);
        wire = cat(
            {wire,
             {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)},
             text(body)});
    }
    for (const uint32_t chunk : {1u, 7u, 511u, 512u, 513u, 4096u, 65536u, 1u << 30}) {
        SCOPED_TRACE(chunk);
        base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u32, wire, chunk));
        s->set_receiving();
        drained_t got = drain_local(*s);
        EXPECT_TRUE(got.closes.empty());
        EXPECT_EQ(got.packets, sent);
    }
}

TEST(packet_stream_t, send_after_close_is_refused) {
    base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u32));
    s->report_closed(result_unknown);
    EXPECT_EQ(s->send("x", 1), result_closed);
    EXPECT_TRUE(s->written.empty());
}

TEST(packet_stream_t, owner_fiber_gets_packets_and_one_close) {
    fiber::scheduler_t scheduler;
    bool checked = false;
    fiber::spawn(
        scheduler,
        [&] {
            base::ref_ptr_t<script_stream_t> s(new script_stream_t(framing_u32));
            fiber::fiber_t* me = fiber::current();
            EXPECT_EQ(s->owner(), me);
            EXPECT_EQ(s->owner_scheduler(), &scheduler);
            EXPECT_EQ(s->owner_context(), me->id());
            s->receive_bytes("\0\0\0\2ok\0\0\0\1!", 11);
            s->report_connected();
            s->report_closed(desk_rt_ipc_error);
            s->report_closed(result_unknown);
            std::vector<std::string> seen;
            while (fiber::msg_ref_t m = fiber::poll(me, false)) {
                base::string_t n;
                m->name(n);
                seen.push_back(n.c_str());
                EXPECT_TRUE(m->is<base_msg_t>());
                EXPECT_EQ(fiber::msg_field0<packet_stream_t*>(*m), s.get());
                if (m->is<close_msg_t>()) {
                    EXPECT_EQ(static_cast<close_msg_t*>(m.get())->result(), desk_rt_ipc_error);
                }
            }
            EXPECT_EQ(seen, (std::vector<std::string>{"data_msg_t", "data_msg_t", "connect_msg_t",
                                                      "close_msg_t"}));
            EXPECT_EQ(s->local_count(), 0u);
            checked = true;
        },
        "owner");
    scheduler.run();
    EXPECT_TRUE(checked);
}

TEST(packet_stream_t, messages_keep_the_stream_alive_but_the_local_queue_does_not) {
    bool gone = false;
    fiber::msg_ref_t kept;
    {
        base::ref_ptr_t<script_stream_t> s(
            new script_stream_t(framing_u32, {0, 0, 0, 1, 'a', 0, 0, 0, 1, 'b'}, 1u << 30, &gone));
        s->set_receiving();
        ASSERT_EQ(s->local_count(), 2u);
        kept = s->take_local();
    }
    // One message was handed out: it holds the stream; the queued one does not.
    EXPECT_FALSE(gone);
    EXPECT_EQ(static_cast<data_msg_t*>(kept.get())->stream()->local_count(), 1u);
    kept.reset();
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace vexnet
