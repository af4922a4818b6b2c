// ui/settings/connection_page.h: the connection page (id 7): direct
// connections, the local listening port and the HTTP proxy (none, detect,
// manual address and port) with its credentials. Unlike the other pages it
// writes on its Apply button, into the machine's layer (system.conf); the
// proxy password goes to service.conf, which only root reads, as the hex
// of its UTF-8 bytes and one zero byte. The password entry is empty after
// every load; Apply stores it only when the user edited it, so changing
// the port keeps the password. After a proxy change the service is told
// (gui_app_t::notify_proxy_changed) once the writes are done.
//
// Read-only (an installed system, not root): the bindings write to layer
// 0, the content is insensitive and an unlock button asks the host for the
// machine's window. Values that do not convert are logged and shown as
// their default, so Apply repairs them.
//
// GUI thread, except the change callbacks, which post themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

// A port as the user types it: decimal digits, or "#" and hex digits, up
// to 65535. False, `port` unchanged, for anything else (the empty text
// included).
bool parse_port_text(const char* text, uint16_t& port);

class connection_page_t : public ui::settings_page_t {
public:
    explicit connection_page_t(const page_context_t& context);
    ~connection_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 7; }

    // Sets the widgets from the configuration; from another thread it posts
    // itself. Nothing before build.
    void load();
    // The Apply button's handler.
    void apply();

    bool read_only() const { return read_only_; }
    // The page's widgets by name: tests and the widget map aim at them.
    GtkWidget* widget(const std::string& name) const;

private:
    enum class mode_row_t { none, detect, manual, unset };

    void reload();
    bool flag(const char* key, bool fallback, bool* locked = nullptr) const;
    uint32_t number(const char* key, uint32_t fallback, uint32_t limit,
                    bool* locked = nullptr) const;
    base::string_t text(const char* key) const;
    bool locked(const char* key) const;
    // Writes when the value over every layer differs; true when it wrote.
    // A stored text that does not convert is overwritten.
    bool set_if_changed(base::config_watch_t& binding, uint32_t value, bool u16);

    void write_if_differs(base::config_binding_t& binding, const char* key, const char* value);

    GtkWidget* add(GtkWidget* widget, const char* name);
    GtkWidget* entry_row(GtkWidget* row, const char* name, const char* caption_key, int width,
                         bool hidden);
    void select_row(mode_row_t row);
    mode_row_t selected_row() const;
    void set_manual_entries(bool on, bool fill);
    void set_auth_check(bool sensitive, bool checked);
    void set_credentials(bool on, bool fill);

    void on_unlock_clicked();
    void on_no_proxy_selected();
    void on_detect_proxy_selected();
    void on_manual_proxy_selected();
    void on_proxy_auth_toggled();
    static void toggled_trampoline(GtkWidget* w, gpointer self);
    static void clicked_trampoline(GtkWidget* w, gpointer self);
    static void password_changed_trampoline(GtkEditable* e, gpointer self);

    ui::gui_app_t& app_;
    base::logger_t log_{"connection_page"};
    ui::ui_dispatcher_t dispatcher_;
    settings_host_t* host_;
    bool read_only_;
    base::config_watch_t mode_;
    base::config_binding_t addr_;
    base::config_watch_t proxy_port_;
    base::config_entry_t auth_;
    base::config_binding_t user_;
    base::config_watch_t listen_port_;
    base::config_entry_t direct_;
    std::map<std::string, GtkWidget*> widgets_;
    bool built_ = false;
    uint32_t filling_ = 0;  // while non-zero, widget signals do nothing
    bool password_edited_ = false;
};

}  // namespace settings
