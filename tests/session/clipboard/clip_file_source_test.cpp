// The copying side of a clipboard file offer against a recording channel:
// the list, chunks of 256005 bytes ten ahead of the acknowledgements, a
// file the peer has enough of, failures and the source's end.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prot/packet_sink.h"
#include "prot/transfer_packets.h"
#include "session/clipboard/clip_file_source.h"
#include "tests/support/temp_dir.h"

namespace clipboard {
namespace {

struct sent_t {
    uint8_t type = 0;
    uint8_t kind = 0;
    uint32_t key = 0;
    uint32_t chunk = 0;
    uint32_t bytes = 0;
    uint8_t send_class = 0;
    std::vector<std::string> names;
};

// Every packet the source sends, waited for by a condition.
class channel_t final : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t) override {
        sent_t s;
        s.type = packet.type_code();
        s.send_class = send_class;
        if (s.type == prot::sess_clip_file_data_pkt_t::type_code) {
            const auto& data = static_cast<const prot::sess_clip_file_data_pkt_t&>(packet);
            s.kind = data.kind;
            s.key = data.request_id;
            s.chunk = data.part_value;
            s.bytes = data.data.size();
        } else if (s.type == prot::sess_clip_file_list_pkt_t::type_code) {
            const auto& list = static_cast<const prot::sess_clip_file_list_pkt_t&>(packet);
            s.kind = list.kind;
            for (const prot::clip_file_entry_t& e : list.entries)
                s.names.emplace_back(e.name.c_str(), e.name.length());
        }
        std::lock_guard lock(mutex_);
        sent_.push_back(s);
        changed_.notify_all();
    }
    prot::traffic_stats_t statistics() const override { return {}; }

    // Waits until `done` holds for what was sent; a copy of it.
    std::vector<sent_t> wait(const std::function<bool(const std::vector<sent_t>&)>& done) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done(sent_); }))
            << "sent " << sent_.size();
        return sent_;
    }
    std::vector<sent_t> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<sent_t> sent_;
};

size_t count_of(const std::vector<sent_t>& sent, uint32_t key, uint8_t kind = clip_data_chunk) {
    size_t n = 0;
    for (const sent_t& s : sent)
        n += s.type == prot::sess_clip_file_data_pkt_t::type_code && s.key == key && s.kind == kind;
    return n;
}

struct offer_t {
    explicit offer_t(const std::vector<std::pair<std::string, size_t>>& files) {
        std::vector<base::string_t> paths;
        for (const auto& [name, size] : files) {
            ::test::write_file(dir.file(name), std::string(size, 'q'));
            paths.emplace_back(dir.file(name).c_str());
        }
        source = std::make_unique<clip_file_source_t>(channel, 77, paths);
        source->request_list();
        channel.wait([](const std::vector<sent_t>& s) { return !s.empty(); });
    }
    ::test::temp_dir_t dir;
    channel_t channel;
    std::unique_ptr<clip_file_source_t> source;
};

TEST(clip_file_source_t, files_go_in_chunks_of_256005_bytes) {
    struct case_t {
        size_t size;
        std::vector<uint32_t> chunks;  // bytes of each
    } cases[] = {
        {0, {0}},
        {clip_chunk_bytes, {clip_chunk_bytes}},
        {3 * clip_chunk_bytes + 1, {clip_chunk_bytes, clip_chunk_bytes, clip_chunk_bytes, 1}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.size);
        offer_t o({{"f", c.size}, {"empty", 0}});
        o.source->request_file(0, 5);
        // A 0-byte file after it: once its chunk is out, the first is done.
        o.source->request_file(1, 6);
        const std::vector<sent_t> sent =
            o.channel.wait([](const std::vector<sent_t>& s) { return count_of(s, 6) > 0; });
        std::vector<uint32_t> chunks;
        for (const sent_t& s : sent)
            if (s.key == 5 && s.type == prot::sess_clip_file_data_pkt_t::type_code) {
                EXPECT_EQ(s.chunk, chunks.size());
                EXPECT_EQ(s.send_class, 6);
                chunks.push_back(s.bytes);
            }
        EXPECT_EQ(chunks, c.chunks);
    }
}

// Ten chunks leave at once; an acknowledgement of chunk 0 releases none,
// one of chunk 1 releases chunk 10; the peer's done while the window
// waits ends the file there.
TEST(clip_file_source_t, the_window_runs_ten_chunks_past_the_acknowledged_one) {
    offer_t o({{"big", 20 * clip_chunk_bytes}, {"empty", 0}});
    o.source->request_file(0, 1);
    o.channel.wait([](const std::vector<sent_t>& s) { return count_of(s, 1) == 10; });
    o.source->on_ack(1, 0);
    o.source->on_ack(1, 1);
    o.channel.wait([](const std::vector<sent_t>& s) { return count_of(s, 1) == 11; });
    o.source->on_done(1);
    // Served in order: once the next file is out, the first has ended.
    o.source->request_file(1, 2);
    const std::vector<sent_t> sent =
        o.channel.wait([](const std::vector<sent_t>& s) { return count_of(s, 2) == 1; });
    EXPECT_EQ(count_of(sent, 1), 11u);
    EXPECT_EQ(count_of(sent, 1, clip_data_failed), 0u);
}

TEST(clip_file_source_t, lists_requests_out_of_range_failures_and_the_end) {
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("a"), "a");
    ::test::write_file(dir.file("b"), std::string(12 * clip_chunk_bytes, 'b'));
    channel_t channel;
    auto source = std::make_unique<clip_file_source_t>(
        channel, 9,
        std::vector<base::string_t>{base::string_t(dir.file("a").c_str()),
                                    base::string_t(dir.file("b").c_str())});
    // Before the list nothing can be asked for.
    source->request_file(0, 1);
    source->request_list();
    std::vector<sent_t> sent =
        channel.wait([](const std::vector<sent_t>& s) { return s.size() == 1; });
    EXPECT_EQ(sent[0].kind, prot::sess_clip_file_list_pkt_t::kind_full);
    EXPECT_EQ(sent[0].names, (std::vector<std::string>{"a", "b"}));
    // The same list again.
    source->request_list();
    sent = channel.wait([](const std::vector<sent_t>& s) { return s.size() == 2; });
    EXPECT_EQ(sent[1].names, sent[0].names);

    // Beyond the list: ignored. A file gone: failed, and the worker ends
    // until the next request.
    source->request_file(2, 3);
    ASSERT_EQ(::unlink(dir.file("a").c_str()), 0);
    source->request_file(0, 4);
    channel.wait([](const std::vector<sent_t>& s) { return count_of(s, 4, clip_data_failed); });
    source->request_file(1, 5);
    channel.wait([](const std::vector<sent_t>& s) { return count_of(s, 5) == 10; });
    // Ended while the window waits: that file fails, the worker ends.
    source.reset();
    sent = channel.sent();
    EXPECT_EQ(count_of(sent, 5, clip_data_failed), 1u);
    EXPECT_EQ(count_of(sent, 3) + count_of(sent, 3, clip_data_failed), 0u);
    EXPECT_EQ(count_of(sent, 1) + count_of(sent, 1, clip_data_failed), 0u);
}

// A request that comes while the worker ends after a failure is served,
// whether it was queued before the failure went out or right after it.
TEST(clip_file_source_t, a_request_beside_a_failure_is_never_stranded) {
    for (const bool wait_for_failure : {false, true}) {
        SCOPED_TRACE(wait_for_failure ? "after the failure" : "queued behind it");
        offer_t o({{"gone", 1}, {"small", 1}});
        const std::string gone = o.dir.file("gone");
        ASSERT_EQ(::unlink(gone.c_str()), 0);
        for (uint32_t round = 0; round < 40; ++round) {
            const uint32_t failing = 100 + 2 * round, served = failing + 1;
            o.source->request_file(0, failing);
            if (wait_for_failure)
                o.channel.wait([&](const std::vector<sent_t>& s) {
                    return count_of(s, failing, clip_data_failed) == 1;
                });
            o.source->request_file(1, served);
            const std::vector<sent_t> sent = o.channel.wait(
                [&](const std::vector<sent_t>& s) { return count_of(s, served) == 1; });
            ASSERT_EQ(count_of(sent, served), 1u) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace clipboard
