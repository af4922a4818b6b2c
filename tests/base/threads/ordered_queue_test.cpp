#include "base/threads/ordered_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/executor.h"
#include "base/threads/pipe.h"
#include "base/threads/thread.h"
#include "base/threads/thread_pool.h"
#include "tests/support/wait.h"

namespace base {
namespace {

using ::test::wait_until;

struct item_t : ordered_item_t {
    item_t(uint8_t generation, uint8_t size, std::string label)
        : g(generation), n(size), name(std::move(label)) {}
    uint8_t generation() const override { return g; }
    uint8_t generation_size() const override { return n; }
    uint8_t g, n;
    std::string name;
};

// Records "name" for each process and "done<g>" for each generation_done,
// in the order they happened, with the thread they ran on.
struct client_t : ordered_queue_client_t {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<int32_t> threads;
    std::function<void(const item_t&)> during;  // runs inside process
    bool allow_reset = true;

    void process(ordered_queue_t&, const ref_ptr_t<ordered_item_t>& item) override {
        const item_t& it = static_cast<const item_t&>(*item);
        if (during)
            during(it);
        add(it.name);
    }
    void generation_done(ordered_queue_t&, uint8_t g) override { add("done" + std::to_string(g)); }
    bool reset_allowed(ordered_queue_t&) override { return allow_reset; }
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
        threads.push_back(gettid());
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

// A started pool and queue on a shared pipe set; stops everything in order.
struct rig_t {
    thread_pool_t pool;
    pipe_set_t wake;
    client_t client;
    ordered_queue_t queue;
    explicit rig_t(uint32_t workers, bool start = true) : pool(workers), queue(pool, wake, client) {
        pool.start();
        if (start)
            set_started(true);
    }
    ~rig_t() {
        set_started(false);
        pool.stop();
    }
    void set_started(bool on) {
        pool.ctrl_executor().invoke([&] { on ? queue.start() : queue.stop(); });
    }
    void push(uint8_t g, uint8_t n, const std::string& name, bool inl = false) {
        queue.push(new item_t(g, n, name), inl);
    }
};

size_t index_of(const std::vector<std::string>& v, const std::string& e) {
    return static_cast<size_t>(std::find(v.begin(), v.end(), e) - v.begin());
}

TEST(ordered_queue_t, a_generation_completes_before_the_next_is_handed_out) {
    rig_t rig(4);
    // Generation 1 arrives before generation 0 is complete and waits.
    rig.push(1, 2, "b0");
    rig.push(0, 3, "a2");
    rig.push(1, 2, "b1");
    rig.push(0, 3, "a0");
    rig.push(0, 3, "a1");
    // The queue moves to the next generation after telling the client.
    ASSERT_TRUE(wait_until(
        [&] { return rig.client.count() == 7 && rig.queue.consumer_generation() == 2; }));
    std::vector<std::string> e = rig.client.get();
    size_t done0 = index_of(e, "done0");
    for (const char* a : {"a0", "a1", "a2"})
        EXPECT_LT(index_of(e, a), done0) << a;
    for (const char* b : {"b0", "b1"})
        EXPECT_GT(index_of(e, b), done0) << b;
    EXPECT_EQ(e.back(), "done1");
    EXPECT_EQ(rig.queue.queued_count(), 0u);
    EXPECT_EQ(rig.queue.consumer_generation(), 2);
    EXPECT_EQ(rig.queue.producer_generation(), 2);
}

TEST(ordered_queue_t, early_generations_wait_and_move_in_arrival_order) {
    // A stopped queue orders items without handing them to workers, so the
    // lists can be seen; inline pushes then run everything on this thread.
    rig_t rig(1, false);
    rig.push(2, 1, "c0");
    rig.push(1, 3, "b2");
    rig.push(1, 3, "b0");
    rig.push(0, 2, "a1", true);  // releasable at once: processed here
    rig.push(1, 3, "b1");
    EXPECT_EQ(rig.client.get(), (std::vector<std::string>{"a1"}));
    EXPECT_EQ(rig.queue.queued_count(), 4u);
    EXPECT_EQ(rig.queue.producer_generation(), 0);
    // The last item of generation 0 completes 0, 1 and 2 in a cascade. The
    // caller keeps the first item of each release (a0, then b2); the rest of
    // generation 1 is handed to the workers, which are not draining yet.
    rig.push(0, 2, "a0", true);
    EXPECT_EQ(rig.client.get(), (std::vector<std::string>{"a1", "a0", "done0", "b2"}));
    for (int32_t tid : rig.client.threads)
        EXPECT_EQ(tid, gettid());
    EXPECT_EQ(rig.queue.queued_count(), 1u);  // c0, its turn not come
    EXPECT_EQ(rig.queue.producer_generation(), 3);
    rig.set_started(true);
    ASSERT_TRUE(wait_until([&] { return rig.client.count() == 9; }));
    EXPECT_EQ(rig.client.get(), (std::vector<std::string>{"a1", "a0", "done0", "b2", "b0", "b1",
                                                          "done1", "c0", "done2"}));
    EXPECT_EQ(rig.queue.queued_count(), 0u);
}

TEST(ordered_queue_t, generations_wrap_from_255_to_0) {
    rig_t rig(1, false);
    rig.queue.reset(254);
    EXPECT_EQ(rig.queue.consumer_generation(), 254);
    rig.push(0, 1, "z");  // after 255: waits
    rig.push(255, 2, "y0");
    rig.push(254, 1, "x", true);
    rig.push(255, 2, "y1", true);
    EXPECT_EQ(rig.client.get(),
              (std::vector<std::string>{"x", "done254", "y0", "y1", "done255", "z", "done0"}));
    EXPECT_EQ(rig.queue.consumer_generation(), 1);
}

TEST(ordered_queue_t, inline_push_processes_on_the_calling_thread) {
    rig_t rig(2);
    rig.push(0, 2, "a0", true);
    rig.push(0, 2, "a1", true);
    EXPECT_EQ(rig.client.get(), (std::vector<std::string>{"a0", "a1", "done0"}));
    for (int32_t tid : rig.client.threads)
        EXPECT_EQ(tid, gettid());
}

TEST(ordered_queue_t, items_of_one_generation_run_in_parallel) {
    rig_t rig(4);
    std::atomic<bool> a_running{false}, b_seen_a{false};
    rig.client.during = [&](const item_t& it) {
        if (it.name == "a") {
            a_running = true;
            // Returns only once b ran beside it.
            EXPECT_TRUE(wait_until([&] { return b_seen_a.load(); }));
        } else {
            b_seen_a = a_running.load();
        }
    };
    rig.push(0, 2, "a");
    ASSERT_TRUE(wait_until([&] { return a_running.load(); }));
    rig.push(0, 2, "b");
    ASSERT_TRUE(wait_until([&] { return rig.client.count() == 3; }));
    EXPECT_TRUE(b_seen_a.load());
    EXPECT_EQ(rig.client.get(), (std::vector<std::string>{"b", "a", "done0"}));
}

TEST(ordered_queue_t, reset_waits_for_the_last_item_in_flight) {
    rig_t rig(4);
    std::atomic<int> entered{0};
    std::atomic<bool> release_a{false}, release_b{false};
    rig.client.during = [&](const item_t& it) {
        ++entered;
        if (it.name == "a") {
            EXPECT_TRUE(wait_until([&] { return release_a.load(); }));
        }
        if (it.name == "b") {
            EXPECT_TRUE(wait_until([&] { return release_b.load(); }));
        }
    };
    rig.push(0, 3, "a");
    ASSERT_TRUE(wait_until([&] { return entered.load() == 1; }));
    rig.push(0, 3, "b");
    ASSERT_TRUE(wait_until([&] { return entered.load() == 2; }));
    rig.queue.reset(7);
    rig.push(0, 3, "c");  // arrives while the reset waits: dropped
    rig.push(1, 1, "d");
    EXPECT_EQ(rig.queue.consumer_generation(), 0);
    release_a = true;
    // a must be done before b is let go: a 30 ms head start is not enough on
    // a loaded machine.
    ASSERT_TRUE(wait_until([&] { return rig.client.count() == 1; }));
    ::test::pause_ms(30);                           // a quiet period: b stays in flight
    EXPECT_EQ(rig.queue.consumer_generation(), 0);  // b still in flight
    release_b = true;
    ASSERT_TRUE(wait_until([&] { return rig.queue.consumer_generation() == 7; }));
    EXPECT_EQ(rig.queue.queued_count(), 0u);
    rig.client.during = nullptr;
    rig.push(7, 1, "e");
    ASSERT_TRUE(wait_until([&] { return rig.client.count() == 4; }));
    EXPECT_EQ(rig.client.get(), (std::vector<std::string>{"a", "b", "e", "done7"}));
}

TEST(ordered_queue_t, reset_refused_by_the_client_keeps_the_queue) {
    rig_t rig(1, false);
    rig.client.allow_reset = false;
    rig.push(1, 1, "b");
    rig.queue.reset(9);
    EXPECT_EQ(rig.queue.queued_count(), 1u);
    EXPECT_EQ(rig.queue.consumer_generation(), 0);
    rig.push(0, 1, "a", true);
    EXPECT_EQ(rig.client.get(), (std::vector<std::string>{"a", "done0", "b", "done1"}));
}

TEST(ordered_queue_t, reset_drops_items_already_handed_out) {
    // Items handed out before a reset must not be processed after it: they
    // would count toward the new generation 0 and end it early.
    rig_t rig(2, false);
    rig.push(0, 3, "old0");
    rig.push(0, 3, "old1");  // both handed out; no worker drains yet
    rig.queue.reset(0);
    rig.set_started(true);
    rig.push(0, 2, "new0");
    rig.push(0, 2, "new1");
    ASSERT_TRUE(wait_until([&] { return rig.client.count() == 3; }));
    ::test::pause_ms(30);  // a quiet period: nothing more is delivered
    std::vector<std::string> e = rig.client.get();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2], "done0");
    EXPECT_EQ(std::count(e.begin(), e.end(), "old0") + std::count(e.begin(), e.end(), "old1"), 0);
}

TEST(ordered_queue_t, many_shuffled_generations_keep_their_order) {
    rig_t rig(4);
    std::mt19937 rng(12345);
    // 600 generations (wrapping twice) of 1 to 5 items; within a window of
    // two generations the items arrive shuffled.
    struct planned_t {
        uint8_t g, n;
        std::string name;
    };
    std::vector<planned_t> plan;
    std::vector<int> sizes;
    for (int gen = 0; gen < 600; ++gen) {
        int n = 1 + static_cast<int>(rng() % 5);
        sizes.push_back(n);
        for (int i = 0; i < n; ++i)
            plan.push_back({static_cast<uint8_t>(gen), static_cast<uint8_t>(n),
                            std::to_string(gen) + "." + std::to_string(i)});
    }
    for (size_t at = 0; at < plan.size(); at += 6)
        std::shuffle(plan.begin() + at, plan.begin() + std::min(plan.size(), at + 6), rng);
    for (const planned_t& p : plan)
        rig.push(p.g, p.n, p.name, rng() % 4 == 0);

    const size_t total = plan.size() + sizes.size();
    ASSERT_TRUE(wait_until([&] { return rig.client.count() == total; }));
    // Every generation's items before its done, its done before the next
    // generation's items.
    std::vector<std::string> e = rig.client.get();
    int gen = 0, seen = 0;
    for (const std::string& ev : e) {
        if (ev.rfind("done", 0) == 0) {
            ASSERT_EQ(ev, "done" + std::to_string(gen % 256));
            ASSERT_EQ(seen, sizes[gen]);
            ++gen;
            seen = 0;
        } else {
            ASSERT_EQ(ev.substr(0, ev.find('.')), std::to_string(gen)) << ev;
            ++seen;
        }
    }
    EXPECT_EQ(gen, 600);
}

}  // namespace
}  // namespace base
