// The chunked download over a scripted transfer: the request window, the
// order of delivery whatever the order of answers, the digest check, the
// limits on what the relay announces and sends, the failures of each step
// and the inactivity time-out on a clock the test moves.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/scripted_transfer.h"
#include "vexnet/chunk_download.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_services.h"

namespace vexnet {
namespace {

using scripted_t = scripted_transfer_t;

class collect_t : public chunk_listener_t {
public:
    void on_chunk(const base::shared_buffer_t& data) override {
        chunks.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
    }
    void on_progress(uint64_t, uint32_t total, uint32_t delivered, uint32_t, bool final) override {
        EXPECT_LE(delivered, total);
        progress.push_back(delivered);
        finals += final ? 1 : 0;
    }
    std::string joined() const {
        std::string out;
        for (const auto& c : chunks)
            out += c;
        return out;
    }
    std::vector<std::string> chunks;
    std::vector<uint32_t> progress;
    int finals = 0;
};

class other_msg_t : public fiber::msg_impl_t<other_msg_t> {
public:
    static constexpr const char* class_name = "other_msg_t";
};

std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = char('a' + i % 23);
    return out;
}

result_t run_download(scripted_t& t, collect_t& c, uint32_t limit = 0) {
    result_t r;
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        chunk_download_t d(&t, nullptr);
        d.set_listener(&c);
        d.set_size_limit(limit);
        r = d.download("pic.png", true);
    });
    return r;
}

TEST(chunk_download, ten_bytes_in_chunks_of_four_arrive_in_order_whatever_the_answer_order) {
    scripted_t t(pattern(10), 4);
    // All three are requested at once; the answers come 2, 0, 1.
    t.on_fetch = [&](uint32_t index) {
        if (index == 2)
            for (uint32_t i : {2u, 0u, 1u})
                t.answer(i);
    };
    collect_t c;
    EXPECT_EQ(run_download(t, c), result_success);
    EXPECT_EQ(t.requests, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(c.chunks, (std::vector<std::string>{"abcd", "efgh", "ij"}));
    EXPECT_EQ(c.progress, (std::vector<uint32_t>{4, 8, 10, 10}));
    EXPECT_EQ(c.finals, 1);
    EXPECT_TRUE(t.opened_waiting);
    EXPECT_EQ(t.closes, 1u);
}

TEST(chunk_download, twenty_five_chunks_never_more_than_ten_ahead) {
    scripted_t t(pattern(25 * 8 - 3), 8);
    chunk_download_t* watched = nullptr;
    uint32_t worst = 0;
    // An answer only once the window is full, the oldest first; the last
    // request releases the rest.
    t.on_fetch = [&](uint32_t index) {
        if (index == 24) {
            for (uint32_t i = 15; i < 25; ++i)
                t.answer(i);
        } else if (index >= 9) {
            t.answer(index - 9);
        }
        if (watched)
            worst = std::max(worst, watched->peak_in_window());
    };
    collect_t c;
    result_t r;
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        chunk_download_t d(&t, nullptr);
        watched = &d;
        d.set_listener(&c);
        r = d.download("big", false);
        worst = std::max(worst, d.peak_in_window());
    });
    EXPECT_EQ(r, result_success);
    EXPECT_EQ(worst, 10u) << "requested or held beyond the next to deliver";
    ASSERT_EQ(t.requests.size(), 25u);
    for (uint32_t i = 0; i < 25; ++i)
        EXPECT_EQ(t.requests[i], i);
    EXPECT_EQ(c.joined(), t.bytes);
    EXPECT_FALSE(t.opened_waiting);
}

// What ends a download early, and what it then returns.
TEST(chunk_download, failures_of_each_step) {
    struct case_t {
        const char* what;
        std::function<void(scripted_t&)> setup;
        result_t expected;
        uint32_t opens;
        uint32_t closes;
    };
    const std::string five = "12345";
    const std::string three = "xyz";
    const std::vector<case_t> cases = {
        {"the info step fails", [](scripted_t& t) { t.query_result = result_timeout; },
         result_timeout, 0, 0},
        {"chunks of 0 bytes", [](scripted_t& t) { t.chunk_size = 0; }, result_invalid_state, 0, 0},
        {"the open step fails", [](scripted_t& t) { t.open_result = vexnet_not_found; },
         vexnet_not_found, 1, 0},
        {"a total above the limit", [](scripted_t& t) { t.total = 1001; }, result_limit_exceeded, 0,
         0},
        {"an info digest of 31 bytes",
         [](scripted_t& t) {
             t.info.truncate(31);
             t.on_fetch = [&t](uint32_t i) { t.answer(i); };
         },
         result_hash_mismatch, 1, 1},
        {"a wrong digest",
         [](scripted_t& t) {
             t.info.data()[0] ^= 1;
             t.on_fetch = [&t](uint32_t i) { t.answer(i); };
         },
         result_hash_mismatch, 1, 1},
        {"a chunk longer than the chunk size",
         [&five](scripted_t& t) { t.on_fetch = [&t, &five](uint32_t i) { t.answer(i, &five); }; },
         result_invalid_packet, 1, 1},
        {"chunks beyond the announced total",
         [](scripted_t& t) {
             t.total = 6;
             t.on_fetch = [&t](uint32_t i) { t.answer(i); };
         },
         result_invalid_packet, 1, 1},
        {"a chunk answer with a failed result",
         [&three](scripted_t& t) {
             t.on_fetch = [&t, &three](uint32_t i) { t.answer(i, &three, vexnet_not_found); };
         },
         vexnet_not_found, 1, 1},
        {"the relay reports an error for a chunk request",
         [](scripted_t& t) {
             t.on_fetch = [&t](uint32_t i) {
                 if (i == 1)
                     fiber::post(fiber::current(),
                                 new conn::request_error_msg_t(scripted_t::fake(), t.id_of(0),
                                                               result_relay_offline));
             };
         },
         result_relay_offline, 1, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_t t(pattern(1000), 4);
        c.setup(t);
        collect_t got;
        EXPECT_EQ(run_download(t, got, 1000), c.expected);
        EXPECT_EQ(t.opens, c.opens);
        EXPECT_EQ(t.closes, c.closes) << "an opened transfer is always closed";
    }
}

TEST(chunk_download, an_empty_file_needs_no_request_and_other_messages_stay) {
    scripted_t t("", 16);
    collect_t c;
    result_t r;
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        // A message for another purpose, and an answer to a request that is
        // not the download's: both are handed back afterwards.
        fiber::post(fiber::current(), new other_msg_t());
        fiber::post(fiber::current(),
                    new conn::request_success_msg_t(scripted_t::fake(), 5, prot::packet_ref_t()));
        chunk_download_t d(&t, nullptr);
        d.set_listener(&c);
        r = d.download("empty", true);
        int foreign = 0, answers = 0;
        for (int i = 0; i < 2; ++i) {
            fiber::msg_ref_t m = fiber::receive(false);
            foreign += m->is<other_msg_t>() ? 1 : 0;
            answers += m->is<conn::request_success_msg_t>() ? 1 : 0;
        }
        EXPECT_EQ(foreign, 1);
        EXPECT_EQ(answers, 1);
    });
    EXPECT_EQ(r, result_success);
    EXPECT_TRUE(t.requests.empty());
    EXPECT_TRUE(c.chunks.empty());
    EXPECT_EQ(c.finals, 1);
}

// The system's clock moved on by a fixed offset, which the open step
// sets: the time the info and open steps took counts as silence.
class offset_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return int64_t(base::monotonic_us()) + offset_us; }
    int64_t offset_us = 0;
};

// Silence after the open: the time-out comes at the first tick once 30 s
// passed since the downloader was built.
TEST(chunk_download, silence_after_the_open_times_out_after_thirty_seconds) {
    offset_clock_t clock;
    scripted_t t(pattern(100), 10);
    result_t r;
    int64_t took_ms = 0;
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        const int64_t start = clock.now_us();
        chunk_download_t d(&t, &clock);
        t.on_open = [&] { clock.offset_us += 29000 * 1000; };
        r = d.download("silent", true);
        took_ms = (clock.now_us() - start) / 1000;
    });
    EXPECT_EQ(r, result_timeout);
    EXPECT_GE(took_ms, 30000);
    EXPECT_EQ(t.requests.size(), 10u) << "the window's requests went out";
    EXPECT_EQ(t.closes, 1u);
}

}  // namespace
}  // namespace vexnet
