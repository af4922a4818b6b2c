#include "base/memory/ref_counted.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

// Counts destructions so a double delete or a leak shows as a number
// (ASan reports the double delete itself).
struct probe_t : ref_counted_t {
    explicit probe_t(std::atomic<int>& deaths) : deaths_(deaths) {}
    ~probe_t() override { deaths_.fetch_add(1); }
    std::atomic<int>& deaths_;
};

TEST(ref_counted_t, starts_at_zero_and_the_release_to_zero_deletes_once) {
    std::atomic<int> deaths{0};
    auto* p = new probe_t(deaths);
    EXPECT_EQ(p->ref_count(), 0);
    p->add_ref();
    p->add_ref();
    p->release();
    EXPECT_EQ(deaths.load(), 0);
    EXPECT_EQ(p->ref_count(), 1);
    p->release();
    EXPECT_EQ(deaths.load(), 1);
}

TEST(ref_counted_t, two_threads_releasing_the_last_references_delete_once) {
    // Many rounds: the two final releases race each time.
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> deaths{0};
        auto* p = new probe_t(deaths);
        p->add_ref();
        p->add_ref();
        std::atomic<bool> go{false};
        auto drop = [&] {
            while (!go.load(std::memory_order_acquire)) {}
            p->release();
        };
        std::thread a(drop), b(drop);
        go.store(true, std::memory_order_release);
        a.join();
        b.join();
        ASSERT_EQ(deaths.load(), 1) << "round " << round;
    }
}

TEST(ref_ptr_t, owns_one_reference_per_holder_through_copy_move_and_reset) {
    std::atomic<int> deaths{0};
    auto* raw = new probe_t(deaths);
    {
        ref_ptr_t<probe_t> a(raw);
        EXPECT_EQ(raw->ref_count(), 1);
        ref_ptr_t<probe_t> b = a;
        EXPECT_EQ(raw->ref_count(), 2);
        ref_ptr_t<probe_t> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(raw->ref_count(), 2);
        ref_ptr_t<probe_t>& alias = a;
        a = alias;  // self-assignment keeps the object alive
        EXPECT_EQ(raw->ref_count(), 2);
        ref_ptr_t<ref_counted_t> base_holder(c);
        EXPECT_EQ(raw->ref_count(), 3);
        ref_ptr_release(c);
        EXPECT_FALSE(c);
        EXPECT_EQ(raw->ref_count(), 2);
        a = nullptr;
        EXPECT_EQ(deaths.load(), 0);
    }
    EXPECT_EQ(deaths.load(), 1);
}

TEST(locked_ref_ptr_t, assign_moves_references_and_releases_the_old_object) {
    std::atomic<int> deaths{0};
    auto* x = new probe_t(deaths);
    auto* y = new probe_t(deaths);
    {
        locked_ref_ptr_t<probe_t> a(x);
        locked_ref_ptr_t<probe_t> b(y);
        locked_ref_ptr_t<probe_t> none;
        EXPECT_EQ(x->ref_count(), 1);

        a.assign(a);  // self: nothing happens
        EXPECT_EQ(x->ref_count(), 1);

        locked_ref_ptr_t<probe_t> a2(a);
        a2.assign(a);  // same object: count unchanged
        EXPECT_EQ(x->ref_count(), 2);

        a.assign(b);  // x loses one, y gains one
        EXPECT_EQ(x->ref_count(), 1);
        EXPECT_EQ(y->ref_count(), 2);
        EXPECT_EQ(a.load().get(), y);

        a2 = none;  // last reference of x
        EXPECT_EQ(deaths.load(), 1);
        EXPECT_FALSE(a2.load());
    }
    EXPECT_EQ(deaths.load(), 2);
}

TEST(locked_ref_ptr_t, threads_copy_and_cross_assign_shared_holders_without_loss) {
    // One pair of holders assigned to each other from two threads (which
    // deadlocks when each takes its own lock and then the other's), and a
    // third thread copying them. Every object must die exactly once.
    std::atomic<int> deaths{0};
    constexpr int objects = 4;
    {
        std::vector<ref_ptr_t<probe_t>> pool;
        for (int i = 0; i < objects; ++i)
            pool.emplace_back(new probe_t(deaths));
        locked_ref_ptr_t<probe_t> a(pool[0].get());
        locked_ref_ptr_t<probe_t> b(pool[1].get());
        std::atomic<bool> stop{false};
        std::thread t1([&] {
            for (int i = 0; i < 20000; ++i) {
                a.assign(b);
                a.assign(pool[i % objects].get());
            }
        });
        std::thread t2([&] {
            for (int i = 0; i < 20000; ++i) {
                b.assign(a);
                b.assign(pool[(i + 1) % objects].get());
            }
        });
        std::thread t3([&] {
            while (!stop.load()) {
                locked_ref_ptr_t<probe_t> copy(a);
                ref_ptr_t<probe_t> seen = b.load();
                (void)copy;
            }
        });
        t1.join();
        t2.join();
        stop.store(true);
        t3.join();
        EXPECT_EQ(deaths.load(), 0);
    }
    EXPECT_EQ(deaths.load(), objects);
}

}  // namespace
}  // namespace base
