// ui/settings/display_page.h: the display page (id 5): the defaults with
// which the viewer shows a remote screen (quality, cursor and focus
// helpers, hotkeys, view mode, full screen at start) and whether each
// session remembers its own settings. Every change writes at once into
// user.conf; every outside change of a bound key reloads the controls.
// A stored value outside the choices selects no row; a locked key disables
// its section or check. GUI thread, except the change callbacks, which post
// themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

class display_page_t : public ui::settings_page_t {
public:
    explicit display_page_t(const page_context_t& context);
    ~display_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 5; }

    // Both reload the controls; from another thread they post themselves.
    void show_values();
    void show_remember_state();

    GtkWidget* widget(const std::string& name) const;

private:
    // A choice of rows, one value each; a hidden row stands for a value
    // outside the choices.
    struct choice_t {
        const char* key;
        std::vector<GtkWidget*> rows;  // index = value
        GtkWidget* unset = nullptr;
    };
    // A check; `numeric` keys hold "1"/"0" instead of "true"/"false".
    struct check_t {
        const char* key;
        bool numeric;
        GtkWidget* widget = nullptr;
    };

    void bind(const char* key, void (display_page_t::*refresh)());
    base::config_binding_t& binding(const char* key);
    bool read(const char* key, std::string& text, bool* locked) const;
    GtkWidget* add(GtkWidget* widget, const std::string& name);
    GtkWidget* section(GtkWidget* root, const char* name, const char* title_key);
    void add_choice(GtkWidget* column, const char* name, const char* key,
                    const std::vector<std::pair<const char*, const char*>>& rows);
    void add_check(GtkWidget* column, const char* name, const char* key, const char* text_key,
                   bool numeric);
    void select(choice_t& choice, uint32_t value);
    void reload();

    static void toggled_trampoline(GtkWidget* w, gpointer self);

    ui::gui_app_t& app_;
    base::logger_t log_{"display_page"};
    ui::ui_dispatcher_t dispatcher_;
    std::vector<std::unique_ptr<base::config_binding_t>> bindings_;
    std::map<std::string, base::config_binding_t*> by_key_;
    std::map<std::string, GtkWidget*> widgets_;
    std::vector<choice_t> choices_;
    std::vector<check_t> checks_;
    bool built_ = false;
    uint32_t filling_ = 0;
};

}  // namespace settings
