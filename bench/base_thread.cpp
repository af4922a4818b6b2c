// Wake-up and call costs of the thread layer: reactor waits on pipe sets,
// a cross-thread wake round trip, and callback_t against std::function.
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/threads/callback.h"
#include "base/threads/pipe.h"
#include "base/threads/reactor.h"
#include "base/threads/thread.h"

namespace {

// One thread: signal, then a wait that finds the byte at once. Measures the
// reactor's own cost per wait with `entries` watched pipe sets, the way a
// worker rebuilds its list before every wait; 3000 entries as a busy
// server has links (the wait must stay linear in them).
void bm_reactor_signal_wait(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<base::pipe_set_t>> sets;
    for (int i = 0; i < entries; ++i)
        sets.push_back(std::make_unique<base::pipe_set_t>());
    base::reactor_t reactor;
    for (auto _ : state) {
        reactor.clear();
        for (int i = 0; i < entries; ++i)
            reactor.add(sets[i].get(), 5, i);
        sets[0]->signal();
        if (reactor.wait(1000) != base::wait_ready)
            state.SkipWithError("no wake");
    }
}
BENCHMARK(bm_reactor_signal_wait)->Arg(1)->Arg(4)->Arg(16)->Arg(1000)->Arg(3000);

// Two threads pass one wake back and forth through two pipe sets.
void bm_reactor_round_trip(benchmark::State& state) {
    base::pipe_set_t ping, pong;
    std::atomic<bool> stop{false};
    base::thread_t echo([&] {
        base::reactor_t reactor;
        while (true) {
            reactor.clear();
            reactor.add(&ping, 5, 0);
            if (reactor.wait(0) != base::wait_ready)
                return;
            if (stop.load(std::memory_order_acquire))
                return;
            pong.signal();
        }
    });
    echo.start("echo");
    base::reactor_t reactor;
    for (auto _ : state) {
        ping.signal();
        reactor.clear();
        reactor.add(&pong, 5, 0);
        if (reactor.wait(1000) != base::wait_ready)
            state.SkipWithError("no echo");
    }
    stop.store(true, std::memory_order_release);
    ping.signal();
    echo.join();
}
BENCHMARK(bm_reactor_round_trip)->UseRealTime();

// The waitable event: a signal, then a wait that finds it at once.
void bm_wake_pipe_signal_wait(benchmark::State& state) {
    base::wake_pipe_t event;
    for (auto _ : state) {
        event.signal();
        if (event.wait_for(1000) != base::wait_ready)
            state.SkipWithError("no wake");
    }
}
BENCHMARK(bm_wake_pipe_signal_wait);

struct small_t {
    int* sum;
    int add;
    void operator()() const { *sum += add; }
};

void bm_callback_invoke(benchmark::State& state) {
    int sum = 0;
    base::closure_t cb = small_t{&sum, 1};
    benchmark::DoNotOptimize(cb);
    for (auto _ : state) {
        cb();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(bm_callback_invoke);

void bm_std_function_invoke(benchmark::State& state) {
    int sum = 0;
    std::function<void()> cb = small_t{&sum, 1};
    benchmark::DoNotOptimize(cb);
    for (auto _ : state) {
        cb();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(bm_std_function_invoke);

// A copy of a callable of 24 bytes: inline in callback_t, on the heap in
// libstdc++'s std::function (which keeps 16 bytes inline).
struct wide_t {
    int* sum;
    long a, b;
    void operator()() const { *sum += static_cast<int>(a + b); }
};

void bm_callback_copy(benchmark::State& state) {
    int sum = 0;
    base::closure_t cb = wide_t{&sum, 1, 2};
    for (auto _ : state) {
        base::closure_t copy = cb;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(bm_callback_copy);

void bm_std_function_copy(benchmark::State& state) {
    int sum = 0;
    std::function<void()> cb = wide_t{&sum, 1, 2};
    for (auto _ : state) {
        std::function<void()> copy = cb;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(bm_std_function_copy);

}  // namespace
