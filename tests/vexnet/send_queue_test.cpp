#include "vexnet/send_queue.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/queue_fixture.h"
#include "vexnet/blob_msg.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {
namespace {

using test::bytes_t;
using test::in_fiber;
using test::manual_clock_t;
using test::memory_stream_t;

// Type 7: one u32; decoded records become value_msg_t.
class u32_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 7;
    u32_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    explicit u32_packet_t(uint32_t v) : u32_packet_t() { value = v; }
    void serialise(base::prot::data_writer_t& writer) const override { writer.write_u32(value); }
    void deserialise(base::prot::data_reader_t& reader) override { reader.read_u32(value); }
    uint32_t value = 0;
};

class value_msg_t : public fiber::msg_impl_t<value_msg_t> {
public:
    static constexpr const char* class_name = "value_msg_t";
    value_msg_t(uint32_t v, uint8_t c) : value(v), channel(c) {}
    uint32_t value;
    uint8_t channel;
};

fiber::msg_ref_t on_u32(send_queue_t&, const prot::packet_ref_t& p, uint8_t channel) {
    return new value_msg_t(static_cast<u32_packet_t&>(*p).value, channel);
}

// What came out of a receiving queue, as text: "v<value>@<channel>" for a
// decoded record, "b<size>@<channel>" for a blob.
std::vector<std::string> describe(fiber::msg_ref_t chain) {
    std::vector<std::string> out;
    for (fiber::msg_t* m = chain.get(); m; m = m->next().get()) {
        if (m->is<value_msg_t>()) {
            auto* v = static_cast<value_msg_t*>(m);
            out.push_back("v" + std::to_string(v->value) + "@" + std::to_string(v->channel));
        } else if (m->is<blob_msg_t>()) {
            auto* b = static_cast<blob_msg_t*>(m);
            EXPECT_EQ(b->stream_id, 0);
            out.push_back("b" + std::to_string(b->bytes.size()) + "@" + std::to_string(b->channel));
        }
    }
    return out;
}

bytes_t record(uint32_t size, uint8_t type = 0x55) {
    bytes_t r(size);
    for (uint32_t i = 0; i < size; ++i)
        r[i] = uint8_t(i * 7 + size);
    if (size)
        r[0] = type;
    return r;
}

// A sending queue, and a receiving queue that decodes type 7.
struct pair_t {
    explicit pair_t(const base::clock_source_t* clock = nullptr)
        : tx_stream(new memory_stream_t),
          rx_stream(new memory_stream_t),
          tx(new send_queue_t(tx_stream.get(), true, clock)),
          rx(new send_queue_t(rx_stream.get(), false)) {
        rx->dispatcher().register_decoder(7, &base::prot::decode_packet<u32_packet_t>);
        rx->set_handler(7, &on_u32, false);
    }
    ~pair_t() {
        rx.reset();
        tx.reset();
    }
    void push(const bytes_t& r, uint8_t channel, uint8_t key) {
        (void)tx->push(r.data(), uint32_t(r.size()), channel, key);
    }
    // Sends until the queue is empty; the frames written.
    std::vector<bytes_t> drain() {
        for (int guard = 0; tx->queued() && guard < 100000; ++guard)
            tx->on_send_notification();
        return tx_stream->take_frames();
    }
    std::vector<std::string> receive(const std::vector<bytes_t>& frames) {
        std::vector<std::string> all;
        for (const bytes_t& f : frames) {
            std::vector<std::string> got = describe(rx->on_frame(f.data(), uint32_t(f.size())));
            all.insert(all.end(), got.begin(), got.end());
        }
        return all;
    }
    // Block-limit messages that reached the fiber, in order.
    std::vector<uint32_t> limits() {
        std::vector<uint32_t> out;
        while (fiber::msg_ref_t m = fiber::poll(fiber::current(), false))
            if (m->is<block_limit_msg_t>())
                out.push_back(static_cast<block_limit_msg_t*>(m.get())->limit);
        return out;
    }

    base::ref_ptr_t<memory_stream_t> tx_stream;
    base::ref_ptr_t<memory_stream_t> rx_stream;
    send_queue_ref_t tx;
    send_queue_ref_t rx;
};

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct queue_case_t {
    const char* name;
    void (*run)();
};

const queue_case_t queue_cases[] = {
    {"three records with key 5: only the last is sent, the counter is back to 0",
     [] {
         pair_t q;
         for (uint8_t v : {1, 2, 3})
             q.push({0x55, v}, 2, 5);
         std::vector<bytes_t> frames = q.drain();
         ASSERT_EQ(frames.size(), 1u);
         EXPECT_EQ(frames[0], (bytes_t{2, 3, 2, 0x55, 3}));
         q.push({0x55, 4}, 2, 5);  // a leftover count would drop it
         EXPECT_EQ(q.drain(), (std::vector<bytes_t>{{2, 3, 2, 0x55, 4}}));
     }},
    {"key 0 records are all sent, in queue order",
     [] {
         pair_t q;
         for (uint8_t v : {1, 2, 3})
             q.push({0x55, v}, 0, 0);
         EXPECT_EQ(q.drain(), (std::vector<bytes_t>{{0, 9, 2, 0x55, 1, 2, 0x55, 2, 2, 0x55, 3}}));
     }},
    {"a 10000-byte record at block size 4096 goes out as 4096, 4096, 1808",
     [] {
         pair_t q;
         const bytes_t r = record(10000);
         q.push(r, 0, 0);
         std::vector<bytes_t> frames = q.drain();
         ASSERT_EQ(frames.size(), 3u);
         const bytes_t first(r.begin(), r.begin() + 4096);
         const bytes_t second(r.begin() + 4096, r.begin() + 8192);
         const bytes_t third(r.begin() + 8192, r.end());
         EXPECT_EQ(frames[0], cat({{0, 0x82, 0x20, 0x90, 0x4e}, first}));  // 4098; 10000
         EXPECT_EQ(frames[1], cat({{0, 0x80, 0x20}, second}));             // tail only
         EXPECT_EQ(frames[2], cat({{0, 0x90, 0x0e}, third}));              // 1808
         EXPECT_EQ(q.receive({frames[0]}), std::vector<std::string>{});
         EXPECT_EQ(q.receive({frames[1]}), std::vector<std::string>{});
         EXPECT_EQ(q.receive({frames[2]}), (std::vector<std::string>{"b10000@0"}));
     }},
    {"a full channel 0 leaves channel 1 for the next frame",
     [] {
         pair_t q;
         q.push(record(4094), 0, 0);  // the budget counts record bytes only
         q.push(record(2), 0, 0);     // the last 2 bytes of it
         q.push(record(10), 1, 0);
         std::vector<bytes_t> frames = q.drain();
         ASSERT_EQ(frames.size(), 2u);
         EXPECT_EQ(frames[0][0], 0);
         EXPECT_EQ(frames[0].size(), 3u + 2 + 4094 + 1 + 2);  // one chunk only
         EXPECT_EQ(frames[1], cat({{1, 11, 10}, record(10)}));
     }},
    {"one chunk per channel, channels ascending",
     [] {
         pair_t q;
         for (uint8_t c : {5, 1, 3, 1, 10})
             q.push({0x55, c}, c, 0);
         std::vector<bytes_t> frames = q.drain();
         ASSERT_EQ(frames.size(), 1u);
         EXPECT_EQ(frames[0], (bytes_t{1, 6, 2, 0x55, 1,    2, 0x55, 1, 3, 3,    2, 0x55,
                                       3, 5, 3, 2,    0x55, 5, 10,   3, 2, 0x55, 10}));
         EXPECT_EQ(q.receive(frames),
                   (std::vector<std::string>{"b2@1", "b2@1", "b2@3", "b2@5", "b2@10"}));
     }},
    {"handled, unhandled, empty and also-raw records",
     [] {
         pair_t q;
         (void)q.tx->enqueue(u32_packet_t(9), 4, 0);
         q.push({0x66, 1, 2}, 4, 0);
         q.push({}, 6, 0);
         q.push({7, 0, 0}, 4, 0);  // short: decodes to nothing, so raw
         const std::vector<bytes_t> frames = q.drain();
         ::test::trace_capture_t trace;
         EXPECT_EQ(q.receive(frames), (std::vector<std::string>{"v9@4", "b3@4", "b3@4", "b0@6"}));
         q.rx->set_handler(7, &on_u32, true);
         (void)q.tx->enqueue(u32_packet_t(10), 0, 0);
         EXPECT_EQ(q.receive(q.drain()), (std::vector<std::string>{"v10@0", "b5@0"}));
     }},
    {"a record for channel 11 is dropped with an error line",
     [] {
         pair_t q;
         ::test::trace_capture_t trace;
         q.push({0x55, 1}, 11, 0);
         q.push({0x55, 2}, 255, 0);
         EXPECT_EQ(q.tx->queued(), 0u);
         EXPECT_TRUE(trace.contains("no send channel 11")) << trace.contents();
         q.push({0x55, 3}, 10, 0);
         EXPECT_EQ(q.drain(), (std::vector<bytes_t>{{10, 3, 2, 0x55, 3}}));
     }},
    {"thresholds off: the limit stays 11 and nothing is posted",
     [] {
         pair_t q;
         for (int i = 0; i < 20; ++i)
             q.push(record(5000), 0, 0);
         EXPECT_EQ(q.tx->update_window(), 11u);
         EXPECT_EQ(q.limits(), std::vector<uint32_t>{});
     }},
    {"block limit falls past the high threshold and rises under the low one",
     [] {
         pair_t q;
         q.tx->enable_thresholds();
         EXPECT_EQ(q.tx->low_threshold(), 5461u);
         EXPECT_EQ(q.tx->high_threshold(), 10922u);
         q.push(record(6000), 0, 0);
         EXPECT_EQ(q.tx->block_limit(), 11u);  // past low only: stays
         q.push(record(6000), 2, 0);
         EXPECT_EQ(q.tx->block_limit(), 2u);  // past high at channel 2
         q.tx->on_send_notification();        // 4096 of channel 0 leave
         EXPECT_EQ(q.tx->block_limit(), 2u);  // between the thresholds
         q.tx_stream->held = 20000;           // the transport backs up
         EXPECT_EQ(q.tx->update_window(), 0u);
         q.tx_stream->held = 0;
         (void)q.drain();
         EXPECT_EQ(q.tx->block_limit(), 11u);
         EXPECT_EQ(q.limits(), (std::vector<uint32_t>{2, 0, 11}));
     }},
    {"rate limit: below 10 KiB/s off",
     [] {
         pair_t q;
         q.tx->set_rate_limit(5);
         EXPECT_FALSE(q.tx->rate_limit_on());
         q.tx->set_rate_limit(10);
         EXPECT_TRUE(q.tx->rate_limit_on());
     }},
    {"rate limit closes all channels and reopens them",
     [] {
         manual_clock_t clock;
         pair_t q(&clock);
         q.tx->set_rate_limit(12);
         clock.advance_ms(1001);  // past the first second: the gate applies
         for (int i = 0; i < 6; ++i)
             q.push(record(4000), 3, 0);
         for (int i = 0; i < 4; ++i)
             q.tx->on_send_notification();  // 4, 8, 12 KiB pass; 16 would not
         EXPECT_EQ(q.tx_stream->take_frames().size(), 3u);
         q.tx->on_rate_timer();  // 12 KiB/s measured: closed
         EXPECT_TRUE(q.tx->rate_limited());
         EXPECT_EQ(q.tx->block_limit(), 0u);
         q.tx->on_send_notification();
         EXPECT_EQ(q.tx_stream->take_frames().size(), 0u);
         clock.advance_ms(1001);
         const int asked = q.tx_stream->notifications;
         q.tx->on_rate_timer();  // the window is empty: reopened
         EXPECT_FALSE(q.tx->rate_limited());
         EXPECT_EQ(q.tx->block_limit(), 11u);
         EXPECT_GT(q.tx_stream->notifications, asked);  // records wait
         EXPECT_EQ(q.limits(), (std::vector<uint32_t>{0, 11, 11}));
     }},
    {"set_class(40) applies class 31",
     [] {
         pair_t q;
         q.tx->set_class(40);
         EXPECT_EQ(q.tx->bw_class(), 31u);
         EXPECT_EQ(q.tx->send_buffer_size(), 262144u);
         EXPECT_EQ(q.tx->block_size(), 53248u);
         EXPECT_EQ(q.tx_stream->send_buffer, 262144u);
         q.tx->set_class(1);
         EXPECT_EQ(q.tx->block_size(), 5461u);
         q.tx->set_class(11);
         EXPECT_EQ(q.tx->block_size(), 32768u);
         EXPECT_EQ(q.tx->low_threshold(), 0u);  // thresholds off
         q.tx->enable_thresholds();
         EXPECT_EQ(q.tx->low_threshold(), 65536u);
         EXPECT_EQ(q.tx->high_threshold(), 131072u);
     }},
    {"class 0 rises on the 21st full frame; a pinned class does not",
     [] {
         manual_clock_t clock;
         pair_t q(&clock);
         for (int i = 0; i < 20; ++i) {
             q.push(record(4096), 1, 0);
             q.tx->on_send_notification();
             clock.advance_ms(1);
         }
         EXPECT_EQ(q.tx->bw_class(), 0u);
         q.push(record(4096), 1, 0);
         q.tx->on_send_notification();
         EXPECT_EQ(q.tx->bw_class(), 1u);
         EXPECT_GT(q.tx->last_rate(), 0.0);

         EXPECT_EQ(q.tx->set_fixed_class(3), 1u);
         for (int i = 0; i < 40; ++i) {
             q.push(record(q.tx->block_size()), 1, 0);
             q.tx->on_send_notification();
             clock.advance_ms(1);
         }
         EXPECT_EQ(q.tx->bw_class(), 3u);
     }},
    {"a frame cut anywhere decodes the same once its rest arrives",
     [] {
         pair_t q;
         (void)q.tx->enqueue(u32_packet_t(1), 0, 0);
         q.push(record(300), 2, 0);
         (void)q.tx->enqueue(u32_packet_t(2), 2, 0);
         (void)q.tx->enqueue(u32_packet_t(3), 7, 0);
         const std::vector<bytes_t> frames = q.drain();
         ASSERT_EQ(frames.size(), 1u);
         const bytes_t& f = frames[0];
         for (size_t cut : {size_t(1), size_t(2), size_t(9), f.size() / 2, f.size() - 1}) {
             SCOPED_TRACE(cut);
             std::vector<std::string> got = q.receive({bytes_t(f.begin(), f.begin() + long(cut))});
             const std::vector<std::string> rest =
                 q.receive({bytes_t(f.begin() + long(cut), f.end())});
             got.insert(got.end(), rest.begin(), rest.end());
             EXPECT_EQ(got, (std::vector<std::string>{"v1@0", "b300@2", "v2@2", "v3@7"}));
         }
     }},
    {"a record split across frames decodes after the second frame",
     [] {
         pair_t q;
         bytes_t packet = {7, 0, 0, 0, 42};
         q.push(record(4094), 0, 0);
         q.push(packet, 0, 0);  // two bytes fit; three follow
         std::vector<bytes_t> frames = q.drain();
         ASSERT_EQ(frames.size(), 2u);
         EXPECT_EQ(q.receive({frames[0]}), (std::vector<std::string>{"b4094@0"}));
         EXPECT_EQ(q.receive({frames[1]}), (std::vector<std::string>{"v42@0"}));
     }},
};

TEST(send_queue_t, behaves_as_each_case_says) {
    for (const queue_case_t& c : queue_cases) {
        SCOPED_TRACE(c.name);
        in_fiber(c.run);
    }
}

TEST(send_queue_t, random_records_survive_encode_split_and_decode) {
    in_fiber([] {
        std::mt19937 rng(20261213);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            pair_t q;
            if (round % 3 == 1)
                q.tx->set_class(round);
            // expected[channel]: the records that must arrive, in order.
            std::map<uint8_t, std::vector<std::string>> expected;
            struct queued_t {
                uint8_t channel, key;
                uint32_t size;
            };
            std::vector<queued_t> queued;
            const int count = 1 + int(rng() % 200);
            for (int i = 0; i < count; ++i) {
                const uint8_t channel = uint8_t(rng() % 4 * 3);  // 0, 3, 6, 9
                const uint8_t key = rng() % 3 == 0 ? uint8_t(1 + rng() % 4) : 0;
                const uint32_t size = rng() % 8 == 0 ? rng() % 20000 : rng() % 300;
                q.push(record(size), channel, key);
                queued.push_back({channel, key, size});
            }
            for (size_t i = 0; i < queued.size(); ++i) {
                bool superseded = false;
                for (size_t j = i + 1; j < queued.size() && queued[i].key; ++j)
                    superseded |=
                        queued[j].channel == queued[i].channel && queued[j].key == queued[i].key;
                if (!superseded)
                    expected[queued[i].channel].push_back("b" + std::to_string(queued[i].size) +
                                                          "@" + std::to_string(queued[i].channel));
            }
            const std::vector<bytes_t> frames = q.drain();
            std::map<uint8_t, std::vector<std::string>> got;
            for (const std::string& s : q.receive(frames))
                got[uint8_t(std::stoi(s.substr(s.find('@') + 1)))].push_back(s);
            EXPECT_EQ(got, expected);
            for (const bytes_t& f : frames)  // at most one chunk per channel, ascending
                EXPECT_LE(f.size(), q.tx->block_size() + 11 * 11 + 5 * 300);
        }
    });
}

TEST(send_queue_t, filter_takes_the_streams_messages_and_passes_others) {
    in_fiber([] {
        pair_t q;
        q.push({7, 0, 0, 0, 5}, 1, 0);
        fiber::msg_ref_t ntf(new send_ntf_msg_t(q.tx_stream.get()));
        EXPECT_FALSE(q.tx->filter(ntf));  // consumed: a frame went out
        const std::vector<bytes_t> frames = q.tx_stream->take_frames();
        ASSERT_EQ(frames.size(), 1u);
        fiber::msg_ref_t other_ntf(new send_ntf_msg_t(q.rx_stream.get()));
        EXPECT_EQ(q.tx->filter(other_ntf), other_ntf);  // another stream's

        // Through the receiving stream's framing: data_msg_t to the fiber.
        base::shared_buffer_t frame =
            base::shared_buffer_t::from_bytes(frames[0].data(), uint32_t(frames[0].size()));
        fiber::msg_ref_t data(new data_msg_t(q.rx_stream.get(), frame));
        EXPECT_EQ(describe(q.rx->filter(data)), (std::vector<std::string>{"v5@1"}));
        fiber::msg_ref_t foreign(new data_msg_t(q.tx_stream.get(), frame));
        EXPECT_EQ(q.rx->filter(foreign), foreign);
    });
}

TEST(send_queue_t, hostile_frames_close_the_link_after_the_complete_records) {
    struct case_t {
        const char* name;
        bytes_t frame;
        std::vector<std::string> delivered;
    };
    const case_t cases[] = {
        {"channel 11", {0, 3, 2, 0x55, 1, 11, 1, 0}, {"b2@0"}},
        {"channel 255", {255, 1, 0}, {}},
        {"chunk length above the cap", {1, 0x81, 0x80, 0x80, 0x20}, {}},
        {"record length above the cap", {2, 8, 2, 0x55, 9, 0x81, 0x80, 0x80, 0x20, 0}, {"b2@2"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        in_fiber([&] {
            pair_t q;
            ::test::trace_capture_t trace;
            EXPECT_EQ(q.receive({c.frame}), c.delivered);
            ASSERT_TRUE(q.rx_stream->is_closed_reported());
            bool closed = false;
            while (fiber::msg_ref_t m = fiber::poll(fiber::current(), false))
                if (m->is<close_msg_t>())
                    closed = static_cast<close_msg_t*>(m.get())->result() == result_protocol_error;
            EXPECT_TRUE(closed);
            EXPECT_EQ(q.receive({{0, 3, 2, 0x55, 1}}), std::vector<std::string>{});  // nothing more
        });
    }
}

TEST(send_queue_t, destruction_pumps_what_is_queued) {
    in_fiber([] {
        base::ref_ptr_t<memory_stream_t> stream(new memory_stream_t);
        {
            send_queue_ref_t q(new send_queue_t(stream.get(), true));
            const bytes_t r = record(9000);
            (void)q->push(r.data(), uint32_t(r.size()), 3, 0);
        }
        EXPECT_EQ(stream->take_frames().size(), 3u);
    });
}

}  // namespace
}  // namespace vexnet
