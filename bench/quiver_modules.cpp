// Calls through a proxy and invoker made by the module templates beside
// the same kind of call through a hand-written module, in one run: a
// synchronous call across threads (the template-made server-time call
// against the hand-written echo call, whose request carries a null
// interface and a u32 more); and a posted notify carrying a value object
// beside a posted call carrying one u64 (both template-made), each batch
// timed until the serving thread has run every call of it.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_stats.h"
#include "bench/support/quiver_server.h"
#include "quiver/app_module.h"
#include "quiver/inproc_apartment.h"
#include "quiver/runtime.h"
#include "spine/spine.h"
#include "spine/spine_module.h"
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

constexpr quiver::iid_t posts_id{0xbe9c5, 3};
constexpr int64_t post_batch = 1000;

// Counts what reached it: a notification or a removed toast.
class posts_t final
    : public quiver::object_t<spine::i_notification_service_t, spine::i_toast_service_t> {
public:
    explicit posts_t(std::atomic<int64_t>& arrived) : arrived_(arrived) {}
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == spine::i_notification_service_t::iid || id == quiver::iid_base)
            return answer(static_cast<spine::i_notification_service_t*>(this));
        if (id == spine::i_toast_service_t::iid)
            return answer(static_cast<spine::i_toast_service_t*>(this));
        return nullptr;
    }
    void notification_subscribe(const quiver::iid_t&,
                                const iface_ptr_t<spine::i_notification_subscriber_t>&) override {}
    void notification_unsubscribe(const quiver::iid_t&,
                                  const iface_ptr_t<spine::i_notification_subscriber_t>&) override {
    }
    void notification_register_provider(
        const quiver::iid_t&, const iface_ptr_t<spine::i_notification_provider_t>&) override {}
    void notification_unregister_provider(
        const quiver::iid_t&, const iface_ptr_t<spine::i_notification_provider_t>&) override {}
    void notify(const iface_ptr_t<quiver::i_base_t>& notification) override {
        if (notification)
            arrived_.fetch_add(1, std::memory_order_release);
    }
    void request_notify(const quiver::iid_t&,
                        const iface_ptr_t<spine::i_notification_subscriber_t>&) override {}
    void add_toast(uint64_t, int32_t) override {}
    void remove_toast(uint64_t) override { arrived_.fetch_add(1, std::memory_order_release); }

private:
    std::atomic<int64_t>& arrived_;
};

// What reached the posts target of the running benchmark.
std::atomic<int64_t> posts_arrived{0};

// The posts target, counting into posts_arrived.
bench::published_t posts_object() {
    return {posts_id, spine::i_notification_service_t::iid, [] {
                iface_ptr_t<posts_t> posts(new posts_t(posts_arrived));
                return iface_ptr_t<quiver::i_base_t>(
                    static_cast<spine::i_notification_service_t*>(posts.peek()));
            }};
}

// A plug-in host value of 24 bytes, as a notification carries one.
iface_ptr_t<quiver::i_base_t> notification_value() {
    iface_ptr_t<quiver::value_holder_t> value(new quiver::value_holder_t(spine::spine_value_chain));
    const uint8_t bytes[24] = {1, 2, 3, 4, 5, 6, 7, 8};
    value->set_payload(base::shared_buffer_t::from_bytes(bytes, sizeof bytes));
    return iface_ptr_t<quiver::i_base_t>(static_cast<quiver::i_value_holder_t*>(value.peek()));
}

// Posts batches through `post` and waits for each to arrive whole.
void run_posted(benchmark::State& state,
                const std::function<void(iface_ptr_t<quiver::i_base_t>&)>& post) {
    spine::spine_module_register();
    std::atomic<int64_t>& arrived = posts_arrived;
    arrived = 0;
    bench::quiver_server_t server({posts_object()});
    quiver::runtime_guard_t guard;
    iface_ptr_t<quiver::i_base_t> target = storage()->get_object(posts_id);
    int64_t sent = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < post_batch; ++i)
            post(target);
        sent += post_batch;
        while (arrived.load(std::memory_order_acquire) < sent)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(sent);
    target.clear();
}

void bm_posted_notify_value(benchmark::State& state) {
    const iface_ptr_t<quiver::i_base_t> notification = notification_value();
    iface_ptr_t<spine::i_notification_service_t> proxy;
    run_posted(state, [&](iface_ptr_t<quiver::i_base_t>& target) {
        if (!proxy)
            proxy = quiver::query<spine::i_notification_service_t>(target);
        proxy->notify(notification);
    });
    proxy.clear();
}
BENCHMARK(bm_posted_notify_value)->Name("module_posted_notify_value")->UseRealTime();

void bm_posted_u64(benchmark::State& state) {
    iface_ptr_t<spine::i_toast_service_t> proxy;
    run_posted(state, [&](iface_ptr_t<quiver::i_base_t>& target) {
        if (!proxy)
            proxy = quiver::query<spine::i_toast_service_t>(target);
        proxy->remove_toast(7);
    });
    proxy.clear();
}
BENCHMARK(bm_posted_u64)->Name("module_posted_u64_baseline")->UseRealTime();

// The ratios of a loaded machine: rounds of the measured call and of its
// baseline one after the other (which goes first alternates), each round's
// ratio kept, the median reported; a stall lands in a few rounds only.
struct interleaved_t {
    std::vector<double> ratios;
    double measured_s = 0, baseline_s = 0;
    int64_t calls = 0;

    template <typename Measured, typename Baseline>
    void round(int64_t n, bool measured_first, Measured measured, Baseline baseline) {
        using clock_type = std::chrono::steady_clock;
        const auto time = [n](auto& body) {
            const auto t0 = clock_type::now();
            body(n);
            return std::chrono::duration<double>(clock_type::now() - t0).count();
        };
        double a, b;
        if (measured_first) {
            a = time(measured);
            b = time(baseline);
        } else {
            b = time(baseline);
            a = time(measured);
        }
        measured_s += a;
        baseline_s += b;
        calls += n;
        ratios.push_back(a / b);
    }
    void report(benchmark::State& state) const {
        state.counters["measured_ns"] = 1e9 * measured_s / double(calls);
        state.counters["baseline_ns"] = 1e9 * baseline_s / double(calls);
        state.counters["ratio_median"] = bench::median_of(ratios);
    }
};

// Template-made sync call ÷ hand-written sync call (goal 1.1 at most).
void bm_sync_ratio(benchmark::State& state) {
    app::register_module();
    quiver::test::register_echo_module();
    bench::quiver_server_t server = serve_both();
    quiver::runtime_guard_t guard;
    iface_ptr_t<app::i_server_time_t> time = app::cast_server_time(storage()->get_object(time_id));
    iface_ptr_t<quiver::test::i_echo_t> echo =
        quiver::query<quiver::test::i_echo_t>(storage()->get_object(echo_id));
    interleaved_t figures;
    bool first = true;
    for (auto _ : state) {
        figures.round(
            200, first,
            [&](int64_t n) {
                for (int64_t i = 0; i < n; ++i)
                    benchmark::DoNotOptimize(time->server_time_get_current());
            },
            [&](int64_t n) {
                for (int64_t i = 0; i < n; ++i)
                    benchmark::DoNotOptimize(echo->bounce({}, 0));
            });
        first = !first;
    }
    figures.report(state);
    time.clear();
    echo.clear();
}
BENCHMARK(bm_sync_ratio)->Name("module_sync_call_ratio")->Iterations(200)->UseRealTime();

// Posted notify with a value object ÷ posted call with one u64 (reported).
void bm_posted_ratio(benchmark::State& state) {
    spine::spine_module_register();
    std::atomic<int64_t>& arrived = posts_arrived;
    arrived = 0;
    bench::quiver_server_t server({posts_object()});
    quiver::runtime_guard_t guard;
    iface_ptr_t<quiver::i_base_t> target = storage()->get_object(posts_id);
    auto hub = quiver::query<spine::i_notification_service_t>(target);
    auto toasts = quiver::query<spine::i_toast_service_t>(target);
    const iface_ptr_t<quiver::i_base_t> notification = notification_value();
    int64_t sent = 0;
    const auto drain = [&] {
        while (arrived.load(std::memory_order_acquire) < sent)
            std::this_thread::yield();
    };
    interleaved_t figures;
    bool first = true;
    for (auto _ : state) {
        figures.round(
            post_batch, first,
            [&](int64_t n) {
                for (int64_t i = 0; i < n; ++i)
                    hub->notify(notification);
                sent += n;
                drain();
            },
            [&](int64_t n) {
                for (int64_t i = 0; i < n; ++i)
                    toasts->remove_toast(7);
                sent += n;
                drain();
            });
        first = !first;
    }
    figures.report(state);
    hub.clear();
    toasts.clear();
    target.clear();
}
BENCHMARK(bm_posted_ratio)->Name("module_posted_notify_ratio")->Iterations(100)->UseRealTime();

}  // namespace
