// The desktop-session providers against desktop_fake_bus on a private bus,
// each beside its baseline in the same run: a rescan with 1 and 20
// sessions and 1,000 current_session() queries against one Properties.Get
// of the fake (goal: a rescan at most 10 Gets per session, a query at most
// 0.1 of a Get), the screen locker's lock against a bare Lock call
// (goal: at most 3 times), a change of the active session reaching the
// provider's listener against a bare PropertiesChanged subscription (goal:
// at most 2 times), and the wallpaper's remove and restore against the same
// writes through gsettings_set_string (goal: at most 2 times).
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/config/config_store.h"
#include "base/config/gsettings.h"
#include "base/log/log.h"
#include "base/system/session_provider.h"
#include "base/text/string_view.h"
#include "desktop/logind_provider.h"
#include "desktop/screen_locker.h"
#include "desktop/wallpaper_remover.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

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
                                     " uid=" + std::to_string(1000 + i) +
                                     " display=:0 seat=seat0 tty=tty" + std::to_string(i + 1) +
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
    // A command line for the fake; its answer goes to the drain.
    void command(const std::string& line) { fake_->write_line(line); }
    // One round trip to the bus: match rules sent before are in place.
    void round_trip() {
        GVariant* id = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (id)
            g_variant_unref(id);
    }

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

// Two sessions on one seat, the active one switching every iteration (two
// PropertiesChanged: the old session's, then the new one's); the listener
// (or the bare subscription's second signal) is waited for in the main
// context.
class counting_listener_t final : public base::i_session_listener_t {
public:
    void on_session_changed() override { ++calls; }
    int calls = 0;
};

void wait_count(const int& count, int above) {
    while (count <= above)
        g_main_context_iteration(nullptr, TRUE);
}

void bare_properties_changed(benchmark::State& state) {
    fake_world_t world(2);
    int seen = 0;
    const guint id = g_dbus_connection_signal_subscribe(
        world.connection(), nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) { ++*static_cast<int*>(data); },
        &seen, nullptr);
    world.round_trip();
    int turn = 0;
    for (auto _ : state) {
        const int before = seen;
        world.command("activate c" + std::to_string(turn++ % 2));
        // A switch is whole with its second signal, the one of the session
        // that became active (logind tells the old one first): only then
        // can anybody name the new session.
        wait_count(seen, before + 1);
    }
    g_dbus_connection_signal_unsubscribe(world.connection(), id);
    while (g_main_context_iteration(nullptr, FALSE)) {}
}
BENCHMARK(bare_properties_changed)->Name("desktop/baseline_properties_changed");

void listener_told(benchmark::State& state) {
    fake_world_t world(2);
    counting_listener_t listener;
    {
        desktop::logind_provider_t provider(world.connection(), false);
        provider.add_listener(&listener);
        world.round_trip();
        // c1 is active: the first switch goes to c0.
        int turn = 0;
        for (auto _ : state) {
            const int before = listener.calls;
            world.command("activate c" + std::to_string(turn++ % 2));
            wait_count(listener.calls, before);
        }
        provider.remove_listener(&listener);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {}
}
BENCHMARK(listener_told)->Name("desktop/properties_changed_to_listener");

// GNOME's background schema with the picture keys, compiled once into a
// folder of this run; GSettings reads its environment once per process.
const char* const background_schema = "org.gnome.desktop.background";

void use_bench_schema() {
    static test::temp_dir_t* dir = [] {
        auto* d = new test::temp_dir_t;
        const std::string schemas = d->file("schemas");
        mkdir(schemas.c_str(), 0700);
        auto key = [](const char* name, const char* value) {
            return std::string("<key name='") + name + "' type='s'><default>'" + value +
                   "'</default></key>";
        };
        test::write_file(schemas + "/bench.gschema.xml",
                         std::string("<schemalist><schema id='") + background_schema +
                             "' path='/org/gnome/desktop/background/'>" +
                             key("color-shading-type", "vertical") +
                             key("picture-uri", "file:///old.png") +
                             key("picture-uri-dark", "file:///old-dark.png") +
                             key("picture-options", "zoom") + key("primary-color", "#023c88") +
                             key("secondary-color", "#5789ca") + "</schema></schemalist>");
        int exit = 0;
        test::run({"/usr/bin/glib-compile-schemas", schemas}, &exit);
        setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        return d;
    }();
    (void)dir;
}

// The remover's settings: a plain black background.
class fixed_store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        auto found = values_.find(key.c_str());
        if (found == values_.end())
            return false;
        value = found->second.c_str();
        return true;
    }
    bool watch_keys(const base::string_t&, base::config_watcher_t*) override { return true; }
    void unwatch_keys(base::config_watcher_t*) override {}

private:
    std::map<std::string, std::string> values_{{"qx.privacy.wallpaper.mode", "1"}};
};

void bare_wallpaper_writes(benchmark::State& state) {
    use_bench_schema();
    GSettings* settings = nullptr;
    if (!base::gsettings_open(&settings, base::string_view_t::from_cstr(background_schema))) {
        state.SkipWithError("no schema");
        return;
    }
    // What a remove and a restore write: five keys, then six back.
    const char* const plain[][2] = {{"color-shading-type", "solid"},
                                    {"picture-uri", ""},
                                    {"picture-uri-dark", ""},
                                    {"primary-color", "#000000"},
                                    {"secondary-color", "#000000"}};
    const char* const back[][2] = {{"color-shading-type", "vertical"},
                                   {"picture-uri", "file:///old.png"},
                                   {"picture-uri-dark", "file:///old-dark.png"},
                                   {"picture-options", "zoom"},
                                   {"primary-color", "#023c88"},
                                   {"secondary-color", "#5789ca"}};
    for (auto _ : state) {
        for (const auto& kv : plain)
            benchmark::DoNotOptimize(
                base::gsettings_set_string(settings, base::string_view_t::from_cstr(kv[0]),
                                           base::string_view_t::from_cstr(kv[1])));
        base::gsettings_sync();
        for (const auto& kv : back)
            benchmark::DoNotOptimize(
                base::gsettings_set_string(settings, base::string_view_t::from_cstr(kv[0]),
                                           base::string_view_t::from_cstr(kv[1])));
        base::gsettings_sync();
    }
    base::gsettings_close(settings);
}
BENCHMARK(bare_wallpaper_writes)->Name("desktop/baseline_wallpaper_writes");

void wallpaper_remove_restore(benchmark::State& state) {
    use_bench_schema();
    test::temp_dir_t dir;
    fixed_store_t store;
    // Arg 1: with the saved file that survives a crash (written and synced
    // at each remove); 0: in memory only.
    desktop::wallpaper_remover_t remover(
        store, nullptr, state.range(0) ? dir.file("wallpaper.saved") : "", [] { return true; });
    if (!remover.supported()) {
        state.SkipWithError("no supported desktop");
        return;
    }
    for (auto _ : state) {
        remover.remove();
        remover.restore();
    }
}
BENCHMARK(wallpaper_remove_restore)->Name("desktop/wallpaper_remove_restore")->Arg(0)->Arg(1);

}  // namespace
