// Fiber runtime figures: switch cost (with the system's saved-context swap
// as the baseline), message exchange between fibers, spawn and end of a
// fiber, and posting from another thread into a scheduler.
#include <ucontext.h>

#include <sys/mman.h>

#include <thread>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"

namespace {

using namespace fiber;

class int_msg_t : public msg_impl_t<int_msg_t, base_msg_t<int>> {
public:
    static constexpr const char* class_name = "int_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Info lines per spawn and per scheduler would dominate the figures.
void quiet() { base::log_set_max_level(base::log_error); }

// Baseline: one round trip through swapcontext (saves the signal mask
// with a system call on every switch).
ucontext_t main_context, side_context;
void side_body() {
    for (;;)
        swapcontext(&side_context, &main_context);
}

void BM_ucontext_round_trip(benchmark::State& state) {
    constexpr size_t size = 512 * 1024;
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    getcontext(&side_context);
    side_context.uc_stack.ss_sp = stack;
    side_context.uc_stack.ss_size = size;
    side_context.uc_link = &main_context;
    makecontext(&side_context, side_body, 0);
    for (auto _ : state)
        swapcontext(&main_context, &side_context);
    munmap(stack, size);
}
BENCHMARK(BM_ucontext_round_trip);

void BM_fiber_resume_yield(benchmark::State& state) {
    quiet();
    scheduler_t s;
    auto f = spawn(
        s,
        [] {
            for (;;)
                yield(current(), true);
        },
        "yielder");
    fiber_t* fiber = f.load().get();
    for (auto _ : state)
        resume(fiber);
}
BENCHMARK(BM_fiber_resume_yield);

void BM_fiber_message_exchange(benchmark::State& state) {
    quiet();
    const int n = int(state.range(0));
    for (auto _ : state) {
        scheduler_t s;
        base::locked_ref_ptr_t<fiber_t> ping, pong;
        pong = spawn(
            s,
            [&] {
                fiber_t* to = ping.load().get();
                for (int i = 0; i < n; ++i) {
                    receive(true);
                    post(to, new int_msg_t(i));
                }
            },
            "pong");
        ping = spawn(
            s,
            [&] {
                fiber_t* to = pong.load().get();
                for (int i = 0; i < n; ++i) {
                    post(to, new int_msg_t(i));
                    receive(true);
                }
            },
            "ping");
        s.run();
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_fiber_message_exchange)->Arg(100000);

void BM_fiber_spawn_and_end(benchmark::State& state) {
    quiet();
    const int n = int(state.range(0));
    for (auto _ : state) {
        scheduler_t s;
        spawn(
            s,
            [&] {
                for (int i = 0; i < n; ++i) {
                    fiber_ref_t child = spawn_child(
                        s, [] {}, "");
                    join(child.get());
                }
            },
            "spawner");
        s.run();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fiber_spawn_and_end)->Arg(2000);

void BM_fiber_post_from_thread(benchmark::State& state) {
    quiet();
    const int n = int(state.range(0));
    for (auto _ : state) {
        scheduler_t s;
        auto f = spawn(
            s,
            [&] {
                for (int i = 0; i < n; ++i)
                    receive(true);
            },
            "sink");
        std::thread producer([&] {
            fiber_t* to = f.load().get();
            for (int i = 0; i < n; ++i)
                post(to, new int_msg_t(i));
        });
        s.run();
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fiber_post_from_thread)->Arg(200000)->UseRealTime();

}  // namespace
