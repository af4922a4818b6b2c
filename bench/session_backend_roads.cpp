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
// - key path: from the moment A's stand-in front end sends a key record
//   (its monotonic clock, printed as it sends) to the KeyPress in a
//   focused window on B's display, B's real backend injecting it; the
//   anchor is the one-way time of the same record from A's front end to
//   B's stand-in backend, half the round trip of its echo. Goal: ratio
//   <= 1.5 at the median. Counters "p50_us" and "p99_us" of each.
// - the X floor of the key path: an XTest key press sent and flushed on a
//   connection of its own from the benchmark's thread to the same window's
//   KeyPress. No injector can go below it, so (anchor + floor) / anchor is
//   the least ratio the key path can reach. Same counters.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include <X11/extensions/XTest.h>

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

// B with the stand-in backend, which echoes the peer's records.
two_services_t* standin_services() {
    static two_services_t* s = kept(std::make_unique<two_services_t>(false));
    return s;
}

void BM_session_start_standin_backend_anchor(benchmark::State& state) {
    run_starts(state, standin_services(), "0x01 ");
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

std::unique_ptr<line_child_t> probe_frontend(two_services_t& s) {
    return std::make_unique<line_child_t>(
        std::vector<std::string>{
            ::test::helper_path("frontend_standin"), "--namespace=" + s.a().prefix(), "--type=1",
            "--address=127.0.0.1:" + std::to_string(s.b().port()), "--channels=61",
            "--password=" + std::string(b_password), "--timeout=600000", "--probe"},
        s.a().options());
}

int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The last number of a probe line ("key <n> <ns>", "echo <n> <ns>").
int64_t last_number(const std::string& line) {
    return std::stoll(line.substr(line.rfind(' ') + 1));
}

void report_percentiles(benchmark::State& state, std::vector<double> us) {
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

constexpr int key_probes = 200;

// The focused window of every key figure: one, so that focus never moves.
bench::key_window_t* key_window(bench::input_world_t& w) {
    static bench::key_window_t* window = new bench::key_window_t(w.raw);
    return window;
}

void BM_key_record_to_key_press_real_backend(benchmark::State& state) {
    bench::input_world_t* w = bench::input_world(state);
    two_services_t* s = real_services(state);
    if (!w || !s)
        return;
    if (!s->ready()) {
        state.SkipWithError("the services did not start");
        return;
    }
    bench::key_window_t* window = key_window(*w);
    auto fe = probe_frontend(*s);
    // The seventeen states: the session runs and its keyboard receiver too.
    int states = 0;
    while (states < 17 && !fe->wait_for("record 06", 60000).empty())
        ++states;
    if (states < 17) {
        state.SkipWithError("no session");
        return;
    }
    std::vector<double> us;
    uint64_t n = 0;
    for (auto _ : state) {
        fe->write_line("key " + std::to_string(++n));
        const bool pressed = window->wait_for(KeyPress, 20000);
        const int64_t at = monotonic_ns();
        const std::string sent = fe->wait_for("key ", 20000);
        if (!pressed || sent.empty() || !window->wait_for(KeyRelease, 20000)) {
            std::fprintf(stderr, "key %llu: %s, front end: %s\n%s\n%s\n",
                         static_cast<unsigned long long>(n), pressed ? "pressed" : "no KeyPress",
                         sent.c_str(), fe->lines().c_str(), s->b().trace().c_str());
            state.SkipWithError("a key did not arrive");
            break;
        }
        const double latency_us = double(at - last_number(sent)) / 1e3;
        us.push_back(latency_us);
        state.SetIterationTime(latency_us / 1e6);
    }
    report_percentiles(state, us);
    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(20000);
}
BENCHMARK(BM_key_record_to_key_press_real_backend)
    ->UseManualTime()
    ->Iterations(key_probes)
    ->Unit(benchmark::kMicrosecond);

void BM_key_record_one_way_standin_anchor(benchmark::State& state) {
    two_services_t* s = standin_services();
    if (!s->ready()) {
        state.SkipWithError("the services did not start");
        return;
    }
    auto fe = probe_frontend(*s);
    if (fe->wait_for("0x01 ", 60000).empty()) {
        state.SkipWithError("no session");
        return;
    }
    // Records sent before the stand-in runs the session are not echoed:
    // the first echo says that it does.
    uint64_t n = 0;
    bool echoing = false;
    for (int tries = 0; tries < 50 && !echoing; ++tries) {
        fe->write_line("echo " + std::to_string(++n));
        echoing = !fe->wait_for("echo ", 1000).empty();
    }
    if (!echoing) {
        state.SkipWithError("no echo");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        fe->write_line("echo " + std::to_string(++n));
        const std::string echo = fe->wait_for("echo " + std::to_string(n) + " ", 20000);
        if (echo.empty()) {
            state.SkipWithError("an echo did not come");
            break;
        }
        const double one_way_us = double(last_number(echo)) / 2e3;
        us.push_back(one_way_us);
        state.SetIterationTime(one_way_us / 1e6);
    }
    report_percentiles(state, us);
    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(20000);
}
BENCHMARK(BM_key_record_one_way_standin_anchor)
    ->UseManualTime()
    ->Iterations(key_probes)
    ->Unit(benchmark::kMicrosecond);

void BM_xtest_key_press_floor(benchmark::State& state) {
    bench::input_world_t* w = bench::input_world(state);
    if (!w)
        return;
    bench::key_window_t* window = key_window(*w);
    static Display* injector = XOpenDisplay(w->server.display().c_str());
    if (!injector) {
        state.SkipWithError("no second connection");
        return;
    }
    const unsigned keycode = XKeysymToKeycode(injector, 0x61);  // XK_a
    std::vector<double> us;
    for (auto _ : state) {
        const int64_t sent = monotonic_ns();
        XTestFakeKeyEvent(injector, keycode, True, CurrentTime);
        XFlush(injector);
        if (!window->wait_for(KeyPress, 20000)) {
            state.SkipWithError("no KeyPress");
            break;
        }
        const double latency_us = double(monotonic_ns() - sent) / 1e3;
        us.push_back(latency_us);
        state.SetIterationTime(latency_us / 1e6);
        XTestFakeKeyEvent(injector, keycode, False, CurrentTime);
        XSync(injector, False);
        if (!window->wait_for(KeyRelease, 20000)) {
            state.SkipWithError("no KeyRelease");
            break;
        }
    }
    report_percentiles(state, us);
}
BENCHMARK(BM_xtest_key_press_floor)
    ->UseManualTime()
    ->Iterations(key_probes)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
