// Framework calls between two processes: a synchronous call round trip
// and posted calls, one at a time and in bursts of 100, into a forked
// process's apartment (on its main thread, or in a fiber), beside a
// socketpair ping-pong of the same two processes; the round trip also with
// one spinning thread per processor (compare BM_channel_vs_socketpair's
// loaded rows).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/system/folders.h"
#include "bench/support/busy_load.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "quiver/app_module.h"
#include "quiver/interproc/ipc_apartment.h"
#include "quiver/runtime.h"

namespace {

using quiver::iface_ptr_t;

constexpr quiver::iid_t served_id{0xbe9c5, 1};

void use_bench_prefix() {
    static const std::string text = "qxbc" + std::to_string(getpid());
    static const bool set = (base::set_custom_prefix(text.c_str()), true);
    (void)set;
}

iface_ptr_t<quiver::i_interproc_apartment_t> ipc_storage() {
    return quiver::query<quiver::i_interproc_apartment_t>(
        quiver::get_runtime()->get_interproc_object_storage());
}

// The served clock; the posted temp with the stop value ends the run.
class clock_t final : public quiver::object_t<app::i_server_time_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == app::iid_server_time || id == quiver::iid_base)
            return answer(static_cast<app::i_server_time_t*>(this));
        return nullptr;
    }
    uint64_t server_time_get_current() override { return ++now; }
    void temp() override { ++temps; }
    uint64_t now = 0;
    uint64_t temps = 0;
};

// Publishes the clock and serves it until the process is killed; `ready`
// hears one byte once it is published.
void serve_clock(int ready) {
    quiver::runtime_guard_t guard(quiver::flag_interproc);
    iface_ptr_t<clock_t> clock(new clock_t());
    (void)ipc_storage()->set_object(
        served_id, app::iid_server_time,
        iface_ptr_t<quiver::i_base_t>(static_cast<app::i_server_time_t*>(clock.peek())));
    (void)!write(ready, "r", 1);
    quiver::get_runtime()->run();
}

// Where the served clock's apartment runs.
enum class callee_t { thread, fiber };

// A child process serving the clock until it is killed, on its main
// thread or in a fiber (the runtime then waits through the scheduler).
struct server_process_t {
    explicit server_process_t(callee_t callee = callee_t::thread) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            if (callee == callee_t::thread) {
                serve_clock(ready[1]);
            } else {
                base::log_set_max_level(base::log_error);  // no line per fiber
                fiber::scheduler_t scheduler;
                fiber::spawn(
                    scheduler, [&] { serve_clock(ready[1]); }, "server");
                scheduler.run();
            }
            _exit(0);
        }
        char byte;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
        close(ready[1]);
    }
    ~server_process_t() { stop(); }
    void stop() {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid = -1;
};

// Ends the server and lets this apartment notice, so that what the server
// left behind is removed before the runtime closes.
void stop_server(server_process_t& server, const iface_ptr_t<app::i_server_time_t>& proxy) {
    server.stop();
    iface_ptr_t<quiver::i_proxy_control_t> control =
        quiver::query<quiver::i_proxy_control_t>(proxy);
    for (int i = 0; i < 200 && control && control->is_connected(); ++i)
        quiver::get_runtime()->step();
}

// `batch - 1` posted temps and one synchronous call behind them (batch 1:
// one synchronous call round trip).
void run_posted_calls(benchmark::State& state, callee_t callee, bool loaded = false) {
    const int batch = int(state.range(0));
    use_bench_prefix();
    app::register_module();
    quiver::register_interproc_apartment();
    server_process_t server(callee);
    bench::busy_load_t load(loaded);
    {
        quiver::runtime_guard_t guard(quiver::flag_interproc);
        iface_ptr_t<app::i_server_time_t> proxy =
            app::cast_server_time(ipc_storage()->get_object(served_id));
        if (!proxy)
            return state.SkipWithError("no proxy");
        for (auto _ : state) {
            for (int i = 0; i < batch - 1; ++i)
                proxy->temp();
            benchmark::DoNotOptimize(proxy->server_time_get_current());
        }
        stop_server(server, proxy);
        proxy.clear();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void bm_ipc_posted_calls(benchmark::State& state) { run_posted_calls(state, callee_t::thread); }
BENCHMARK(bm_ipc_posted_calls)->Name("ipc_calls")->Arg(1)->Arg(100)->UseRealTime();

// The round trip on a machine with every processor busy: a look for a
// likely message before sleeping must not cost more than it saves there.
void bm_ipc_posted_calls_loaded(benchmark::State& state) {
    run_posted_calls(state, callee_t::thread, true);
}
BENCHMARK(bm_ipc_posted_calls_loaded)->Name("ipc_calls_loaded")->Arg(1)->UseRealTime();

// The same with the callee's apartment in a fiber of the server process.
void bm_ipc_posted_calls_fiber_callee(benchmark::State& state) {
    run_posted_calls(state, callee_t::fiber);
}
BENCHMARK(bm_ipc_posted_calls_fiber_callee)
    ->Name("ipc_calls_fiber_callee")
    ->Arg(1)
    ->Arg(100)
    ->UseRealTime();

// Baseline: 8 bytes there and back over a socketpair between two processes.
void bm_socketpair_ping_pong(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return state.SkipWithError("socketpair");
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        uint64_t value;
        while (read(fds[1], &value, sizeof value) == sizeof value) {
            ++value;
            if (write(fds[1], &value, sizeof value) != sizeof value)
                break;
        }
        _exit(0);
    }
    close(fds[1]);
    uint64_t value = 0;
    for (auto _ : state) {
        if (write(fds[0], &value, sizeof value) != sizeof value ||
            read(fds[0], &value, sizeof value) != sizeof value)
            return state.SkipWithError("ping-pong");
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
}
BENCHMARK(bm_socketpair_ping_pong)->Name("ipc_calls_socketpair_baseline")->UseRealTime();

}  // namespace
