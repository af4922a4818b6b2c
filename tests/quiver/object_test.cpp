#include "quiver/object.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/quiver/quiver_fixture.h"

namespace quiver {
namespace {

using test::clock_object_t;

TEST(iface_ptr_t, owns_exactly_one_reference) {
    {
        iface_ptr_t<clock_object_t> empty;
        EXPECT_EQ(empty.get(), nullptr);
        iface_ptr_t<clock_object_t> holder(new clock_object_t());
        clock_object_t* object = holder.peek();
        EXPECT_EQ(object->ref_count(), 1u);
        holder.reset(object);  // the same pointer: nothing
        EXPECT_EQ(object->ref_count(), 1u);
        iface_ptr_t<clock_object_t> copy(holder);
        EXPECT_EQ(object->ref_count(), 2u);
        clock_object_t* taken = copy.get();
        EXPECT_EQ(object->ref_count(), 3u);
        taken->release();
        copy.clear();
        EXPECT_EQ(object->ref_count(), 1u);
        holder = *&holder;  // self-assignment, past the compiler's warning
        EXPECT_EQ(object->ref_count(), 1u);
    }
    EXPECT_EQ(test::live_objects(), 0);
}

// The unlocked forms count like the locked ones; a lent holder counts
// nothing itself, only the copies taken from it.
TEST(iface_ptr_t, unshared_and_lent_holders_count_like_the_others) {
    {
        iface_ptr_t<clock_object_t> a(new clock_object_t(1));
        iface_ptr_t<clock_object_t> b(new clock_object_t(2));
        iface_ptr_t<clock_object_t> own;
        own.reset_unshared(a.peek());
        EXPECT_EQ(a->ref_count(), 2u);
        own.reset_unshared(a.peek());  // the same pointer: nothing
        EXPECT_EQ(a->ref_count(), 2u);
        own.reset_unshared(b.peek());
        EXPECT_EQ(a->ref_count(), 1u);
        EXPECT_EQ(b->ref_count(), 2u);
        own.clear_unshared();
        own.clear_unshared();
        EXPECT_EQ(b->ref_count(), 1u);

        iface_ptr_t<clock_object_t> kept;
        {
            const lent_ptr_t<clock_object_t> lent(a.peek());
            EXPECT_EQ(a->ref_count(), 1u);
            EXPECT_EQ(lent.get().peek(), a.peek());
            kept = lent.get();
            EXPECT_EQ(a->ref_count(), 2u);
        }
        EXPECT_EQ(a->ref_count(), 2u) << "the lent holder let nothing go";
        kept.clear();
        EXPECT_EQ(a->ref_count(), 1u);
    }
    EXPECT_EQ(test::live_objects(), 0);
}

TEST(iface_ptr_t, threads_swapping_one_holder_lose_and_double_nothing) {
    std::vector<iface_ptr_t<clock_object_t>> pool;
    for (int i = 0; i < 4; ++i)
        pool.emplace_back(new clock_object_t(uint64_t(i)));
    iface_ptr_t<clock_object_t> shared(pool[0].peek());
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                shared.reset(pool[size_t((i + t) % 4)].peek());
                // Empty after the other thread's clear, else counted.
                iface_ptr_t<clock_object_t> seen = shared.load();
                if (seen && seen->ref_count() < 2)
                    ADD_FAILURE() << "a pointer without its reference";
                if (i % 7 == 0)
                    shared.clear();
            }
        });
    for (auto& thread : threads)
        thread.join();
    shared.clear();
    for (auto& p : pool)
        EXPECT_EQ(p->ref_count(), 1u);
    pool.clear();
    EXPECT_EQ(test::live_objects(), 0);
}

}  // namespace
}  // namespace quiver
