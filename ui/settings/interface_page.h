// ui/settings/interface_page.h: the general page (id 1): the interface
// language with a restart button, the client's alias (or a button that
// opens the main window's alias set-up) and five front-end behaviours.
// Every change writes user.conf at once; every outside change of a watched
// key reloads the page. The restart button is usable while the language
// choice differs from the one the page started with. Where no main window
// exists (the settings process) the alias button is never shown. GUI
// thread, except the change callbacks, which post themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

class interface_page_t : public ui::settings_page_t {
public:
    explicit interface_page_t(const page_context_t& context);
    ~interface_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 1; }

    // Reloads every control; from another thread it posts itself.
    void show_values();
    // Applies the restart rule, then show_values; run on each show.
    void update_restart_button();

    GtkWidget* language() const { return language_; }
    GtkWidget* language_section() const { return language_section_; }
    GtkWidget* restart_button() const { return restart_; }
    GtkWidget* alias_section() const { return alias_section_; }
    GtkWidget* choose_alias() const { return choose_alias_; }
    GtkWidget* alias_label() const { return alias_label_; }
    GtkWidget* alias_or_id() const { return alias_or_id_; }
    GtkWidget* comment_session() const { return comment_; }
    GtkWidget* abook_on_startup() const { return abook_; }
    GtkWidget* to_top_on_chat() const { return to_top_; }
    GtkWidget* show_connect_group() const { return connect_group_; }

private:
    bool flag(const char* key, bool fallback, bool* locked = nullptr) const;
    base::string_t text(const char* key) const;
    GtkWidget* keep(GtkWidget* w, const char* name);
    GtkWidget* check(const char* text_key, const char* name);
    void apply_restart_rule();
    void on_language_changed();
    void on_toggled(GtkWidget* w);

    static void changed_trampoline(GtkWidget* w, gpointer self);
    static void toggled_trampoline(GtkWidget* w, gpointer self);
    static void clicked_trampoline(GtkWidget* w, gpointer self);
    static void show_trampoline(GtkWidget* w, gpointer self);

    ui::gui_app_t& app_;
    base::logger_t log_{"interface_page"};
    ui::ui_dispatcher_t dispatcher_;
    settings_host_t* host_;
    base::callback_t<void(uint32_t)> show_panel_;
    const bool installed_;
    std::vector<std::unique_ptr<base::config_binding_t>> bindings_;
    base::string_t start_lang_;
    bool start_lang_auto_ = true;
    std::vector<GtkWidget*> kept_;
    GtkWidget* holder_widget_ = nullptr;
    GtkWidget* language_ = nullptr;
    GtkWidget* language_section_ = nullptr;
    GtkWidget* restart_ = nullptr;
    GtkWidget* alias_section_ = nullptr;
    GtkWidget* choose_alias_ = nullptr;
    GtkWidget* alias_label_ = nullptr;
    GtkWidget* alias_or_id_ = nullptr;
    GtkWidget* comment_ = nullptr;
    GtkWidget* abook_ = nullptr;
    GtkWidget* to_top_ = nullptr;
    GtkWidget* connect_group_ = nullptr;
    uint32_t filling_ = 0;
};

}  // namespace settings
