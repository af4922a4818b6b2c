// ui/settings/security_page.h: the security page (id 17): the rules under
// which the machine admits incoming sessions. Access mode, permission
// profiles (chosen through the profile menu, added, renamed, removed) with
// their enabled flag, access password and fifteen permission switches,
// logon tokens, two-factor set-up, clipboard synchronisation, the access
// list, discovery, auto-disconnect and online status. Every control writes
// at once; every outside change of a watched key reloads the controls.
//
// Read-only (an installed system, not root): the page's bindings write to
// layer 0, which the store ignores, the controls are insensitive and an
// unlock button asks the host for the machine's window. Secrets stay in
// service.conf: the page never writes a digest; qx.security.pwd holds only
// "1" while the shown profile has a password. Values that do not convert
// are logged and shown as their default, so a write repairs them.
//
// GUI thread, except the change callbacks, which post themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "service/admission/permission_profile.h"
#include "service/admission/profile_store.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/popup_menu.h"
#include "ui/settings/dialog_host.h"
#include "ui/settings/set_password_dialog.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/two_factor_setup_dialog.h"

namespace settings {

class acl_editor_t;
class stored_logins_t;

class security_page_t : public ui::settings_page_t,
                        public password_request_target_t,
                        public password_dialog_owner_t,
                        public two_factor_dialog_owner_t,
                        private service::profile_change_observer_t {
public:
    static constexpr uint32_t permission_switch_count = 15;

    explicit security_page_t(const page_context_t& context);
    ~security_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 17; }
    void on_show() override;

    void set_keep_password_dialog(bool keep) override { keep_password_dialog_ = keep; }
    void request_password_dialog() override;

    void on_password_set(const base::string_t& password, bool apply) override;
    void on_profile_chosen(const base::string_t& display) override;
    std::vector<base::string_t> profile_names() override;
    uint32_t current_profile_index() override;

    void finished(const base::shared_buffer_t& key, bool apply) override;
    void close() override;

    // Reloads every control from the configuration; from another thread it
    // posts itself. Nothing before build.
    void on_settings_changed();
    void on_profile_menu_choice(const base::string_t& text);

    bool read_only() const { return read_only_; }
    bool built() const { return built_; }
    // The write layer of the binding of `key` (-1 when the page binds none).
    int32_t binding_layer(const char* key) const;
    // The page's widgets by name (gtk_widget_get_name): tests and the
    // widget map aim at them. Null when unknown or not built.
    GtkWidget* widget(const std::string& name) const;
    const service::permission_profile_t& current_profile() const { return current_profile_; }
    set_password_dialog_t* password_dialog() const { return password_dialog_.get(); }
    two_factor_setup_dialog_t* two_factor_dialog() const { return two_factor_dialog_.get(); }
    ui::popup_menu_t& profile_menu() { return profile_menu_; }
    acl_editor_t* acl_editor() const { return acl_.get(); }
    // The logins this user keeps for other devices; null before build.
    stored_logins_t* stored_logins() const { return stored_logins_.get(); }

private:
    struct permission_switch_t {
        uint32_t index;           // the profile's permission index
        const char* legacy_key;   // qx.security.<flag>
        const char* text_key;     // translation
        const char* feature_key;  // null: always usable
        GtkWidget* widget = nullptr;
    };
    enum class overlay_t { none, add, rename, remove, clear_sessions };

    void on_profiles_changed(const base::string_t& key, int32_t layer) override;
    void reload();
    base::config_binding_t& bind(const char* key, int32_t layer, bool watched);
    base::config_binding_t& binding(const char* key);
    // Reads that never throw: a missing or malformed value is logged once
    // per read and gives `fallback`.
    bool flag(const char* key, bool fallback, bool* locked = nullptr) const;
    uint32_t number(const char* key, uint32_t fallback, bool* locked = nullptr) const;
    void write_flag(const char* key, bool value);
    void write_number(const char* key, uint32_t value);

    GtkWidget* add(GtkWidget* widget, const char* name);
    GtkWidget* check(GtkWidget* box, const char* name, const char* text_key);
    GtkWidget* button(GtkWidget* box, const char* name, const char* text_key);
    void connect_toggle(GtkWidget* widget, void (security_page_t::*handler)());
    void connect_click(GtkWidget* widget, void (security_page_t::*handler)());
    bool active(GtkWidget* w) const;
    void set_active(GtkWidget* w, bool on);

    void build_access_mode(GtkWidget* sections);
    void build_permissions(GtkWidget* sections);
    void build_overlays(GtkWidget* parent);
    void build_lower(GtkWidget* sections);
    void apply_read_only_state();
    void leave_out_absent_rows();

    // Profiles.
    void make_current(const base::string_t& name);
    base::string_t profile_name_from_display(const base::string_t& display) const;
    void show_current_profile();
    void load_profile_switches();
    void update_permission_sensitivity(bool enabled);
    bool permission_usable(uint32_t slot) const;
    void update_dependent_switches();
    service::permission_profile_t profile_from_switches() const;
    void save_switches_to_profile();
    void store_profile_permissions();
    void reload_current_profile();
    void open_password_dialog();
    void write_password_mark();
    void show_overlay(overlay_t which);
    void fill_choice(GtkWidget* choice);

    // Handlers.
    void on_unlock_clicked();
    void on_access_always();
    void on_access_running();
    void on_access_never();
    void on_profile_button_clicked();
    void on_profile_enabled_toggled();
    void on_password_switch_toggled();
    void on_permission_toggled_slot(uint32_t slot);
    void save_permission_switch(uint32_t slot);
    void on_logon_token_toggled();
    void on_clear_tokens_clicked();
    void on_two_factor_toggled();
    void on_permanent_token_toggled();
    void on_volatile_token_toggled();
    void on_frontend_clipboard_toggled();
    void on_frontend_clipboard_files_toggled();
    void on_discovery_enabled_toggled();
    void on_discovery_hidden_toggled();
    void on_auto_disconnect_toggled();
    void on_timeout_changed();
    void apply_timeout();
    void on_online_status_toggled();
    void on_clear_profiles_clicked();
    void on_overlay_ok();
    void on_overlay_cancel();
    void on_overlay_input_changed();
    void reload_two_factor();
    void reload_access_list();

    static void toggled_trampoline(GtkWidget* w, gpointer self);
    static void clicked_trampoline(GtkWidget* w, gpointer self);
    static void permission_trampoline(GtkWidget* w, gpointer self);
    static gboolean focus_out_trampoline(GtkWidget* w, GdkEvent*, gpointer self);
    static void entry_changed_trampoline(GtkEditable* e, gpointer self);
    static void timeout_insert_trampoline(GtkEditable* e, const gchar* text, gint length,
                                          gint* position, gpointer self);

    bool built_ = false;
    ui::gui_app_t& app_;
    base::logger_t log_{"security_page"};
    ui::ui_dispatcher_t dispatcher_;
    settings_host_t* host_;
    dialog_host_t* dialogs_;
    ui::server_time_source_t* time_;
    bool read_only_;
    service::permission_profile_store_t profile_store_;
    service::permission_profile_t current_profile_;
    std::vector<std::unique_ptr<base::config_binding_t>> bindings_;
    std::map<std::string, base::config_binding_t*> by_key_;
    std::map<std::string, GtkWidget*> widgets_;
    std::map<GtkWidget*, void (security_page_t::*)()> handlers_;
    std::vector<permission_switch_t> permission_switches_;
    ui::popup_menu_t profile_menu_;
    std::unique_ptr<acl_editor_t> acl_;
    std::unique_ptr<stored_logins_t> stored_logins_;
    base::ref_ptr_t<set_password_dialog_t> password_dialog_;
    base::ref_ptr_t<two_factor_setup_dialog_t> two_factor_dialog_;
    GtkWidget* root_ = nullptr;
    overlay_t overlay_ = overlay_t::none;
    // Set while a permission switch's handler writes: the store's
    // notifications of those writes must not reload the switches from the
    // profile before the handler saved them into it.
    uint32_t saving_switches_ = 0;
    uint32_t filling_ = 0;  // while non-zero, widget signals write nothing
    uint32_t profile_menu_guard_ = 0;
    bool keep_password_dialog_ = false;
};

}  // namespace settings
