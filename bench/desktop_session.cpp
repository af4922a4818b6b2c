// The desktop-session providers against desktop_fake_bus on a private bus,
// each beside its baseline in the same run: a rescan with 1 and 20
// sessions and 1,000 current_session() queries against one Properties.Get
// of the fake (goal: a rescan at most 10 Gets per session, a query at most
// 0.1 of a Get), and the screen locker's lock against a bare Lock call
// (goal: at most 3 times).
#include <gio/gio.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "desktop/logind_provider.h"
#include "desktop/screen_locker.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"

namespace {

// A private bus with the fake on it, `sessions` sessions of which the last
// is active, and a connection of ours.
class fake_world_t {
public:
    explicit fake_world_t(int sessions) {
        base::log_set_max_level(base::log_crash);
        test::child_options_t options;
        options.capture_output = true;
        options.feed_input = true;
        fake_ = std::make_unique<test::child_process_t>(
            std::vector<std::string>{QX_FAKE_BUS, bus_.address(), "login1,mate"}, options);
        (void)fake_->read_line();
        for (int i = 0; i < sessions; ++i) {
            const std::string line = "session c" + std::to_string(i) +
                                     " uid=" + std::to_string(1000 + i) + " display=:0 tty=tty" +
                                     std::to_string(i + 1) +
                                     " active=" + (i + 1 == sessions ? "1" : "0");
            fake_->write_line(line);
            while (fake_->read_line().rfind("done ", 0) != 0) {}
        }
        connection_ = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The fake prints every call: a thread keeps its pipe drained.
        drain_ = std::thread([this] {
            while (!fake_->read_line(60000).empty()) {}
        });
    }
    ~fake_world_t() {
        g_object_unref(connection_);
        fake_->close_input();
        drain_.join();
    }
    GDBusConnection* connection() const { return connection_; }

private:
    test::private_bus_t bus_;
    std::unique_ptr<test::child_process_t> fake_;
    GDBusConnection* connection_ = nullptr;
    std::thread drain_;
};

void get_property(benchmark::State& state) {
    fake_world_t world(1);
    for (auto _ : state) {
        GVariant* reply = g_dbus_connection_call_sync(
            world.connection(), "org.freedesktop.login1", "/org/freedesktop/login1/session/c0",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.login1.Session", "Active"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        benchmark::DoNotOptimize(reply);
        if (reply)
            g_variant_unref(reply);
    }
}
BENCHMARK(get_property)->Name("desktop/baseline_properties_get");

void rescan(benchmark::State& state) {
    fake_world_t world(int(state.range(0)));
    desktop::logind_provider_t provider(world.connection(), true);
    for (auto _ : state) {
        // Each construction is one full scan, its clients made afresh.
        desktop::logind_provider_t fresh(world.connection(), true);
        benchmark::DoNotOptimize(fresh.current_session());
    }
    state.counters["sessions"] = double(state.range(0));
}
BENCHMARK(rescan)->Name("desktop/rescan")->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void queries(benchmark::State& state) {
    fake_world_t world(1);
    desktop::logind_provider_t provider(world.connection(), true);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(provider.current_session());
    state.counters["per_query_ns"] =
        benchmark::Counter(double(state.iterations()) * 1000,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(queries)->Name("desktop/1000_current_session");

void bare_lock(benchmark::State& state) {
    fake_world_t world(1);
    for (auto _ : state) {
        GVariant* reply = g_dbus_connection_call_sync(
            world.connection(), "org.mate.ScreenSaver", "/org/mate/ScreenSaver",
            "org.mate.ScreenSaver", "Lock", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (reply)
            g_variant_unref(reply);
    }
}
BENCHMARK(bare_lock)->Name("desktop/baseline_lock");

void locker_lock(benchmark::State& state) {
    fake_world_t world(1);
    setenv("XDG_CURRENT_DESKTOP", "MATE", 1);
    desktop::screen_locker_t locker(nullptr, world.connection(), nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(locker.lock());
}
BENCHMARK(locker_lock)->Name("desktop/screen_locker_lock");

}  // namespace
