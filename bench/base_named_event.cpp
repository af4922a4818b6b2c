// Named events: the cost of one signal, and the signal-to-wake latency
// between two threads and between two processes, measured as half of a
// ping-pong round trip over two events. A plain pipe pair ping-pong
// beside them is the floor.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/ipc/named_event.h"
#include "base/ipc/object_name.h"

namespace {

base::object_name_t bench_name(const char* name) {
    static const std::string scope = "qxb" + std::to_string(getpid());
    return base::object_name_t::make_global(scope.c_str(), name);
}

struct event_pair_t {
    event_pair_t() {
        ping.open(bench_name("ping"));
        pong.open(bench_name("pong"));
        ping.prepare_wait();
        pong.prepare_wait();
    }
    ~event_pair_t() {
        ping.close();
        pong.close();
        base::named_event_t::remove(bench_name("ping"));
        base::named_event_t::remove(bench_name("pong"));
    }
    base::named_event_t ping;
    base::named_event_t pong;
};

void BM_named_event_signal_and_reset(benchmark::State& state) {
    base::named_event_t event;
    event.open(bench_name("single"));
    for (auto _ : state) {
        event.signal();
        event.reset(0);
    }
    event.close();
    base::named_event_t::remove(bench_name("single"));
}
BENCHMARK(BM_named_event_signal_and_reset);

// Time per iteration = one round trip = two signal-to-wake hops.
void BM_named_event_round_trip_threads(benchmark::State& state) {
    event_pair_t events;
    const int64_t rounds = 20000;
    for (auto _ : state) {
        std::thread echo([&] {
            for (int64_t i = 0; i < rounds; ++i) {
                events.ping.wait_for(0);
                events.pong.signal();
            }
        });
        for (int64_t i = 0; i < rounds; ++i) {
            events.ping.signal();
            events.pong.wait_for(0);
        }
        echo.join();
    }
    state.counters["wake_ns"] =
        benchmark::Counter(double(state.iterations()) * double(rounds) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_named_event_round_trip_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The echo runs in a forked child that opens the events by name itself.
void BM_named_event_round_trip_processes(benchmark::State& state) {
    event_pair_t events;
    const int64_t rounds = 20000;
    for (auto _ : state) {
        pid_t child = fork();
        if (child == 0) {
            base::named_event_t ping;
            base::named_event_t pong;
            ping.open(bench_name("ping"));
            pong.open(bench_name("pong"));
            ping.prepare_wait();
            for (int64_t i = 0; i < rounds; ++i) {
                ping.wait_for(0);
                pong.signal();
            }
            _exit(0);
        }
        for (int64_t i = 0; i < rounds; ++i) {
            events.ping.signal();
            events.pong.wait_for(0);
        }
        int status;
        waitpid(child, &status, 0);
    }
    state.counters["wake_ns"] =
        benchmark::Counter(double(state.iterations()) * double(rounds) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_named_event_round_trip_processes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: the same ping-pong over two anonymous pipes and poll.
void BM_pipe_round_trip_threads(benchmark::State& state) {
    int ping[2];
    int pong[2];
    if (pipe(ping) != 0 || pipe(pong) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const int64_t rounds = 20000;
    auto hop_wait = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, -1);
        char c;
        if (read(fd, &c, 1) != 1)
            abort();
    };
    for (auto _ : state) {
        std::thread echo([&] {
            for (int64_t i = 0; i < rounds; ++i) {
                hop_wait(ping[0]);
                if (write(pong[1], "*", 1) != 1)
                    abort();
            }
        });
        for (int64_t i = 0; i < rounds; ++i) {
            if (write(ping[1], "*", 1) != 1)
                abort();
            hop_wait(pong[0]);
        }
        echo.join();
    }
    state.counters["wake_ns"] =
        benchmark::Counter(double(state.iterations()) * double(rounds) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (int fd : {ping[0], ping[1], pong[0], pong[1]})
        close(fd);
}
BENCHMARK(BM_pipe_round_trip_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
