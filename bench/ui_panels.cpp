// The feature panels against plain GTK, in one run under a private Xvfb,
// each in an offscreen window drained after every round:
// - the system information section built for 64 adapters and 64 disks
//   against a GtkBox filled with the same number of info_row_t (goal: at
//   most 1.5x);
// - a tunnel rules grid over an editor of 200 rules against a GtkGrid
//   holding the same entries (goal: at most 2x);
// - 1,000 VPN traffic reports a second from the session's thread into the
//   VPN panel: the GUI thread's CPU time as a share of the wall time
//   (counter "gui_cpu_share", reported, no goal).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "ui/gui_app.h"
#include "ui/info_row.h"
#include "ui/panels/rules_grid.h"
#include "ui/panels/system_info.h"
#include "ui/panels/vpn_panel.h"

namespace {

GtkWidget* offscreen(GtkWidget* child) {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    bench::drain_gtk();
    return window;
}

prot::sysinfo_record_t big_record() {
    prot::sysinfo_record_t r;
    r.texts = {"Board", "pc", "user", "domain", "Linux", "1.0", ""};
    r.bit_width = 64;
    r.memory = uint64_t(32) << 30;
    for (int i = 0; i < 64; ++i) {
        const base::string_t n(base::string_t::format("%d", i));
        r.adapters.push_back({base::string_t("eth") + n, "00:11:22:33:44:55", "10.0.0.5",
                              "255.255.255.0", "10.0.0.1", "10.0.0.1", "10.0.0.1"});
        r.disks.push_back({base::string_t("disk ") + n, uint64_t(512) << 30});
    }
    return r;
}

void panels_sysinfo_section_64_adapters_64_disks(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    ui::panels::system_info_view_t view(*bench::settings_env().gui);
    GtkWidget* window = offscreen(widget_gtk(view));
    const prot::sysinfo_record_t record = big_record();
    for (auto _ : state) {
        view.fill(&record, 0, true, true);
        bench::drain_gtk();
    }
    state.counters["rows"] = view.row_count();
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(view));
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(panels_sysinfo_section_64_adapters_64_disks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void panels_sysinfo_baseline_box_of_info_rows(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    const prot::sysinfo_record_t record = big_record();
    const auto lines = ui::panels::system_info_lines(record, false);
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* window = offscreen(holder);
    GtkWidget* box = nullptr;
    std::vector<base::ref_ptr_t<ui::info_row_t>> rows;
    for (auto _ : state) {
        if (box)
            gtk_widget_destroy(box);
        rows.clear();
        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
        for (const auto& line : lines) {
            base::ref_ptr_t<ui::info_row_t> row(new ui::info_row_t());
            row->set_text(ui::info_row_t::first, base::string_t(line.caption_key));
            row->set_text(ui::info_row_t::second, line.value);
            gtk_box_pack_start(GTK_BOX(box), widget_gtk(*row), FALSE, FALSE, 0);
            rows.push_back(row);
        }
        gtk_box_pack_start(GTK_BOX(holder), box, FALSE, FALSE, 0);
        gtk_widget_show_all(box);
        bench::drain_gtk();
    }
    gtk_widget_destroy(window);
    rows.clear();
    bench::drain_gtk();
}
BENCHMARK(panels_sysinfo_baseline_box_of_info_rows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// 200 client-ID rules of one forward list.
struct rules_store_t final : base::config_store_t {
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        if (std::string(key.c_str()) != "qx.session.tcp_tunneling.fwd.local.42")
            return false;
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += std::to_string(10000 + i) + "@host" + std::to_string(i) + ":" +
                    std::to_string(20000 + i) + ",";
        value = base::string_t(text.c_str());
        return true;
    }
};

void panels_rules_grid_200_rules(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    const rules_store_t store;
    const tunnel::tcp_tunnel_rules_t rules(store, 0, 42, base::string_t());
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* window = offscreen(holder);
    for (auto _ : state) {
        tunnel::tcp_tunnel_rules_editor_t editor(rules);
        base::ref_ptr_t<ui::panels::tcp_tunnel_rules_grid_t> grid(
            new ui::panels::tcp_tunnel_rules_grid_t(*bench::settings_env().gui, editor, 0));
        gtk_box_pack_start(GTK_BOX(holder), widget_gtk(*grid), FALSE, FALSE, 0);
        bench::drain_gtk();
        gtk_container_remove(GTK_CONTAINER(holder), widget_gtk(*grid));
        grid.reset();
    }
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(panels_rules_grid_200_rules)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void panels_rules_baseline_gtk_grid(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* window = offscreen(holder);
    for (auto _ : state) {
        GtkWidget* grid = gtk_grid_new();
        for (int i = 0; i < 200; ++i) {
            const std::string texts[3] = {std::to_string(10000 + i), "host" + std::to_string(i),
                                          std::to_string(20000 + i)};
            for (int c = 0; c < 3; ++c) {
                GtkWidget* entry = gtk_entry_new();
                gtk_entry_set_text(GTK_ENTRY(entry), texts[c].c_str());
                gtk_widget_set_size_request(entry, c == 1 ? 260 : 160, 26);
                gtk_grid_attach(GTK_GRID(grid), entry, c, i, 1, 1);
            }
            gtk_grid_attach(GTK_GRID(grid), gtk_image_new(), 3, i, 1, 1);
            gtk_grid_attach(GTK_GRID(grid), gtk_event_box_new(), 4, i, 1, 1);
        }
        gtk_box_pack_start(GTK_BOX(holder), grid, FALSE, FALSE, 0);
        gtk_widget_show_all(grid);
        bench::drain_gtk();
        gtk_widget_destroy(grid);
    }
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(panels_rules_baseline_gtk_grid)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The session's VPN side as the panel sees it: fixed settings, no calls.
class quiet_vpn_t final : public ::session::i_vpn_control_t {
public:
    bool vpn_auto_config() override { return false; }
    void set_vpn_auto_config(bool) override {}
    vexnet::ip_address_t vpn_address(::session::vpn_address_t) override {
        return vexnet::ip_address_t::v4(10, 0, 0, 1);
    }
    void set_vpn_address(::session::vpn_address_t, const vexnet::ip_address_t&) override {}
    void start_vpn() override {}
    void stop_vpn() override {}
    void add_feature_listener(::session::i_permission_listener_t*) override {}
    void remove_feature_listener(::session::i_permission_listener_t*) override {}
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One round: a second of reports, one a millisecond, from a thread of the
// session; the GUI thread sleeps in its main loop between them.
void panels_vpn_traffic_1000_reports_per_second(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    quiet_vpn_t vpn;
    base::ref_ptr_t<ui::panels::vpn_panel_t> panel(
        new ui::panels::vpn_panel_t(*bench::settings_env().gui, vpn));
    panel->update_status(ui::panels::vpn_panel_t::connected, 0, false);
    GtkWidget* window = offscreen(widget_gtk(*panel));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        const double cpu0 = thread_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::thread session([&] {
            uint64_t sent = 0;
            for (int i = 0; i < 1000; ++i) {
                sent += 1400;
                panel->update_traffic(sent, sent * 2);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(i + 1));
            }
            // After the last report, queued behind it.
            g_idle_add(
                +[](gpointer l) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                },
                loop);
        });
        g_main_loop_run(loop);
        session.join();
        bench::drain_gtk();
        cpu += thread_cpu_seconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_main_loop_unref(loop);
    }
    state.counters["gui_cpu_share"] = wall > 0 ? cpu / wall : 0;
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(*panel));
    gtk_widget_destroy(window);
    panel.reset();
    bench::drain_gtk();
}
BENCHMARK(panels_vpn_traffic_1000_reports_per_second)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
