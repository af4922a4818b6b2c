// Calls through a proxy and invoker made by the module templates beside
// the same kind of call through a hand-written module, in one run: a
// synchronous call across threads (the template-made server-time call
// against the hand-written echo call, whose request carries a null
// interface and a u32 more).
#include <atomic>
#include <functional>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/support/quiver_server.h"
#include "quiver/app_module.h"
#include "quiver/inproc_apartment.h"
#include "quiver/runtime.h"
#include "tests/quiver/echo_module.h"

namespace {

using quiver::iface_ptr_t;

constexpr quiver::iid_t time_id{0xbe9c5, 1};
constexpr quiver::iid_t echo_id{0xbe9c5, 2};

class clock_t final : public quiver::object_t<app::i_server_time_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == app::iid_server_time || id == quiver::iid_base)
            return answer(static_cast<app::i_server_time_t*>(this));
        return nullptr;
    }
    uint64_t server_time_get_current() override { return 42; }
    void temp() override {}
};

iface_ptr_t<quiver::i_inproc_apartment_t> storage() { return bench::quiver_server_t::storage(); }

// Both objects, served on a thread of their own.
bench::quiver_server_t serve_both() {
    return bench::quiver_server_t({
        {time_id, app::iid_server_time,
         [] {
             iface_ptr_t<clock_t> clock(new clock_t());
             return iface_ptr_t<quiver::i_base_t>(static_cast<app::i_server_time_t*>(clock.peek()));
         }},
        {echo_id, quiver::test::iid_echo,
         [] {
             iface_ptr_t<quiver::test::echo_object_t> echo(new quiver::test::echo_object_t(42));
             return iface_ptr_t<quiver::i_base_t>(
                 static_cast<quiver::test::i_echo_t*>(echo.peek()));
         }},
    });
}

void bm_template_sync_call(benchmark::State& state) {
    app::register_module();
    bench::quiver_server_t server = serve_both();
    quiver::runtime_guard_t guard;
    iface_ptr_t<app::i_server_time_t> proxy = app::cast_server_time(storage()->get_object(time_id));
    for (auto _ : state)
        benchmark::DoNotOptimize(proxy->server_time_get_current());
    proxy.clear();
}
BENCHMARK(bm_template_sync_call)->Name("module_sync_call_threads")->UseRealTime();

void bm_hand_written_sync_call(benchmark::State& state) {
    quiver::test::register_echo_module();
    bench::quiver_server_t server = serve_both();
    quiver::runtime_guard_t guard;
    iface_ptr_t<quiver::test::i_echo_t> proxy =
        quiver::query<quiver::test::i_echo_t>(storage()->get_object(echo_id));
    for (auto _ : state)
        benchmark::DoNotOptimize(proxy->bounce({}, 0));
    proxy.clear();
}
BENCHMARK(bm_hand_written_sync_call)
    ->Name("module_sync_call_threads_hand_written_baseline")
    ->UseRealTime();

}  // namespace
