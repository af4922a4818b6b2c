// ui/settings/capture_page.h: the capture page (id 8): whether the backend
// tracks screen changes with XDamage and whether it widens the damaged
// rectangles (the workaround). Writes user.conf at once and follows
// outside changes. With XDamage off the workaround is shown unchecked and
// insensitive while its stored value stays. GUI thread, except the change
// callbacks, which post themselves.
#pragma once

#include <cstdint>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

// Reads a flag over every layer; a missing or malformed value is logged
// and gives `fallback`, so a page never ends the window over one line.
bool settings_flag(const base::config_store_t& config, const base::logger_t& log, const char* key,
                   bool fallback, bool* locked = nullptr);

class capture_page_t : public ui::settings_page_t {
public:
    explicit capture_page_t(const page_context_t& context);
    ~capture_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 8; }

    // Sets both checks from the configuration; posts itself from another
    // thread. Nothing before build.
    void show_values();

    GtkWidget* xdamage() const { return xdamage_; }
    GtkWidget* xdamage_hack() const { return hack_; }

private:
    void on_xdamage_toggled();
    void on_xdamage_hack_toggled();
    static void toggled_trampoline(GtkWidget* w, gpointer self);

    ui::gui_app_t& app_;
    base::logger_t log_{"capture_page"};
    ui::ui_dispatcher_t dispatcher_;
    base::config_entry_t use_xdamage_;
    base::config_entry_t use_hack_;
    GtkWidget* xdamage_ = nullptr;
    GtkWidget* hack_ = nullptr;
    uint32_t filling_ = 0;
};

}  // namespace settings
