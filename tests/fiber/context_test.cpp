#include "fiber/internal/context.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "tests/fiber/fiber_fixture.h"

namespace fiber::internal {
namespace {

// Keeps the frames alive so that the compiler cannot fold the recursion.
int deep(int n) {
    volatile char pad[1024];
    memset(const_cast<char*>(pad), n, sizeof pad);
    return n == 0 ? pad[0] : deep(n - 1) + pad[n % sizeof pad];
}

TEST(stack_t, usable_range_is_writable_and_page_aligned) {
    stack_t stack(fiber_t::stack_size);
    EXPECT_EQ(stack.size(), fiber_t::stack_size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stack.bottom()) % 4096, 0u);
    memset(stack.bottom(), 0x5a, stack.size());
}

// Overflowing a fiber's stack hits the guard page instead of the heap.
TEST(stack_t, overflow_of_a_fiber_stack_faults) {
    EXPECT_DEATH(test::run_in_fiber([](scheduler_t&) { deep(100000); }), "");
}

// Recursion well inside 512 KiB works, and floating-point and callee-saved
// state survive switches.
TEST(context_t, fibers_keep_their_registers_and_deep_frames_across_switches) {
    double sums[2] = {0, 0};
    int depths[2] = {0, 0};
    scheduler_t s;
    for (int k = 0; k < 2; ++k) {
        spawn(
            s,
            [&, k] {
                double x = 1.5 * (k + 1);
                long acc = k;
                for (int i = 0; i < 100; ++i) {
                    post(current(), test::int_msg(i));
                    yield(current(), true);
                    test::int_of(receive(true));
                    x *= 1.0001;
                    acc += i;
                }
                sums[k] = x + double(acc);
                depths[k] = deep(300);
            },
            "worker");
    }
    EXPECT_EQ(s.run(), 0);
    double expected0 = 1.5, expected1 = 3.0;
    for (int i = 0; i < 100; ++i) {
        expected0 *= 1.0001;
        expected1 *= 1.0001;
    }
    EXPECT_DOUBLE_EQ(sums[0], expected0 + 4950.0);
    EXPECT_DOUBLE_EQ(sums[1], expected1 + 4951.0);
    EXPECT_EQ(depths[0], deep(300));
    EXPECT_EQ(depths[1], deep(300));
}

}  // namespace
}  // namespace fiber::internal
