#include "backend/peer_sink.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prot/option_packets.h"

namespace session {
namespace {

// A channel that keeps counters without a lock, as the session channel
// does, and notes any call that overlaps another.
class counting_channel_t final : public prot::packet_sink_t {
public:
    void send(const prot::packet_t&, uint8_t, int32_t channel) override {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        channels.push_back(channel);
        ++stats.bytes_sent;
        --inside;
    }
    prot::traffic_stats_t statistics() const override { return stats; }
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<int32_t> channels;
    prot::traffic_stats_t stats;
};

TEST(peer_sink_t, the_root_channel_travels_on_the_send_class) {
    struct case_t {
        const char* name;
        uint8_t send_class;
        int32_t channel;
        int32_t expected;
    };
    const case_t cases[] = {
        {"root channel, class 3", 3, -1, 3},
        {"root channel, class 0", 0, -1, 0},
        {"own channel kept", 3, 6, 6},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        counting_channel_t channel;
        peer_sink_t sink(channel);
        sink.send(prot::sess_option_pkt_t(1, 0), c.send_class, c.channel);
        ASSERT_EQ(channel.channels.size(), 1u);
        EXPECT_EQ(channel.channels[0], c.expected);
        EXPECT_EQ(sink.statistics().bytes_sent, 1u);
    }
}

TEST(peer_sink_t, senders_on_many_threads_enter_the_channel_one_at_a_time) {
    counting_channel_t channel;
    peer_sink_t sink(channel);
    constexpr int threads = 4;
    constexpr int sends = 2000;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < sends; ++i)
                sink.send(prot::sess_option_pkt_t(1, i), 1, -1);
        });
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(channel.overlaps, 0);
    EXPECT_EQ(channel.channels.size(), size_t(threads * sends));
}

}  // namespace
}  // namespace session
