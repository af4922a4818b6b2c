// Costs of framework calls through proxies, each beside a baseline of the
// same run: synchronous and posted calls across threads against job-thread
// invokes and posts, calls between two fibers against plain fiber messages,
// a call into the own apartment against a direct virtual call, and a local
// object passed as an argument against a plain stub-address record.
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/threads/job_thread.h"
#include "base/threads/lock.h"
#include "bench/support/quiver_server.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "quiver/app_module.h"
#include "quiver/inproc_apartment.h"
#include "quiver/runtime.h"
#include "tests/quiver/echo_module.h"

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

iface_ptr_t<quiver::i_inproc_apartment_t> storage() { return bench::quiver_server_t::storage(); }

// A thread whose runtime serves a published object until stopped: the
// clock, or what `make` gives under `id`.
class server_t : public bench::quiver_server_t {
public:
    server_t()
        : server_t(bench_id, app::iid_server_time, [] {
              iface_ptr_t<clock_t> clock(new clock_t());
              return iface_ptr_t<quiver::i_base_t>(
                  static_cast<app::i_server_time_t*>(clock.peek()));
          }) {}
    server_t(const quiver::iid_t& id, const quiver::iid_t& iid,
             std::function<iface_ptr_t<quiver::i_base_t>()> make)
        : quiver_server_t({{id, iid, std::move(make)}}) {}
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

// Two fibers of one scheduler: `batch - 1` posted temps and one
// synchronous call behind them (batch 1: one synchronous call).
void run_calls_between_fibers(benchmark::State& state, int batch) {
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
                for (auto _ : state) {
                    for (int i = 0; i < batch - 1; ++i)
                        proxy->temp();
                    benchmark::DoNotOptimize(proxy->server_time_get_current());
                }
            }
            server_runtime->quit();
            fiber::join(server.get());
        },
        "bench");
    scheduler.run();
    state.SetItemsProcessed(state.iterations() * batch);
}

void bm_sync_call_between_fibers(benchmark::State& state) { run_calls_between_fibers(state, 1); }
BENCHMARK(bm_sync_call_between_fibers)->Name("sync_call_fibers");

// Baseline: dispatch_fiber_message_pair_baseline (two fibers exchanging a
// plain message) in this binary.

void bm_posted_calls_between_fibers(benchmark::State& state) {
    run_calls_between_fibers(state, int(state.range(0)));
}
BENCHMARK(bm_posted_calls_between_fibers)->Name("posted_calls_fibers")->Arg(100);

// Baseline: `batch - 1` plain messages posted to another fiber, then one
// that it answers.
class note_msg_t : public fiber::msg_impl_t<note_msg_t> {
public:
    static constexpr const char* class_name = "note_msg_t";
    explicit note_msg_t(bool answer) : wants_answer(answer) {}
    const bool wants_answer;
};

void bm_fiber_posts(benchmark::State& state) {
    const int batch = int(state.range(0));
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            fiber::fiber_t* main = fiber::current();
            uint64_t taken = 0;
            fiber::fiber_ref_t sink = fiber::spawn_child(
                scheduler,
                [&] {
                    while (fiber::msg_ref_t m = fiber::receive(false)) {
                        auto* note = fiber::msg_as<note_msg_t>(m);
                        if (!note)
                            return;
                        ++taken;
                        if (note->wants_answer)
                            fiber::post(main, fiber::msg_ref_t(new note_msg_t(false)));
                    }
                },
                "sink");
            for (auto _ : state) {
                for (int i = 0; i < batch - 1; ++i)
                    fiber::post(sink.get(), fiber::msg_ref_t(new note_msg_t(false)));
                fiber::post(sink.get(), fiber::msg_ref_t(new note_msg_t(true)));
                fiber::receive(false);
            }
            fiber::join(sink.get());
            benchmark::DoNotOptimize(taken);
        },
        "bench");
    scheduler.run();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_fiber_posts)->Name("posted_calls_fibers_post_baseline")->Arg(100);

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

// A local object passed as an argument to another thread's object: export,
// stub address, deferred add_rpc_ref, a proxy at the receiver and its
// rpc_release, which the caller serves during its next call. Beside it the
// same call with a null argument, and the baseline: a stub-address record
// written and read back.
constexpr quiver::iid_t echo_bench_id{0xbe9c4, 2};

void bm_object_argument(benchmark::State& state) {
    const bool with_object = state.range(0) != 0;
    app::register_module();
    quiver::test::register_echo_module();
    server_t server(echo_bench_id, quiver::test::iid_echo, [] {
        iface_ptr_t<quiver::test::echo_object_t> echo(new quiver::test::echo_object_t(7));
        return iface_ptr_t<quiver::i_base_t>(static_cast<quiver::test::i_echo_t*>(echo.peek()));
    });
    quiver::runtime_guard_t guard;
    iface_ptr_t<quiver::test::i_echo_t> proxy =
        quiver::query<quiver::test::i_echo_t>(storage()->get_object(echo_bench_id));
    iface_ptr_t<quiver::test::echo_object_t> mine(new quiver::test::echo_object_t(1));
    iface_ptr_t<quiver::test::i_echo_t> argument;
    if (with_object)
        argument = iface_ptr_t<quiver::test::i_echo_t>(mine.peek());
    for (auto _ : state)
        benchmark::DoNotOptimize(proxy->bounce(argument, 0));
    argument.clear();
    // The last release comes back through the own mailbox.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (mine->ref_count() > 1 && std::chrono::steady_clock::now() < until)
        quiver::get_runtime()->step();
    state.counters["counts_left"] = double(mine->ref_count() - 1);
    proxy.clear();
}
BENCHMARK(bm_object_argument)
    ->Name("object_argument")
    ->ArgName("object")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime();

void bm_stub_address_record(benchmark::State& state) {
    quiver::rpc_stub_address_t stub;
    stub.owner.thread_id = 1234;
    stub.iid = quiver::test::iid_echo;
    stub.object = 99;
    base::shared_buffer_t bytes;
    for (auto _ : state) {
        iface_ptr_t<quiver::i_write_buffer_t> out(new quiver::write_buffer_t(&bytes, 0));
        iface_ptr_t<quiver::host_message_writer_t> writer(new quiver::host_message_writer_t(out));
        quiver::write_record(*writer.peek(), stub);
        bytes.truncate(writer->position());
        iface_ptr_t<quiver::host_message_reader_t> reader(
            new quiver::host_message_reader_t(bytes, {}, {}));
        quiver::rpc_stub_address_t back;
        quiver::read_record(*reader.peek(), back);
        benchmark::DoNotOptimize(back.object);
    }
}
BENCHMARK(bm_stub_address_record)->Name("object_argument_record_baseline");

}  // namespace
