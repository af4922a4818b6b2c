// Uncontended lock and unlock of the spin lock and the recursive mutex.
#include <benchmark/benchmark.h>

#include "base/threads/lock.h"

namespace {

void BM_spinlock_uncontended(benchmark::State& state) {
    base::spinlock_t lock;
    for (auto _ : state) {
        lock.lock();
        benchmark::ClobberMemory();
        lock.unlock();
    }
}
BENCHMARK(BM_spinlock_uncontended);

void BM_recursive_mutex_uncontended(benchmark::State& state) {
    base::recursive_mutex_t mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_recursive_mutex_uncontended);

void BM_recursive_mutex_nested(benchmark::State& state) {
    base::recursive_mutex_t mutex;
    mutex.lock();
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
    mutex.unlock();
}
BENCHMARK(BM_recursive_mutex_nested);

}  // namespace
