// Costs of framework calls through proxies, each beside a baseline of the
// same run: synchronous and posted calls across threads against job-thread
// invokes and posts, calls between two fibers against plain fiber messages,
// and a call into the own apartment against a direct virtual call.
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/job_thread.h"
#include "base/lock.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "quiver/app_module.h"
#include "quiver/inproc_apartment.h"
#include "quiver/runtime.h"

namespace {

using quiver::iface_ptr_t;

constexpr quiver::iid_t bench_id{0xbe9c4, 1};

class clock_t final : public quiver::object_t<app::i_server_time_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == app::iid_server_time || id == quiver::iid_base)
            return answer(static_cast<app::i_server_time_t*>(this));
        return nullptr;
    }
    uint64_t server_time_get_current() override { return now; }
    void temp() override { ++temps; }
    uint64_t now = 42;
    uint64_t temps = 0;
};

iface_ptr_t<quiver::i_inproc_apartment_t> storage() {
    return quiver::query<quiver::i_inproc_apartment_t>(
        quiver::get_runtime()->get_inproc_object_storage());
}

// A thread whose runtime serves a published clock until stopped.
class server_t {
public:
    server_t() {
        thread_ = std::thread([this] {
            quiver::runtime_guard_t guard;
            iface_ptr_t<clock_t> clock(new clock_t());
            storage()->set_object(
                bench_id, app::iid_server_time,
                iface_ptr_t<quiver::i_base_t>(static_cast<app::i_server_time_t*>(clock.peek())));
            runtime_.reset(quiver::get_runtime().peek());
            ready_ = true;
            runtime_.load()->run();
            storage()->unset_object(bench_id);
        });
        while (!ready_)
            std::this_thread::yield();
    }
    ~server_t() {
        runtime_.load()->quit();
        thread_.join();
        runtime_.clear();
    }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    iface_ptr_t<quiver::i_runtime_t> runtime_;
};

void bm_sync_call_across_threads(benchmark::State& state) {
    app::register_module();
    server_t server;
    quiver::runtime_guard_t guard;
    iface_ptr_t<app::i_server_time_t> proxy =
        app::cast_server_time(storage()->get_object(bench_id));
    for (auto _ : state)
        benchmark::DoNotOptimize(proxy->server_time_get_current());
    proxy.clear();
}
BENCHMARK(bm_sync_call_across_threads)->Name("sync_call_threads")->UseRealTime();

void bm_job_thread_invoke(benchmark::State& state) {
    base::job_thread_t t;
    t.start("bench");
    uint64_t value = 42;
    uint64_t read = 0;
    for (auto _ : state)
        t.invoke([&] { read = value; });
    benchmark::DoNotOptimize(read);
    t.stop();
}
BENCHMARK(bm_job_thread_invoke)->Name("sync_call_threads_job_invoke_baseline")->UseRealTime();

// `batch - 1` posted temps and one synchronous call that follows them.
void bm_posted_calls_across_threads(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    app::register_module();
    server_t server;
    quiver::runtime_guard_t guard;
    iface_ptr_t<app::i_server_time_t> proxy =
        app::cast_server_time(storage()->get_object(bench_id));
    for (auto _ : state) {
        for (int i = 0; i < batch - 1; ++i)
            proxy->temp();
        benchmark::DoNotOptimize(proxy->server_time_get_current());
    }
    proxy.clear();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_posted_calls_across_threads)
    ->Name("posted_calls_threads")
    ->Arg(1)
    ->Arg(100)
    ->UseRealTime();

void bm_job_thread_posts(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    base::job_thread_t t;
    t.start("bench");
    for (auto _ : state) {
        for (int i = 0; i < batch - 1; ++i)
            (void)t.post([] {});
        t.invoke([] {});
    }
    t.stop();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_job_thread_posts)
    ->Name("posted_calls_threads_job_baseline")
    ->Arg(1)
    ->Arg(100)
    ->UseRealTime();

// Two fibers of one scheduler: a synchronous call and its baseline.
void bm_sync_call_between_fibers(benchmark::State& state) {
    app::register_module();
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            iface_ptr_t<quiver::i_runtime_t> server_runtime;
            fiber::fiber_ref_t server = fiber::spawn_child(
                scheduler,
                [&] {
                    quiver::runtime_guard_t guard;
                    iface_ptr_t<clock_t> clock(new clock_t());
                    storage()->set_object(bench_id, app::iid_server_time,
                                          iface_ptr_t<quiver::i_base_t>(
                                              static_cast<app::i_server_time_t*>(clock.peek())));
                    server_runtime = quiver::get_runtime();
                    server_runtime->run();
                    storage()->unset_object(bench_id);
                    server_runtime.clear();
                },
                "server");
            while (!server_runtime)
                fiber::sleep(1);
            {
                quiver::runtime_guard_t guard;
                iface_ptr_t<app::i_server_time_t> proxy =
                    app::cast_server_time(storage()->get_object(bench_id));
                for (auto _ : state)
                    benchmark::DoNotOptimize(proxy->server_time_get_current());
            }
            server_runtime->quit();
            fiber::join(server.get());
        },
        "bench");
    scheduler.run();
}
BENCHMARK(bm_sync_call_between_fibers)->Name("sync_call_fibers");

// Baseline: dispatch_fiber_message_pair_baseline (two fibers exchanging a
// plain message) in this binary.

// A call into the own apartment through a proxy, against a direct call.
void bm_own_apartment_call(benchmark::State& state) {
    app::register_module();
    quiver::runtime_guard_t guard;
    iface_ptr_t<clock_t> clock(new clock_t());
    iface_ptr_t<quiver::i_inproc_apartment_t> own = storage();
    iface_ptr_t<app::i_server_time_t> proxy = app::cast_server_time(own->create_rpc_stub(
        iface_ptr_t<quiver::i_base_t>(static_cast<app::i_server_time_t*>(clock.peek())),
        app::iid_server_time));
    for (auto _ : state)
        benchmark::DoNotOptimize(proxy->server_time_get_current());
    proxy.clear();
}
BENCHMARK(bm_own_apartment_call)->Name("own_apartment_call");

void bm_direct_call(benchmark::State& state) {
    iface_ptr_t<clock_t> clock(new clock_t());
    app::i_server_time_t* face = clock.peek();
    benchmark::DoNotOptimize(face);
    for (auto _ : state)
        benchmark::DoNotOptimize(face->server_time_get_current());
}
BENCHMARK(bm_direct_call)->Name("own_apartment_call_direct_baseline");

}  // namespace
