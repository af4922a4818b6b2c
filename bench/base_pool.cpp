// Costs of the job threads and the worker pool: posted jobs per second, the
// latency of a synchronous invoke, and a wake round trip through a pooled
// handler on a shared pipe set.
#include <atomic>

#include <benchmark/benchmark.h>

#include "base/threads/executor.h"
#include "base/threads/job_thread.h"
#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/startable.h"
#include "base/threads/thread_pool.h"

namespace {

// A producer posts `batch` jobs and waits for the last one to run.
void bm_job_thread_post_run(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    base::job_thread_t t;
    t.start("bench");
    base::semaphore_t done(0);
    std::atomic<int64_t> sum{0};
    for (auto _ : state) {
        for (int i = 0; i < batch - 1; ++i)
            (void)t.post([&sum] { sum.fetch_add(1, std::memory_order_relaxed); });
        (void)t.post([&done] { done.post(); });
        done.wait();
    }
    t.stop();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_job_thread_post_run)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();

// One synchronous call from another thread: wake, run, semaphore back.
void bm_job_thread_invoke(benchmark::State& state) {
    base::job_thread_t t;
    t.start("bench");
    int n = 0;
    for (auto _ : state)
        t.invoke([&n] { ++n; });
    benchmark::DoNotOptimize(n);
    t.stop();
}
BENCHMARK(bm_job_thread_invoke)->UseRealTime();

// Signal a shared pipe set; the handler on the woken worker signals back.
void bm_pool_wake_round_trip(benchmark::State& state) {
    base::thread_pool_t pool(static_cast<uint32_t>(state.range(0)));
    pool.start();
    base::pipe_set_t ping;
    base::wake_pipe_t pong;
    base::pooled_handler_t h(pool, ping, [&pong](uint32_t*) { pong.signal(); });
    pool.ctrl_executor().invoke([&] { h.start(); });
    for (auto _ : state) {
        ping.signal();
        if (pong.wait() != base::wait_ready)
            state.SkipWithError("no answer");
    }
    pool.ctrl_executor().invoke([&] { h.stop(); });
    pool.stop();
}
BENCHMARK(bm_pool_wake_round_trip)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace
