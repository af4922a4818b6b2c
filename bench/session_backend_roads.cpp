// The backend role among the real programs, each figure beside its anchor
// in the same run (quenlix-relay, two "quenlix --local-service" and A's
// stand-in front end, as the end-to-end tests run them):
// - session start: from the launch of A's front end (which sends IPC 0x00
//   at once) to the first permission state (session record 0x06) it hears
//   from B's real backend, that backend already running (a warm-up session
//   first); the anchor is the same road with the stand-in backend, whose
//   equivalent moment is the announcement of the running session (IPC
//   0x01), since it reports no states. Goal: ratio <= 1.3.
// - idle cost: CPU seconds of the backend process with one idle session
//   over 10 s; the anchor is a desktop monitor alone in this process over
//   the same 10 s (the one part of the backend that polls). Goal: ratio
//   <= 1.5. Reported as counters "cpu_ms" of each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/desktop_monitor.h"
#include "tests/service/two_services.h"
// Xlib last: its macros clash with GoogleTest.
#include "bench/input_world.h"

namespace {

using service::two::b_password;
using service::two::line_child_t;
using service::two::two_services_t;

// B's service alone ends when no process of its session needs it (its
// backend leaves 30 s after its last session, a stand-in at once): a
// keep-alive of B's prefix keeps it for the whole run.
// The run's programs, stopped at exit in reverse order of their start so
// that nothing outlives the benchmark.
std::vector<std::unique_ptr<two_services_t>>& all_services() {
    static std::vector<std::unique_ptr<two_services_t>> services;
    return services;
}
std::vector<std::unique_ptr<line_child_t>>& keepalives() {
    static std::vector<std::unique_ptr<line_child_t>> children;
    return children;
}

two_services_t* kept(std::unique_ptr<two_services_t> s) {
    two_services_t* services = s.get();
    all_services().push_back(std::move(s));
    if (services->ready()) {
        keepalives().push_back(std::make_unique<line_child_t>(
            std::vector<std::string>{app::test::quenlix_path() + "-keepalive"},
            services->b().options()));
        if (keepalives().back()->wait_for("registered").empty())
            std::fprintf(stderr, "no keep-alive for B\n");
    }
    return services;
}

std::unique_ptr<line_child_t> frontend(two_services_t& s) {
    return std::make_unique<line_child_t>(
        std::vector<std::string>{
            ::test::helper_path("frontend_standin"), "--namespace=" + s.a().prefix(), "--type=1",
            "--address=127.0.0.1:" + std::to_string(s.b().port()), "--channels=61",
            "--password=" + std::string(b_password), "--timeout=180000"},
        s.a().options());
}

// Seconds from the front end's launch to its first line starting with
// `mark`; negative when none came.
double start_seconds(two_services_t& s, const std::string& mark) {
    const auto start = std::chrono::steady_clock::now();
    auto fe = frontend(s);
    if (fe->wait_for(mark, 60000).empty()) {
        std::fprintf(stderr, "no %s:\n%s\n%s\n", mark.c_str(), fe->lines().c_str(),
                     s.traces().c_str());
        return -1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(20000);
    return seconds;
}

void run_starts(benchmark::State& state, two_services_t* s, const std::string& mark) {
    if (!s->ready()) {
        state.SkipWithError("the services did not start");
        return;
    }
    // The warm-up session starts the backend.
    if (start_seconds(*s, mark) < 0) {
        state.SkipWithError("no warm-up session");
        return;
    }
    for (auto _ : state) {
        const double seconds = start_seconds(*s, mark);
        if (seconds < 0) {
            state.SkipWithError("a session did not start");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// B's real backend on the benchmarks' Xvfb; null (skipped) without one.
two_services_t* real_services(benchmark::State& state) {
    bench::input_world_t* w = bench::input_world(state);
    if (!w)
        return nullptr;
    static two_services_t* s =
        kept(std::make_unique<two_services_t>(false, false, false, w->server.display()));
    return s;
}

void BM_session_start_real_backend(benchmark::State& state) {
    if (two_services_t* s = real_services(state))
        run_starts(state, s, "record 06");
}
BENCHMARK(BM_session_start_real_backend)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

void BM_session_start_standin_backend_anchor(benchmark::State& state) {
    static two_services_t* s = kept(std::make_unique<two_services_t>(false));
    run_starts(state, s, "0x01 ");
}
BENCHMARK(BM_session_start_standin_backend_anchor)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// CPU milliseconds (user and system) of process `pid` so far.
double process_cpu_ms(int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

constexpr int idle_seconds = 10;

void BM_idle_session_backend_cpu(benchmark::State& state) {
    two_services_t* s = real_services(state);
    if (!s)
        return;
    if (!s->ready()) {
        state.SkipWithError("the services did not start");
        return;
    }
    auto fe = frontend(*s);
    if (fe->wait_for("record 06", 60000).empty()) {
        state.SkipWithError("no session");
        return;
    }
    const std::string trace = s->b().trace();
    const std::string mark = "started --backend as ";
    const size_t at = trace.rfind(mark);
    if (at == std::string::npos) {
        state.SkipWithError("no backend");
        return;
    }
    const int32_t pid = int32_t(std::stol(trace.substr(at + mark.size())));
    double used = 0;
    for (auto _ : state) {
        const double before = process_cpu_ms(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        used = process_cpu_ms(pid) - before;
        state.SetIterationTime(idle_seconds);
    }
    state.counters["cpu_ms"] = used;
    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(20000);
}
BENCHMARK(BM_idle_session_backend_cpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

double own_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void BM_desktop_monitor_alone_cpu_anchor(benchmark::State& state) {
    if (!bench::input_world(state))
        return;
    input::desktop_monitor_t monitor(nullptr);
    monitor.start();
    double used = 0;
    for (auto _ : state) {
        const double before = own_cpu_ms();
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        used = own_cpu_ms() - before;
        state.SetIterationTime(idle_seconds);
    }
    monitor.stop();
    state.counters["cpu_ms"] = used;
}
BENCHMARK(BM_desktop_monitor_alone_cpu_anchor)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
