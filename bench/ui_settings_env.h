// bench/ui_settings_env.h: what the settings benchmarks share: a settings
// process's store over real layer files in a folder of their own, with its
// GUI application, and the widget counts the plain-GTK baselines copy.
#pragma once

#include <gtk/gtk.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/config/config.h"
#include "ui/gui_app.h"

namespace bench {

struct settings_env_t {
    std::string dir;
    std::unique_ptr<app::config_t> config;
    std::unique_ptr<ui::gui_app_t> gui;
    settings_env_t() {
        char pattern[] = "/tmp/qx-bench-settings-XXXXXX";
        dir = mkdtemp(pattern);
        app::config_paths_t paths;
        paths.system_conf = base::string_t((dir + "/system.conf").c_str());
        paths.user_conf = base::string_t((dir + "/user.conf").c_str());
        paths.service_conf = base::string_t((dir + "/service.conf").c_str());
        config = std::make_unique<app::config_t>(
            6, app::config_load_system | app::config_load_user | app::config_load_service, paths);
        gui = std::make_unique<ui::gui_app_t>(config->store());
    }
};

// One per process, never freed (GTK may hold the application's texts).
inline settings_env_t& settings_env() {
    static settings_env_t* e = new settings_env_t;
    return *e;
}

// Check and radio buttons under `w`, and the labels that are not a
// button's own.
// Checked ones are counted apart: the theme draws their mark from a
// recoloured picture, which an unchecked button never loads.
struct widget_count_t {
    int checks = 0;
    int checked = 0;
    int labels = 0;
};

inline void count_widgets(GtkWidget* w, widget_count_t& count) {
    if (GTK_IS_CHECK_BUTTON(w)) {
        ++count.checks;
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)))
            ++count.checked;
        return;
    }
    if (GTK_IS_LABEL(w))
        ++count.labels;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = children; l; l = l->next)
            count_widgets(GTK_WIDGET(l->data), count);
        g_list_free(children);
    }
}

// A check button of the baselines, checked as the counted one was.
inline GtkWidget* baseline_check(const char* label, bool checked) {
    GtkWidget* check = gtk_check_button_new_with_label(label);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), checked);
    return check;
}

inline void drain_gtk() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

}  // namespace bench
