// The queue between the apartments of two processes: generations made
// while a backlog builds up (doubling against growth to the exact need),
// the time the owner takes to shrink back, and record throughput from a
// sender process against a socketpair carrying the same records.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/memory/shared_buffer.h"
#include "base/system/folders.h"
#include "bench/support/busy_load.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_channel.h"

namespace {

using quiver::qipc_channel_t;

const std::string& bench_prefix() {
    static const std::string text = "qxbq" + std::to_string(getpid());
    static const bool set = (base::set_custom_prefix(text.c_str()), true);
    (void)set;
    return text;
}

void BM_qipc_backlog_generations(benchmark::State& state) {
    bench_prefix();
    const uint32_t records = (4u << 20) / 68;
    const base::shared_buffer_t record(64);
    for (auto _ : state) {
        qipc_channel_t owner(0, "gen");
        qipc_channel_t sender(0, "gen");
        owner.create();
        sender.open();
        for (uint32_t i = 0; i < records; ++i)
            (void)sender.push(record);
        state.counters["generations"] = owner.snapshot().generation;
        // Growth to exactly the space a push needs, for comparison.
        uint64_t capacity = qipc_channel_t::initial_capacity, write = 0, exact = 0;
        for (uint32_t i = 0; i < records; ++i) {
            if (write + 68 > capacity) {
                ++exact;
                capacity = write + 68;
            }
            write += 68;
        }
        state.counters["exact_rule_generations"] = double(exact);

        base::shared_buffer_t out;
        while (owner.pop(out)) {}
        const auto start = std::chrono::steady_clock::now();
        while (owner.snapshot().capacity != 16384) {
            (void)sender.push(record);
            (void)owner.pop(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.counters["shrink_ms"] = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()) /
                                      1000.0;
    }
}
BENCHMARK(BM_qipc_backlog_generations)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr uint32_t batch = 1000;

// A sender process that pushes `batch` records of `size` bytes for every
// byte it reads on `command`, ringing `bell` when the queue was empty.
pid_t start_sender(uint32_t size, const int command_pipe[2], int bell) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    close(command_pipe[1]);  // the parent's close is the end of the run
    const int command = command_pipe[0];
    try {
        qipc_channel_t sender(0, "tp");
        sender.open();
        const base::shared_buffer_t record(size);
        char byte;
        while (read(command, &byte, 1) == 1) {
            for (uint32_t i = 0; i < batch; ++i) {
                if (sender.push(record))
                    (void)!write(bell, "x", 1);
            }
        }
    } catch (const quiver::except_t& e) {
        fprintf(stderr, "sender failed: %s\n", e.name());
        _exit(1);
    }
    _exit(0);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct queue_run_t {
    double seconds = -1;  // below 0: the run failed
    uint64_t doorbells = 0;
    uint32_t capacity = 0;
};

// `batches` batches of records from a sender process to this owner, which
// pops until the queue is empty and then sleeps on the doorbell.
queue_run_t measure_queue(uint32_t size, uint32_t batches) {
    queue_run_t run;
    qipc_channel_t owner(0, "tp");
    owner.create();
    int command[2], bell[2];
    if (pipe(command) != 0 || pipe(bell) != 0)
        return run;
    const pid_t child = start_sender(size, command, bell[1]);
    base::shared_buffer_t out;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t b = 0; b < batches; ++b) {
        (void)!write(command[1], "g", 1);
        uint32_t got = 0;
        while (got < batch) {
            if (owner.pop(out)) {
                ++got;
                continue;
            }
            char bytes[64];
            const ssize_t n = read(bell[0], bytes, sizeof(bytes));
            run.doorbells += n > 0 ? uint64_t(n) : 0;
        }
    }
    run.seconds = seconds_since(start);
    close(command[1]);
    waitpid(child, nullptr, 0);
    close(command[0]);
    close(bell[0]);
    close(bell[1]);
    run.capacity = owner.snapshot().capacity;
    return run;
}

// The same records, length-prefixed, through a socketpair.
double measure_socketpair(uint32_t size, uint32_t batches) {
    int fds[2], command[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || pipe(command) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(command[1]);
        std::vector<char> record(size + 4);
        memcpy(record.data(), &size, 4);
        char byte;
        while (read(command[0], &byte, 1) == 1) {
            for (uint32_t i = 0; i < batch; ++i) {
                size_t off = 0;
                while (off < record.size()) {
                    const ssize_t n = write(fds[1], record.data() + off, record.size() - off);
                    if (n <= 0)
                        _exit(1);
                    off += size_t(n);
                }
            }
        }
        _exit(0);
    }
    std::vector<char> in(size + 4);
    double seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t b = 0; b < batches && seconds >= 0; ++b) {
        (void)!write(command[1], "g", 1);
        for (uint32_t i = 0; i < batch && seconds >= 0; ++i) {
            size_t off = 0;
            while (off < in.size()) {
                const ssize_t n = read(fds[0], in.data() + off, in.size() - off);
                if (n <= 0) {
                    seconds = -1;
                    break;
                }
                off += size_t(n);
            }
        }
    }
    if (seconds >= 0)
        seconds = seconds_since(start);
    close(command[1]);
    waitpid(child, nullptr, 0);
    close(command[0]);
    close(fds[0]);
    close(fds[1]);
    return seconds;
}

// Queue throughput against a socketpair carrying the same records, both
// measured in each iteration (range 1: the machine loaded with one busy
// thread per processor). vs_socketpair above 1: the queue is faster.
void BM_qipc_queue_vs_socketpair(benchmark::State& state) {
    bench_prefix();
    const uint32_t size = uint32_t(state.range(0));
    const uint32_t batches = size >= 65536 ? 20 : 300;
    bench::busy_load_t load(state.range(1) != 0);
    queue_run_t queue;
    double pair = 0;
    for (auto _ : state) {
        queue = measure_queue(size, batches);
        pair = measure_socketpair(size, batches);
        if (queue.seconds <= 0 || pair <= 0)
            return state.SkipWithError("set-up failed");
        state.SetIterationTime(queue.seconds);
    }
    const double records = double(batches) * batch;
    state.counters["vs_socketpair"] = pair / queue.seconds;
    state.counters["GBps"] = records * size / queue.seconds / 1e9;
    state.counters["pair_GBps"] = records * size / pair / 1e9;
    state.counters["doorbells_per_batch"] = double(queue.doorbells) / batches;
    state.counters["capacity_kib"] = queue.capacity / 1024.0;
}
BENCHMARK(BM_qipc_queue_vs_socketpair)
    ->ArgNames({"size", "loaded"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Iterations(1)
    ->UseManualTime();

}  // namespace
