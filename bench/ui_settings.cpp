// The settings window against plain GTK and the bare rules, in one run
// under a private Xvfb: building the panel with every page against a
// GtkNotebook of as many pages with the same labels and as many check
// buttons, as many of them checked (goal: at most 2x); the password
// rating per keystroke against password_score alone (goal: at most 3x;
// the rating also asks whether a profile uses the password, as the dialog
// does, through its index of the profiles' digests); and a write by
// another process until the security page's control shows it (the file
// watch, the reload and the page's refresh) against the store's own set
// plus reload_layer (reported).
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/config/config.h"
#include "app/config/config_store.h"
#include "app/roles/settings_role.h"
#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "service/admission/access_password.h"
#include "service/admission/profile_store.h"
#include "tests/support/xvfb_server.h"
#include "ui/gui_app.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/password_rating.h"
#include "ui/settings/security_page.h"
#include "ui/settings/settings_panel.h"

namespace {

using bench::gtk_ready;

using bench::settings_env_t;

settings_env_t& env() { return bench::settings_env(); }

void drain() { bench::drain_gtk(); }

void settings_panel_all_pages(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    settings_env_t& e = env();
    for (auto _ : state) {
        settings::settings_panel_t panel(*e.gui, nullptr, nullptr, nullptr);
        GtkWidget* window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), ui::widget_gtk(panel.build_pages(false)));
        gtk_widget_show_all(window);
        drain();
        gtk_widget_destroy(window);
    }
}
BENCHMARK(settings_panel_all_pages)->Unit(benchmark::kMillisecond);

// The baseline: a notebook with the panel's page titles and as many check
// buttons as the panel holds, spread over its pages.
void notebook_same_pages(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    settings_env_t& e = env();
    bench::widget_count_t count;
    const auto pages = settings::plan_pages(settings::panel_switches_t{}, false);
    {
        // The frame holds only the shown page in its tree: each in turn.
        settings::settings_panel_t panel(*e.gui, nullptr, nullptr, nullptr);
        GtkWidget* outer = ui::widget_gtk(panel.build_pages(false));
        for (const settings::planned_page_t& p : pages)
            if (panel.select_page(p.id))
                bench::count_widgets(outer, count);
    }
    const int checks = count.checks;
    int checked = count.checked;
    for (auto _ : state) {
        GtkWidget* window = gtk_offscreen_window_new();
        GtkWidget* notebook = gtk_notebook_new();
        gtk_container_add(GTK_CONTAINER(window), notebook);
        int left = checks;
        for (size_t i = 0; i < pages.size(); ++i) {
            const base::string_t title = ui::translate(*e.gui, pages[i].title_key);
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_box_pack_start(GTK_BOX(box), gtk_label_new(title.c_str()), FALSE, FALSE, 0);
            const int here = i + 1 == pages.size() ? left : checks / int(pages.size());
            for (int c = 0; c < here; ++c, --checked)
                gtk_box_pack_start(GTK_BOX(box), bench::baseline_check(title.c_str(), checked > 0),
                                   FALSE, FALSE, 0);
            left -= here;
            gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box, gtk_label_new(title.c_str()));
        }
        gtk_widget_show_all(window);
        drain();
        gtk_widget_destroy(window);
    }
    state.counters["check_buttons"] = checks;
    state.counters["checked"] = count.checked;
}
BENCHMARK(notebook_same_pages)->Unit(benchmark::kMillisecond);

// The system.conf line that sets the access mode, as another process
// writes the file (whole, renamed into place).
void write_access_mode(const std::string& dir, uint32_t mode) {
    const std::string path = dir + "/system.conf";
    FILE* f = fopen((path + ".new").c_str(), "w");
    fprintf(f, "qx.security.interactive_access=%u\n", mode);
    fclose(f);
    rename((path + ".new").c_str(), path.c_str());
}

void outside_write_until_shown(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    settings_env_t& e = env();
    app::layer_file_watch_t watch(e.config->store(), {{6, e.dir + "/system.conf"}});
    settings::settings_panel_t panel(*e.gui, nullptr, nullptr, nullptr);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), ui::widget_gtk(panel.build_pages(false)));
    panel.select_page(settings::page_security);
    gtk_widget_show_all(window);
    drain();
    auto* page = dynamic_cast<settings::security_page_t*>(
        panel.frame().find_page(settings::page_security).get());
    if (!page)
        return state.SkipWithError("no security page");
    GtkWidget* never = page->widget("access_never");
    uint32_t mode = 0;
    for (auto _ : state) {
        mode = mode == 2 ? 1 : 2;
        write_access_mode(e.dir, mode);
        while (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(never)) != (mode == 2))
            g_main_context_iteration(nullptr, TRUE);
    }
    gtk_widget_destroy(window);
}
BENCHMARK(outside_write_until_shown)->Unit(benchmark::kMicrosecond);

void store_set_and_reload(benchmark::State& state) {
    settings_env_t& e = env();
    uint32_t mode = 0;
    for (auto _ : state) {
        mode = mode == 2 ? 1 : 2;
        const bool set = e.config->store().set(6, base::string_t("qx.security.interactive_access"),
                                               base::string_t::format("%u", mode));
        benchmark::DoNotOptimize(set);
        benchmark::DoNotOptimize(e.config->store().reload_layer(6));
    }
}
BENCHMARK(store_set_and_reload)->Unit(benchmark::kMicrosecond);

const char* typed = "Kx9#vQ2!mZ7p-w";

// As the set-password dialog rates: its index of the profiles' digests
// is read once, so a keystroke costs the rating and one digest per
// profile with a password (none here).
void rate_each_keystroke(benchmark::State& state, app::config_t& config) {
    settings::profile_password_index_t index(config.store());
    const std::string all = typed;
    for (auto _ : state) {
        for (size_t n = 1; n <= all.size(); ++n) {
            const base::string_t p(all.substr(0, n).c_str());
            const settings::password_verdict_t v = settings::rate_passwords(
                p, p, [&](const base::string_t& text) { return index.in_use(text); });
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
}

void password_rating_per_keystroke(benchmark::State& state) {
    rate_each_keystroke(state, *env().config);
}
BENCHMARK(password_rating_per_keystroke);

// The same with one profile that has a password (reported): one salted
// digest more for every keystroke the rating does not already call weak.
void password_rating_with_a_password_set(benchmark::State& state) {
    static settings_env_t* e = [] {
        auto* made = new settings_env_t;
        service::permission_profile_store_t store(&made->config->store());
        store.set_profile_password("_unattended_access", base::string_t("an0ther-Secret!"));
        return made;
    }();
    rate_each_keystroke(state, *e->config);
}
BENCHMARK(password_rating_with_a_password_set);

void password_score_alone(benchmark::State& state) {
    const std::string all = typed;
    for (auto _ : state) {
        for (size_t n = 1; n <= all.size(); ++n)
            benchmark::DoNotOptimize(
                service::password_score(base::string_t(all.substr(0, n).c_str())));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
}
BENCHMARK(password_score_alone);

}  // namespace
