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

#include "base/folders.h"
#include "base/shared_buffer.h"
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

void BM_qipc_queue_throughput(benchmark::State& state) {
    bench_prefix();
    const uint32_t size = uint32_t(state.range(0));
    qipc_channel_t owner(0, "tp");
    owner.create();
    int command[2], bell[2];
    if (pipe(command) != 0 || pipe(bell) != 0)
        return state.SkipWithError("pipe");
    const pid_t child = start_sender(size, command, bell[1]);
    base::shared_buffer_t out;
    uint64_t doorbells = 0;
    for (auto _ : state) {
        (void)!write(command[1], "g", 1);
        uint32_t got = 0;
        while (got < batch) {
            if (owner.pop(out)) {
                ++got;
                continue;
            }
            char bytes[64];
            const ssize_t n = read(bell[0], bytes, sizeof(bytes));
            doorbells += n > 0 ? uint64_t(n) : 0;
        }
    }
    close(command[1]);
    waitpid(child, nullptr, 0);
    close(command[0]);
    close(bell[0]);
    close(bell[1]);
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * size);
    state.counters["doorbells_per_batch"] = double(doorbells) / double(state.iterations());
    state.counters["generations"] = owner.snapshot().generation;
    state.counters["capacity_kib"] = owner.snapshot().capacity / 1024.0;
}
BENCHMARK(BM_qipc_queue_throughput)->Arg(64)->Arg(65536)->UseRealTime();

void BM_socketpair_records(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    int fds[2], command[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || pipe(command) != 0)
        return state.SkipWithError("socketpair");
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
    for (auto _ : state) {
        (void)!write(command[1], "g", 1);
        for (uint32_t i = 0; i < batch; ++i) {
            size_t off = 0;
            while (off < in.size()) {
                const ssize_t n = read(fds[0], in.data() + off, in.size() - off);
                if (n <= 0)
                    return state.SkipWithError("read");
                off += size_t(n);
            }
        }
    }
    close(command[1]);
    waitpid(child, nullptr, 0);
    close(command[0]);
    close(fds[0]);
    close(fds[1]);
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * size);
}
BENCHMARK(BM_socketpair_records)->Arg(64)->Arg(65536)->UseRealTime();

}  // namespace
