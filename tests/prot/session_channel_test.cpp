#include "prot/session_channel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/session_frame.h"
#include "prot/session_space.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace prot {
namespace {

using test::bytes_t;
using test::memory_parent_t;
using test::trace_capture_t;

// Type 7: one u32.
class u32_packet_t : public packet_t {
public:
    static constexpr uint8_t type_code = 7;
    u32_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    explicit u32_packet_t(uint32_t v) : u32_packet_t() { value = v; }
    void serialise(base::prot::data_writer_t& writer) const override { writer.write_u32(value); }
    void deserialise(base::prot::data_reader_t& reader) override { reader.read_u32(value); }
    uint32_t value = 0;
};

// Type 0x2a: no body; the session space has no class for it.
class stray_packet_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x2a;
    stray_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    void serialise(base::prot::data_writer_t&) const override {}
};

struct values_t {
    void on_u32(u32_packet_t& p) { got.push_back(p.value); }
    std::vector<uint32_t> got;
};

bytes_t frame_bytes(const bytes_t& payload, uint8_t send_class, uint32_t channel, uint32_t value) {
    bytes_t b = {0x03};
    const uint32_t n = uint32_t(payload.size());
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(n >> s));
    b.insert(b.end(), payload.begin(), payload.end());
    b.push_back(send_class);
    b.push_back(0);  // frame flags
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(channel >> s));
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(value >> s));
    return b;
}

TEST(session_channel_t, wraps_each_send_into_a_frame) {
    const bytes_t inner = {7, 1, 2, 3, 4};
    struct case_t {
        const char* label;
        int32_t number;   // the channel's own
        int32_t channel;  // of the send
        uint32_t value;   // send_impl's frame value
        uint8_t send_class;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"root channel, own number", -1, -1, 0, 5, frame_bytes(inner, 5, 0xffffffff, 0)},
        {"explicit number wins", -1, 9, 0, 0, frame_bytes(inner, 0, 9, 0)},
        {"own number of a file channel", 4, -1, 0, 6, frame_bytes(inner, 6, 4, 0)},
        {"frame value 2", 4, -1, 2, 3, frame_bytes(inner, 3, 4, 2)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        memory_parent_t parent;
        session_channel_t channel(parent, c.number, false);
        channel.send_impl(c.value, u32_packet_t(0x01020304), c.send_class, c.channel);
        ASSERT_EQ(parent.sent.size(), 1u);
        EXPECT_EQ(parent.sent[0], c.wire);
        EXPECT_EQ(parent.classes[0], 3);  // the frame itself always class 3
        EXPECT_EQ(parent.channels[0], -1);
        EXPECT_EQ(channel.statistics().bytes_sent, 5u);  // 1 + body
    }
}

TEST(session_channel_t, receives_decodes_and_counts_every_frame) {
    memory_parent_t parent;
    session_channel_t channel(parent, -1, false);
    values_t values;
    channel.subscribe(base::prot::make_packet_handler(&values, &values_t::on_u32));

    trace_capture_t trace;
    parent.deliver(frame_bytes({7, 0, 0, 0, 9}, 1, 0xffffffff, 0));
    parent.deliver(frame_bytes({0x2a}, 1, 0xffffffff, 0));     // no class here
    parent.deliver(frame_bytes({7, 0, 0}, 1, 0xffffffff, 0));  // short body
    parent.deliver(frame_bytes({7, 0, 0, 0, 10}, 1, 77, 5));   // number not examined
    EXPECT_EQ(values.got, (std::vector<uint32_t>{9, 10}));
    EXPECT_EQ(channel.statistics().bytes_received, 5u + 1 + 3 + 5);
    EXPECT_TRUE(trace.contains("no decoder for packet type 42")) << trace.contents();
    EXPECT_TRUE(trace.contains("packet type 7 is truncated")) << trace.contents();

    // A hostile payload length: the frame itself does not decode.
    bytes_t hostile = frame_bytes({7, 0, 0, 0, 11}, 1, 0, 0);
    hostile[1] = 0x7f;
    parent.deliver(hostile);
    EXPECT_EQ(values.got.size(), 2u);
}

TEST(session_channel_t, nested_channels_wrap_twice_and_unwrap_twice) {
    memory_parent_t parent;
    session_channel_t root(parent, -1, false);
    session_channel_t child(root, 12, false);
    values_t values;
    child.subscribe(base::prot::make_packet_handler(&values, &values_t::on_u32));

    child.send(u32_packet_t(0xabcdef01), 6, -1);
    ASSERT_EQ(parent.sent.size(), 1u);
    const bytes_t inner_frame = frame_bytes({7, 0xab, 0xcd, 0xef, 0x01}, 6, 12, 0);
    EXPECT_EQ(parent.sent[0], frame_bytes(inner_frame, 3, 0xffffffff, 0));
    EXPECT_EQ(child.statistics().bytes_sent, 5u);
    EXPECT_EQ(root.statistics().bytes_sent, inner_frame.size());

    parent.deliver(parent.sent[0]);
    EXPECT_EQ(values.got, (std::vector<uint32_t>{0xabcdef01}));
    EXPECT_EQ(root.statistics().bytes_received, inner_frame.size());
    EXPECT_EQ(child.statistics().bytes_received, 5u);
}

TEST(session_channel_t, standalone_channels_and_rebuilding_on_one_parent) {
    memory_parent_t parent;
    {
        session_channel_t standalone(parent, 3, true);
        EXPECT_FALSE(parent.handlers.has_handler(3));
        standalone.send(u32_packet_t(1), 0, -1);
        EXPECT_EQ(parent.sent.size(), 1u);
    }
    {
        session_channel_t first(parent, -1, false);
        EXPECT_TRUE(parent.handlers.has_handler(3));
        EXPECT_TRUE(parent.dispatcher.has_decoder(3));
        session_channel_t beside(parent, 5, true);  // no second handler
    }
    EXPECT_FALSE(parent.handlers.has_handler(3));
    EXPECT_FALSE(parent.dispatcher.has_decoder(3));
    session_channel_t again(parent, -1, false);  // would explode on a leftover handler
    values_t values;
    again.subscribe(base::prot::make_packet_handler(&values, &values_t::on_u32));
    parent.deliver(frame_bytes({7, 0, 0, 0, 4}, 0, 0, 0));
    EXPECT_EQ(values.got, (std::vector<uint32_t>{4}));

    again.unsubscribe(base::prot::make_packet_handler(&values, &values_t::on_u32));
    trace_capture_t trace;
    parent.deliver(frame_bytes({7, 0, 0, 0, 5}, 0, 0, 0));
    EXPECT_EQ(values.got.size(), 1u);
    EXPECT_TRUE(trace.contains("no decoder for packet type 7")) << trace.contents();
}

// A handler's target that lingers in each call and marks itself when
// destroyed, so that a call reaching it late shows.
struct lingering_target_t {
    static constexpr uint32_t alive = 0x600d;
    ~lingering_target_t() { state = 0xdead; }
    void on_u32(u32_packet_t&) {
        entered.fetch_add(1);
        inside.store(true);
        // Long enough for the subscriber's thread to go on meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (state != alive)
            late.fetch_add(1);
        inside.store(false);
        returned.fetch_add(1);
    }
    volatile uint32_t state = alive;
    std::atomic<uint32_t> entered{0};
    std::atomic<uint32_t> returned{0};
    std::atomic<bool> inside{false};
    static std::atomic<uint32_t> late;
};
std::atomic<uint32_t> lingering_target_t::late{0};

TEST(session_channel_t, an_unsubscribe_waits_for_the_running_handler_while_frames_flow) {
    memory_parent_t parent;
    session_channel_t channel(parent, -1, false);
    const bytes_t wire = frame_bytes({7, 0, 0, 0, 1}, 1, 0xffffffff, 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> flowing{false};
    std::atomic<uint64_t> delivered{0};
    // The parent's receiving thread: frames back to back while a round
    // runs, through each subscribe and unsubscribe.
    std::thread receiving([&] {
        while (!stop.load()) {
            if (!flowing.load()) {
                std::this_thread::yield();
                continue;
            }
            parent.deliver(wire);
            delivered.fetch_add(1);
        }
    });
    trace_capture_t quiet;  // frames after an unsubscribe are logged and dropped
    constexpr int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        auto target = std::make_unique<lingering_target_t>();
        const auto handler =
            base::prot::make_packet_handler(target.get(), &lingering_target_t::on_u32);
        channel.subscribe(handler);
        flowing.store(true);
        // Unsubscribe while a call runs on the receiving thread.
        if (!::test::wait_until([&] { return target->inside.load(); })) {
            ADD_FAILURE() << "no frame reached the handler";
            break;
        }
        channel.unsubscribe(handler);
        EXPECT_FALSE(target->inside.load());
        EXPECT_EQ(target->entered.load(), target->returned.load());
        if (round + 1 == rounds) {
            // Nothing reaches the handler after its unsubscribe.
            const uint32_t calls = target->entered.load();
            const uint64_t until = delivered.load() + 20;
            EXPECT_TRUE(::test::wait_until([&] { return delivered.load() >= until; }));
            EXPECT_EQ(target->entered.load(), calls);
        }
        flowing.store(false);
        target.reset();
    }
    stop.store(true);
    receiving.join();
    EXPECT_EQ(lingering_target_t::late.load(), 0u);
    // The same channel serves a new handler after all the rounds.
    values_t values;
    channel.subscribe(base::prot::make_packet_handler(&values, &values_t::on_u32));
    parent.deliver(wire);
    EXPECT_EQ(values.got, (std::vector<uint32_t>{1}));
}

TEST(session_channel_t, two_handlers_for_one_code_end_the_process) {
    EXPECT_EXIT(
        {
            memory_parent_t parent;
            session_channel_t channel(parent, -1, false);
            values_t values;
            channel.subscribe(base::prot::make_packet_handler(&values, &values_t::on_u32));
            channel.subscribe(base::prot::make_packet_handler(&values, &values_t::on_u32));
        },
        testing::KilledBySignal(SIGABRT), "packet type 7 is installed already");
}

TEST(sequence_counter_t, wraps_after_255) {
    sequence_counter_t counter;
    for (int i = 0; i < 255; ++i)
        (void)counter.next();
    EXPECT_EQ(counter.next(), 255);  // the 256th
    EXPECT_EQ(counter.next(), 0);
    EXPECT_TRUE(is_sequenced_session_code(0x43));
    EXPECT_FALSE(is_sequenced_session_code(0x07));
}

}  // namespace
}  // namespace prot
