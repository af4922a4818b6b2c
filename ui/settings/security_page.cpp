#include "ui/settings/security_page.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "service/admission/access_password.h"
#include "service/admission/two_factor.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/settings/acl_editor.h"
#include "ui/settings/placeholder_page.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/stored_logins.h"

namespace settings {
namespace {

constexpr int32_t page_layer = 6;
constexpr int32_t user_layer = 7;
constexpr int32_t service_layer = 8;

GtkWidget* indent(GtkWidget* parent, GtkWidget* child) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* gap = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(gap, 20, -1);
    gtk_box_pack_start(GTK_BOX(row), gap, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), child, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(parent), row, FALSE, FALSE, 0);
    return child;
}

}  // namespace

security_page_t::security_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      host_(context.host),
      dialogs_(context.dialogs),
      time_(context.time),
      read_only_(context.host && context.host->read_only()),
      profile_store_(&context.app->config(), this),
      profile_menu_([this](const base::string_t& text) { on_profile_menu_choice(text); }) {
    ui::ui_dispatcher_detach(dispatcher_);
    const int32_t page = read_only_ ? 0 : page_layer;
    bind("qx.security.frontend_clipboard", page, true);
    bind("qx.security.frontend_clipboard_files", page, true);
    bind("qx.security.interactive_access", page, true);
    bind("qx.security.allow_logon_token", page, true);
    bind("qx.security.acl_enabled", page, true);
    bind("qx.security.acl_trigger", page, true);
    bind("qx.security.acl_list", page, false);
    // Each dependent switch sits right under the one it depends on.
    permission_switches_ = {
        {service::perm_audio, "qx.security.hear_audio", "qx.cfg.sec.perm.audio", nullptr},
        {service::perm_input, "qx.security.control_input", "qx.cfg.sec.perm.ctrl", nullptr},
        {service::perm_restart, "qx.security.restart", "qx.cfg.sec.perm.restart_pc", nullptr},
        {service::perm_privacy_feature, "qx.security.privacy_feature",
         "qx.cfg.sec.perm.privacy_feature", nullptr},
        {service::perm_block_input, "qx.security.block_input", "qx.cfg.sec.perm.block", nullptr},
        {service::perm_lock_desk, "qx.security.lock_account", "qx.cfg.sec.perm.lock_account",
         nullptr},
        {service::perm_clipboard, "qx.security.clipboard", "qx.cfg.sec.perm.clipbrd", nullptr},
        {service::perm_clipboard_files, "qx.security.clipboard.files",
         "qx.cfg.sec.perm.clipbrd.files", nullptr},
        {service::perm_sysinfo, "qx.security.sysinfo", "qx.cfg.sec.perm.sysinfo", nullptr},
        {service::perm_user_pointer, "qx.security.user_pointer", "qx.cfg.sec.perm.user_pointer",
         nullptr},
        {service::perm_whiteboard, "qx.security.whiteboard", "qx.cfg.sec.perm.whiteboard", nullptr},
        {service::perm_file_manager, "qx.security.file_manager", "qx.cfg.sec.perm.file_manager",
         "qx.features.file_manager"},
        {service::perm_tcp_tunnel, "qx.security.tcp_tunnel", "qx.cfg.sec.perm.tcp_tunnel",
         "qx.features.tcp_tun"},
        {service::perm_vpn, "qx.security.vpn", "qx.cfg.sec.perm.vpn", "qx.features.vpn"},
        {service::perm_record_session, "qx.security.record_session",
         "qx.accept.auth.record_session", "qx.features.sess_record"},
    };
    for (const permission_switch_t& s : permission_switches_)
        bind(s.legacy_key, page, true);
    bind("qx.security.permission_profiles.can_create", 0, false);
    bind("qx.features.vpn", user_layer, false);
    bind("qx.features.tcp_tun", 0, false);
    bind("qx.features.file_manager", 0, false);
    bind("qx.features.sess_record", 0, false);
    bind("qx.features.discovery", 0, true);
    bind("qx.discovery.enabled", page, true);
    bind("qx.discovery.hidden", page, true);
    bind("qx.security.auto_disconnect.mode", page_layer, true);
    bind("qx.security.auto_disconnect.timeout", page_layer, true);
    bind("qx.general.online_status.remote_client", user_layer, true);
    bind("qx.features.two_factor_auth", user_layer, false);
    bind("qx.vexnet.two_factor_key", read_only_ ? 0 : service_layer, true);
    bind("qx.security.two_factor_auth_flags", page_layer, true);
    bind("qx.security.pwd", page, true);
    bind("qx.security.enabled", page, true);
    bind("qx.features.connect", 0, false);
    bind("qx.features.accept", 0, false);
}

security_page_t::~security_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    for (const auto& w : widgets_) {
        g_signal_handlers_disconnect_by_data(w.second, this);
        g_object_unref(w.second);
    }
    password_dialog_.reset();
    two_factor_dialog_.reset();
    acl_.reset();
}

base::config_binding_t& security_page_t::bind(const char* key, int32_t layer, bool watched) {
    base::config_binding_t::change_callback_t callback;
    if (watched)
        callback = [this] { on_settings_changed(); };
    bindings_.push_back(std::make_unique<base::config_binding_t>(app_.config(), layer,
                                                                 base::string_t(key), callback));
    by_key_[key] = bindings_.back().get();
    return *bindings_.back();
}

base::config_binding_t& security_page_t::binding(const char* key) {
    auto it = by_key_.find(key);
    if (it == by_key_.end())
        log_.explode("the security page binds no %s", key);
    return *it->second;
}

int32_t security_page_t::binding_layer(const char* key) const {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? -1 : it->second->layer();
}

bool security_page_t::flag(const char* key, bool fallback, bool* locked) const {
    base::string_t text;
    uint8_t lock = 0;
    bool value = fallback;
    if (app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), text, &lock,
                               nullptr)) {
        if (!base::string_to_bool(text, value)) {
            log_.error("%s holds \"%s\", not a flag; shown as %s", key, text.c_str(),
                       fallback ? "true" : "false");
            value = fallback;
        }
    }
    if (locked)
        *locked = lock != 0;
    return value;
}

uint32_t security_page_t::number(const char* key, uint32_t fallback, bool* locked) const {
    base::string_t text;
    uint8_t lock = 0;
    uint32_t value = fallback;
    if (app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), text, &lock,
                               nullptr)) {
        if (!base::string_to_u32(text, value)) {
            log_.error("%s holds \"%s\", not a number; shown as %u", key, text.c_str(), fallback);
            value = fallback;
        }
    }
    if (locked)
        *locked = lock != 0;
    return value;
}

void security_page_t::write_flag(const char* key, bool value) { binding(key).set_bool(value); }

void security_page_t::write_number(const char* key, uint32_t value) { binding(key).set_u32(value); }

GtkWidget* security_page_t::widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

GtkWidget* security_page_t::add(GtkWidget* w, const char* name) {
    gtk_widget_set_name(w, name);
    // The page may outlive its widgets (the window goes first): each kept
    // pointer holds a reference.
    widgets_[name] = GTK_WIDGET(g_object_ref(w));
    return w;
}

GtkWidget* security_page_t::check(GtkWidget* box, const char* name, const char* text_key) {
    GtkWidget* w =
        add(gtk_check_button_new_with_label(ui::translate(app_, text_key).c_str()), name);
    if (box)
        gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    return w;
}

GtkWidget* security_page_t::button(GtkWidget* box, const char* name, const char* text_key) {
    GtkWidget* w = add(gtk_button_new_with_label(ui::translate(app_, text_key).c_str()), name);
    gtk_widget_set_halign(w, GTK_ALIGN_START);
    if (box)
        gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    return w;
}

void security_page_t::connect_toggle(GtkWidget* w, void (security_page_t::*handler)()) {
    handlers_[w] = handler;
    g_signal_connect(w, "toggled", G_CALLBACK(&security_page_t::toggled_trampoline), this);
}

void security_page_t::connect_click(GtkWidget* w, void (security_page_t::*handler)()) {
    handlers_[w] = handler;
    g_signal_connect(w, "clicked", G_CALLBACK(&security_page_t::clicked_trampoline), this);
}

void security_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<security_page_t*>(self);
    if (page->filling_)
        return;
    auto it = page->handlers_.find(w);
    if (it != page->handlers_.end())
        (page->*(it->second))();
}

void security_page_t::clicked_trampoline(GtkWidget* w, gpointer self) {
    toggled_trampoline(w, self);
}

void security_page_t::permission_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<security_page_t*>(self);
    if (page->filling_)
        return;
    for (uint32_t slot = 0; slot < page->permission_switches_.size(); ++slot)
        if (page->permission_switches_[slot].widget == w)
            page->on_permission_toggled_slot(slot);
}

gboolean security_page_t::focus_out_trampoline(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<security_page_t*>(self)->apply_timeout();
    return FALSE;
}

void security_page_t::entry_changed_trampoline(GtkEditable* e, gpointer self) {
    auto* page = static_cast<security_page_t*>(self);
    if (page->filling_)
        return;
    if (GTK_WIDGET(e) == page->widget("auto_disconnect_entry"))
        page->on_timeout_changed();
    else
        page->on_overlay_input_changed();
}

void security_page_t::timeout_insert_trampoline(GtkEditable* e, const gchar* text, gint length,
                                                gint* position, gpointer) {
    // The entry takes only what keeps its text a number (or empty).
    const gchar* current = gtk_entry_get_text(GTK_ENTRY(e));
    std::string next(current);
    const size_t at = std::min<size_t>(size_t(*position), next.size());
    next.insert(at, text, length < 0 ? strlen(text) : size_t(length));
    uint32_t value = 0;
    if (!next.empty() && !base::string_to_u32(base::string_t(next.c_str()), value))
        g_signal_stop_emission_by_name(e, "insert-text");
}

bool security_page_t::active(GtkWidget* w) const {
    return w && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
}

void security_page_t::set_active(GtkWidget* w, bool on) {
    if (!w)
        return;
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
    --filling_;
}

// --- Build.

void security_page_t::build(ui::settings_page_holder_t& holder) {
    GtkWidget* parent = ui::widget_gtk(holder.inner());
    root_ = add(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "security_root");
    gtk_container_set_border_width(GTK_CONTAINER(root_), 15);
    if (read_only_ && host_) {
        GtkWidget* unlock = add(gtk_button_new(), "unlock_button");
        GtkWidget* text = gtk_label_new(nullptr);
        char* markup =
            g_markup_printf_escaped("<b>%s</b>", ui::translate(app_, "qx.cfg.sec.unlock").c_str());
        gtk_label_set_markup(GTK_LABEL(text), markup);
        g_free(markup);
        gtk_container_add(GTK_CONTAINER(unlock), text);
        ui::apply_widget_css(unlock, "* { background: rgb(236,28,36); color: #ffffff; }");
        gtk_widget_set_size_request(unlock, 565, 50);
        gtk_widget_set_halign(unlock, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(root_), unlock, FALSE, FALSE, 8);
        connect_click(unlock, &security_page_t::on_unlock_clicked);
    }
    GtkWidget* sections = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(root_), sections, FALSE, FALSE, 0);
    build_access_mode(sections);
    build_permissions(sections);
    GtkWidget* acl_column = section_card(sections, ui::translate(app_, "qx.cfg.sec.acl"));
    widgets_["acl_section"] = GTK_WIDGET(g_object_ref(acl_column));
    acl_ = std::make_unique<acl_editor_t>(app_, read_only_ ? 0 : page_layer, read_only_);
    acl_->build(acl_column);
    for (GtkWidget* w :
         {acl_->acl_switch(), acl_->view(), acl_->add_button(), acl_->remove_button()})
        widgets_[gtk_widget_get_name(w)] = GTK_WIDGET(g_object_ref(w));
    build_lower(sections);
    build_overlays(parent);
    leave_out_absent_rows();
    if (read_only_)
        apply_read_only_state();
    gtk_box_pack_start(GTK_BOX(parent), root_, TRUE, TRUE, 0);
    gtk_widget_show_all(root_);
    ui::ui_dispatcher_attach(dispatcher_);
    make_current(base::string_t("_default"));
    show_current_profile();
    store_profile_permissions();
    load_profile_switches();
    built_ = true;
    on_settings_changed();
}

void security_page_t::build_access_mode(GtkWidget* sections) {
    GtkWidget* column = section_card(sections, ui::translate(app_, "qx.cfg.sec.access_mode"));
    GtkWidget* always =
        add(gtk_radio_button_new_with_label(
                nullptr, ui::translate(app_, "qx.cfg.sec.access_mode.allow_always").c_str()),
            "access_always");
    GtkWidget* running =
        add(gtk_radio_button_new_with_label_from_widget(
                GTK_RADIO_BUTTON(always),
                ui::translate(app_, "qx.cfg.sec.access_mode.allow_running").c_str()),
            "access_running");
    GtkWidget* never = add(gtk_radio_button_new_with_label_from_widget(
                               GTK_RADIO_BUTTON(always),
                               ui::translate(app_, "qx.cfg.sec.access_mode.allow_never").c_str()),
                           "access_never");
    for (GtkWidget* w : {always, running, never})
        gtk_box_pack_start(GTK_BOX(column), w, FALSE, FALSE, 0);
    connect_toggle(always, &security_page_t::on_access_always);
    connect_toggle(running, &security_page_t::on_access_running);
    connect_toggle(never, &security_page_t::on_access_never);
}

void security_page_t::build_permissions(GtkWidget* sections) {
    GtkWidget* column = section_card(sections, ui::translate(app_, "qx.cfg.sec.perm.permissions"));
    GtkWidget* profile_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    base::string_t label_text = ui::translate(app_, "qx.cfg.sec.perm.permission_profile");
    label_text.append(base::string_t(":"));
    gtk_box_pack_start(GTK_BOX(profile_row), gtk_label_new(label_text.c_str()), FALSE, FALSE, 0);
    GtkWidget* profile_button = add(gtk_button_new_with_label(""), "profile_button");
    gtk_box_pack_start(GTK_BOX(profile_row), profile_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), profile_row, FALSE, FALSE, 0);
    connect_click(profile_button, &security_page_t::on_profile_button_clicked);

    connect_toggle(check(column, "profile_enabled", "qx.cfg.sec.perm.profile_enabled"),
                   &security_page_t::on_profile_enabled_toggled);
    connect_toggle(check(column, "password_switch", "qx.cfg.sec.access.active"),
                   &security_page_t::on_password_switch_toggled);
    GtkWidget* set_password = button(nullptr, "set_password", "qx.connect.share.set_passwd");
    indent(column, set_password);
    connect_click(set_password, &security_page_t::open_password_dialog);

    GtkWidget* hint =
        add(gtk_label_new(ui::translate(app_, "qx.cfg.sec.perm.hint").c_str()), "permission_hint");
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_box_pack_start(GTK_BOX(column), hint, FALSE, FALSE, 0);
    for (permission_switch_t& s : permission_switches_) {
        const std::string name = std::string("perm_") + service::permission_name(s.index);
        s.widget = add(gtk_check_button_new_with_label(ui::translate(app_, s.text_key).c_str()),
                       name.c_str());
        const bool dependent =
            s.index == service::perm_restart || s.index == service::perm_privacy_feature ||
            s.index == service::perm_block_input || s.index == service::perm_lock_desk ||
            s.index == service::perm_clipboard_files;
        if (dependent)
            indent(column, s.widget);
        else
            gtk_box_pack_start(GTK_BOX(column), s.widget, FALSE, FALSE, 0);
        g_signal_connect(s.widget, "toggled", G_CALLBACK(&security_page_t::permission_trampoline),
                         this);
    }
    button(column, "clear_profiles", "qx.cfg.sec.clear_prev_profiles");
    connect_click(widget("clear_profiles"), &security_page_t::on_clear_profiles_clicked);

    GtkWidget* logon_token = check(column, "logon_token", "qx.cfg.sec.auto_logon.allow_token");
    gtk_widget_set_tooltip_text(
        logon_token, ui::translate(app_, "qx.cfg.sec.auto_logon.allow_token_tt").c_str());
    connect_toggle(logon_token, &security_page_t::on_logon_token_toggled);
    GtkWidget* clear_token = button(nullptr, "clear_tokens", "qx.cfg.sec.auto_logon.clear_token");
    gtk_widget_set_tooltip_text(
        clear_token, ui::translate(app_, "qx.cfg.sec.auto_logon.clear_token_tt").c_str());
    indent(column, clear_token);
    connect_click(clear_token, &security_page_t::on_clear_tokens_clicked);
    // The other way round: the logins this user keeps for other devices.
    stored_logins_ = std::make_unique<stored_logins_t>(app_, app_.config());
    indent(column, stored_logins_->widget());
    connect_toggle(check(column, "two_factor", "qx.cfg.sec.two_factor_auth.enable"),
                   &security_page_t::on_two_factor_toggled);
    connect_toggle(indent(column, check(nullptr, "two_factor_permanent",
                                        "qx.cfg.sec.two_factor_auth.permanent_token")),
                   &security_page_t::on_permanent_token_toggled);
    connect_toggle(indent(column, check(nullptr, "two_factor_volatile",
                                        "qx.cfg.sec.two_factor_auth.volatile_token")),
                   &security_page_t::on_volatile_token_toggled);
    connect_toggle(check(column, "frontend_clipboard", "qx.cfg.sec.perm.frontend_clipboard"),
                   &security_page_t::on_frontend_clipboard_toggled);
    connect_toggle(indent(column, check(nullptr, "frontend_clipboard_files",
                                        "qx.cfg.sec.perm.frontend_clipboard_files")),
                   &security_page_t::on_frontend_clipboard_files_toggled);
}

void security_page_t::build_lower(GtkWidget* sections) {
    GtkWidget* lower = add(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "lower_sections");
    gtk_box_pack_start(GTK_BOX(sections), lower, FALSE, FALSE, 0);
    GtkWidget* discovery = section_card(lower, ui::translate(app_, "qx.cfg.sec.discovery.title"));
    widgets_["discovery_section"] =
        GTK_WIDGET(g_object_ref(gtk_widget_get_parent(gtk_widget_get_parent(discovery))));
    connect_toggle(check(discovery, "discovery_enabled", "qx.cfg.sec.discovery.enabled"),
                   &security_page_t::on_discovery_enabled_toggled);
    connect_toggle(check(discovery, "discovery_hidden", "qx.cfg.sec.discovery.hidden"),
                   &security_page_t::on_discovery_hidden_toggled);

    GtkWidget* disconnect =
        section_card(lower, ui::translate(app_, "qx.cfg.sec.auto_disconnect.title"));
    connect_toggle(check(disconnect, "auto_disconnect", "qx.cfg.sec.auto_disconnect.enable"),
                   &security_page_t::on_auto_disconnect_toggled);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_pack_start(
        GTK_BOX(row),
        gtk_label_new(ui::translate(app_, "qx.cfg.sec.auto_disconnect.timeout").c_str()), FALSE,
        FALSE, 0);
    GtkWidget* entry = add(gtk_entry_new(), "auto_disconnect_entry");
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 6);
    gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
    GtkWidget* apply = button(row, "auto_disconnect_apply", "qx.dlg.apply");
    gtk_widget_set_sensitive(apply, FALSE);
    gtk_box_pack_start(GTK_BOX(disconnect), row, FALSE, FALSE, 0);
    g_signal_connect(entry, "insert-text", G_CALLBACK(&security_page_t::timeout_insert_trampoline),
                     this);
    g_signal_connect(entry, "changed", G_CALLBACK(&security_page_t::entry_changed_trampoline),
                     this);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(&security_page_t::focus_out_trampoline),
                     this);
    connect_click(apply, &security_page_t::apply_timeout);

    GtkWidget* online = section_card(lower, ui::translate(app_, "qx.cfg.sec.online_status.title"));
    widgets_["online_section"] = GTK_WIDGET(g_object_ref(online));
    connect_toggle(check(online, "online_status", "qx.cfg.sec.online_status.receive"),
                   &security_page_t::on_online_status_toggled);
}

void security_page_t::build_overlays(GtkWidget* parent) {
    // One form serves the four overlays: a title, a choice and a name
    // entry as the overlay needs, an error line and OK / cancel.
    GtkWidget* overlay = add(gtk_box_new(GTK_ORIENTATION_VERTICAL, 10), "profile_overlay");
    gtk_container_set_border_width(GTK_CONTAINER(overlay), 30);
    gtk_box_pack_start(GTK_BOX(overlay), add(gtk_label_new(""), "overlay_title"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(overlay), add(gtk_combo_box_text_new(), "overlay_choice"), FALSE,
                       FALSE, 0);
    GtkWidget* name = add(gtk_entry_new(), "overlay_name");
    gtk_box_pack_start(GTK_BOX(overlay), name, FALSE, FALSE, 0);
    // The question of the clear-sessions overlay, with the count.
    GtkWidget* text = add(gtk_label_new(""), "overlay_text");
    gtk_widget_set_halign(text, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(overlay), text, FALSE, FALSE, 0);
    GtkWidget* error = add(gtk_label_new(""), "overlay_error");
    ui::apply_widget_css(error, "* { color: rgb(236,28,36); }");
    gtk_box_pack_start(GTK_BOX(overlay), error, FALSE, FALSE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    button(buttons, "overlay_ok", "qx.dlg.ok");
    button(buttons, "overlay_cancel", "qx.dlg.cancel");
    gtk_box_pack_start(GTK_BOX(overlay), buttons, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(overlay, TRUE);
    gtk_box_pack_start(GTK_BOX(parent), overlay, TRUE, TRUE, 0);
    connect_click(widget("overlay_ok"), &security_page_t::on_overlay_ok);
    connect_click(widget("overlay_cancel"), &security_page_t::on_overlay_cancel);
    g_signal_connect(name, "changed", G_CALLBACK(&security_page_t::entry_changed_trampoline), this);
    g_signal_connect(name, "activate", G_CALLBACK(&security_page_t::clicked_trampoline), this);
    handlers_[name] = &security_page_t::on_overlay_ok;
    g_signal_connect(widget("overlay_choice"), "changed",
                     G_CALLBACK(&security_page_t::entry_changed_trampoline), this);
}

// Rows of features this machine does not offer are left out: made but
// kept hidden (no show-all brings them back), so every handler and reload
// still finds its widget.
void security_page_t::leave_out_absent_rows() {
    const bool accept = flag("qx.features.accept", true);
    const bool connect = flag("qx.features.connect", true);
    const bool two_factor = flag("qx.features.two_factor_auth", true);
    // A row: the widget, or the indenting box around it.
    const auto row = [this](const char* name) {
        GtkWidget* w = widget(name);
        GtkWidget* parent = gtk_widget_get_parent(w);
        return GTK_IS_ORIENTABLE(parent) &&
                       gtk_orientable_get_orientation(GTK_ORIENTABLE(parent)) ==
                           GTK_ORIENTATION_HORIZONTAL
                   ? parent
                   : w;
    };
    // A section: the card's row around its column.
    const auto card = [](GtkWidget* column) {
        return gtk_widget_get_parent(gtk_widget_get_parent(column));
    };
    std::vector<GtkWidget*> gone;
    if (!accept) {
        gone.push_back(card(gtk_widget_get_parent(widget("access_always"))));
        gone.push_back(card(widget("acl_section")));
        gone.push_back(card(gtk_widget_get_parent(widget("auto_disconnect"))));
        gone.push_back(widget("discovery_hidden"));
        // Of the permissions only the title and the two clipboard rows stay.
        gone.push_back(gtk_widget_get_parent(widget("profile_button")));
        for (const char* name : {"profile_enabled", "password_switch", "set_password",
                                 "clear_profiles", "logon_token", "clear_tokens"})
            gone.push_back(row(name));
        for (const permission_switch_t& s : permission_switches_)
            gone.push_back(row(gtk_widget_get_name(s.widget)));
    }
    if (!accept || !two_factor)
        for (const char* name : {"two_factor", "two_factor_permanent", "two_factor_volatile"})
            gone.push_back(row(name));
    // A permission of a feature the machine lacks is no row at all; its
    // switch stays insensitive all the same, so nothing can write it.
    if (accept)
        for (const permission_switch_t& s : permission_switches_)
            if (s.feature_key && !flag(s.feature_key, true))
                gone.push_back(row(gtk_widget_get_name(s.widget)));
    if (!connect)
        gone.push_back(card(widget("online_section")));
    for (GtkWidget* w : gone) {
        gtk_widget_set_no_show_all(w, TRUE);
        gtk_widget_hide(w);
    }
}

void security_page_t::apply_read_only_state() {
    gtk_widget_set_can_focus(widget("clear_tokens"), FALSE);
    gtk_widget_set_sensitive(widget("lower_sections"), FALSE);
    gtk_widget_set_sensitive(widget("acl_section"), FALSE);
    for (const char* name : {"access_always", "access_running", "access_never", "clear_tokens",
                             "clear_profiles", "frontend_clipboard", "frontend_clipboard_files"})
        gtk_widget_set_sensitive(widget(name), FALSE);
}

// --- Showing and profiles.

void security_page_t::on_show() {
    // Leaving the page and coming back ends the overlays and any dialog,
    // unless the panel asked for the password dialog just now.
    if (overlay_ != overlay_t::none)
        on_overlay_cancel();
    if (keep_password_dialog_) {
        keep_password_dialog_ = false;
    } else if (password_dialog_ || two_factor_dialog_) {
        if (dialogs_)
            dialogs_->close_dialog();
        password_dialog_.reset();
        two_factor_dialog_.reset();
    }
    // Every showing starts at "_default", written back as loaded.
    if (!built_)
        return;
    if (stored_logins_)
        stored_logins_->refresh();
    make_current(base::string_t("_default"));
    show_current_profile();
    store_profile_permissions();
    load_profile_switches();
}

void security_page_t::request_password_dialog() {
    if (read_only_) {
        if (host_)
            host_->unlock(3);
        return;
    }
    open_password_dialog();
}

void security_page_t::make_current(const base::string_t& name) {
    base::string_t target = name;
    if (!profile_store_.profile_exists(target))
        target = base::string_t("_default");
    current_profile_ = service::permission_profile_t::find(profile_store_, target);
}

base::string_t security_page_t::profile_name_from_display(const base::string_t& display) const {
    if (display.empty())
        return base::string_t("_default");
    return service::profile_id_from_display_name(display, &app_.translator());
}

void security_page_t::show_current_profile() {
    ++profile_menu_guard_;
    profile_menu_.clear();
    for (const base::string_t& name : profile_names())
        profile_menu_.add_entry(name);
    if (number("qx.security.permission_profiles.can_create", 1) != 0 && !read_only_) {
        profile_menu_.add_separator();
        profile_menu_.add_entry(ui::translate(app_, "qx.cfg.sec.perm.profile.add"));
        if (profile_store_.has_user_profiles()) {
            profile_menu_.add_entry(ui::translate(app_, "qx.cfg.sec.perm.profile.remove"));
            profile_menu_.add_entry(ui::translate(app_, "qx.cfg.sec.perm.profile.rename"));
        }
    }
    const base::string_t display =
        service::profile_display_name(current_profile_.name(), &app_.translator());
    base::string_t shown;
    for (const base::string_t& e : profile_menu_.entries())
        if (e == display)
            shown = display;
    if (shown.empty() && !profile_menu_.entries().empty())
        shown = profile_menu_.entries().front();
    if (GtkWidget* b = widget("profile_button"))
        gtk_button_set_label(GTK_BUTTON(b), shown.c_str());
    --profile_menu_guard_;
}

std::vector<base::string_t> security_page_t::profile_names() {
    std::vector<base::string_t> out;
    for (const base::string_t& name : profile_store_.profile_names(true, false))
        out.push_back(service::profile_display_name(name, &app_.translator()));
    return out;
}

uint32_t security_page_t::current_profile_index() {
    GtkWidget* b = widget("profile_button");
    const base::string_t shown(b ? gtk_button_get_label(GTK_BUTTON(b)) : "");
    const std::vector<base::string_t>& entries = profile_menu_.entries();
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (entries[i] == shown)
            return i;
    return 0;
}

void security_page_t::on_profile_chosen(const base::string_t& display) {
    make_current(profile_name_from_display(display));
    load_profile_switches();
    show_current_profile();
}

void security_page_t::on_profile_button_clicked() {
    profile_menu_.popup_at(widget("profile_button"));
}

void security_page_t::on_profile_menu_choice(const base::string_t& text) {
    if (profile_menu_guard_)
        return;
    if (text == ui::translate(app_, "qx.cfg.sec.perm.profile.add"))
        show_overlay(overlay_t::add);
    else if (text == ui::translate(app_, "qx.cfg.sec.perm.profile.rename"))
        show_overlay(overlay_t::rename);
    else if (text == ui::translate(app_, "qx.cfg.sec.perm.profile.remove"))
        show_overlay(overlay_t::remove);
    else
        on_profile_chosen(text);
}

void security_page_t::fill_choice(GtkWidget* choice) {
    ++filling_;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(choice));
    for (const base::string_t& name : profile_store_.user_profile_names())
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(choice), name.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(choice), 0);
    --filling_;
}

void security_page_t::show_overlay(overlay_t which) {
    overlay_ = which;
    GtkWidget* overlay = widget("profile_overlay");
    GtkWidget* choice = widget("overlay_choice");
    GtkWidget* name = widget("overlay_name");
    const char* title = "qx.cfg.sec.perm.profile.add";
    const char* ok = "qx.cfg.sec.perm.profile.add.button";
    base::string_t title_text, question;
    switch (which) {
    case overlay_t::rename:
        title = "qx.cfg.sec.perm.profile.rename";
        ok = "qx.cfg.sec.perm.profile.rename.button";
        break;
    case overlay_t::remove:
        title = "qx.cfg.sec.perm.profile.remove";
        ok = "qx.cfg.sec.perm.profile.remove.button";
        break;
    case overlay_t::clear_sessions:
        title = "qx.connect.share.del_prev_sess";
        ok = "qx.dlg.apply";
        question = base::string_t::format(
            ui::translate(app_, "qx.connect.share.del_prev_sess.detail").c_str(),
            profile_store_.address_to_profile_count());
        break;
    default: break;
    }
    title_text = ui::translate(app_, title);
    gtk_label_set_text(GTK_LABEL(widget("overlay_text")), question.c_str());
    gtk_widget_set_visible(widget("overlay_text"), which == overlay_t::clear_sessions);
    gtk_label_set_text(GTK_LABEL(widget("overlay_title")), title_text.c_str());
    gtk_button_set_label(GTK_BUTTON(widget("overlay_ok")), ui::translate(app_, ok).c_str());
    ++filling_;
    gtk_entry_set_text(GTK_ENTRY(name), "");
    --filling_;
    gtk_widget_set_visible(choice, which == overlay_t::rename || which == overlay_t::remove);
    gtk_widget_set_visible(name, which == overlay_t::add || which == overlay_t::rename);
    gtk_widget_set_visible(widget("overlay_title"), TRUE);
    gtk_widget_set_visible(gtk_widget_get_parent(widget("overlay_ok")), TRUE);
    gtk_widget_set_visible(widget("overlay_ok"), TRUE);
    gtk_widget_set_visible(widget("overlay_cancel"), TRUE);
    gtk_widget_hide(widget("overlay_error"));
    if (which == overlay_t::rename || which == overlay_t::remove)
        fill_choice(choice);
    gtk_widget_set_sensitive(widget("overlay_ok"),
                             which == overlay_t::remove || which == overlay_t::clear_sessions);
    gtk_widget_hide(root_);
    gtk_widget_show(overlay);
}

void security_page_t::on_overlay_input_changed() {
    gtk_widget_hide(widget("overlay_error"));
    const bool named = *gtk_entry_get_text(GTK_ENTRY(widget("overlay_name"))) != '\0';
    if (overlay_ == overlay_t::add || overlay_ == overlay_t::rename)
        gtk_widget_set_sensitive(widget("overlay_ok"), named);
}

void security_page_t::on_overlay_ok() {
    const base::string_t name(gtk_entry_get_text(GTK_ENTRY(widget("overlay_name"))));
    gchar* chosen_text =
        gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget("overlay_choice")));
    const base::string_t chosen(chosen_text ? chosen_text : "");
    g_free(chosen_text);
    GtkWidget* error = widget("overlay_error");
    auto refuse = [&](const base::string_t& why) {
        gtk_label_set_text(GTK_LABEL(error), why.c_str());
        gtk_widget_show(error);
    };
    switch (overlay_) {
    case overlay_t::add: {
        if (name.empty())
            return;
        const service::name_check_result_t verdict =
            profile_store_.check_new_name(name, &app_.translator());
        if (!verdict.ok)
            return refuse(verdict.message);
        profile_store_.create_profile(name);
        make_current(name);
        show_current_profile();
        store_profile_permissions();
        load_profile_switches();
        break;
    }
    case overlay_t::rename: {
        if (name.empty())
            return on_overlay_cancel();
        if (chosen.empty())
            return;
        const service::name_check_result_t verdict =
            profile_store_.check_new_name(name, &app_.translator());
        if (!verdict.ok)
            return refuse(verdict.message);
        profile_store_.rename_profile(chosen, name);
        make_current(name);
        show_current_profile();
        break;
    }
    case overlay_t::remove:
        if (chosen.empty())
            return;
        if (!profile_store_.remove_profile(chosen)) {
            log_.error("profile %s could not be removed", chosen.c_str());
            return refuse(base::string_t("Could not remove profile."));
        }
        make_current(base::string_t("_default"));
        load_profile_switches();
        show_current_profile();
        break;
    case overlay_t::clear_sessions:
        profile_store_.clear_address_to_profile();
        gtk_label_set_text(GTK_LABEL(widget("overlay_text")), "");
        break;
    case overlay_t::none: return;
    }
    overlay_ = overlay_t::none;
    gtk_widget_hide(widget("profile_overlay"));
    gtk_widget_show(root_);
    on_settings_changed();
}

void security_page_t::on_overlay_cancel() {
    const bool choose_default = overlay_ != overlay_t::clear_sessions;
    overlay_ = overlay_t::none;
    gtk_label_set_text(GTK_LABEL(widget("overlay_text")), "");
    gtk_widget_hide(widget("profile_overlay"));
    if (choose_default)
        on_profile_chosen(base::string_t());
    gtk_widget_show(root_);
}

void security_page_t::on_clear_profiles_clicked() { show_overlay(overlay_t::clear_sessions); }

// --- Permission switches.

bool security_page_t::permission_usable(uint32_t slot) const {
    const permission_switch_t& s = permission_switches_[slot];
    if (current_profile_.permission_locked(s.index))
        return false;
    return s.feature_key ? flag(s.feature_key, true) : true;
}

void security_page_t::update_permission_sensitivity(bool enabled) {
    for (uint32_t slot = 0; slot < permission_switches_.size(); ++slot)
        gtk_widget_set_sensitive(permission_switches_[slot].widget,
                                 enabled && !read_only_ && permission_usable(slot));
}

void security_page_t::update_dependent_switches() {
    auto by_index = [&](uint32_t index) -> GtkWidget* {
        for (const permission_switch_t& s : permission_switches_)
            if (s.index == index)
                return s.widget;
        return nullptr;
    };
    const uint32_t control_dependants[] = {service::perm_restart, service::perm_privacy_feature,
                                           service::perm_block_input, service::perm_lock_desk};
    const bool control = active(by_index(service::perm_input));
    const bool clipboard = active(by_index(service::perm_clipboard));
    const bool profile_on = current_profile_.is_enabled();
    for (uint32_t index : control_dependants) {
        GtkWidget* w = by_index(index);
        gtk_widget_set_sensitive(
            w, profile_on && control && !read_only_ && !current_profile_.permission_locked(index));
        if (!control)
            set_active(w, false);
    }
    GtkWidget* files = by_index(service::perm_clipboard_files);
    gtk_widget_set_sensitive(
        files, profile_on && clipboard && !read_only_ &&
                   !current_profile_.permission_locked(service::perm_clipboard_files));
    if (!clipboard)
        set_active(files, false);
}

void security_page_t::load_profile_switches() {
    ++filling_;
    const service::permission_profile_t& p = current_profile_;
    update_permission_sensitivity(p.is_enabled());
    GtkWidget* enabled = widget("profile_enabled");
    gtk_widget_set_sensitive(enabled, p.name() != "_default" && !read_only_);
    set_active(enabled, p.is_enabled());
    set_active(widget("password_switch"), p.has_password_hash());
    gtk_widget_set_sensitive(widget("password_switch"), !p.password_locked() && !read_only_);
    gtk_widget_set_sensitive(widget("set_password"),
                             p.has_password_hash() && !p.password_locked() && !read_only_);
    for (const permission_switch_t& s : permission_switches_) {
        if (s.feature_key && !flag(s.feature_key, true))
            continue;
        set_active(s.widget, p.get_permission(s.index));
    }
    update_dependent_switches();
    --filling_;
}

service::permission_profile_t security_page_t::profile_from_switches() const {
    service::permission_profile_t p;
    for (const permission_switch_t& s : permission_switches_)
        p.set_permission(s.index, active(s.widget));
    p.set_permission(service::perm_sas, false);
    p.set_permission(service::perm_modify_forbidden_windows, false);
    return p;
}

void security_page_t::save_switches_to_profile() {
    update_permission_sensitivity(active(widget("profile_enabled")));
    if (read_only_)
        return;
    profile_store_.set_permissions(current_profile_.name(), profile_from_switches());
}

void security_page_t::store_profile_permissions() {
    set_active(widget("profile_enabled"),
               current_profile_.is_enabled() && !current_profile_.enabled_locked());
    update_permission_sensitivity(current_profile_.is_enabled());
    if (read_only_)
        return;
    profile_store_.set_permissions(current_profile_.name(), current_profile_);
}

void security_page_t::on_permission_toggled_slot(uint32_t slot) {
    ++saving_switches_;
    save_permission_switch(slot);
    --saving_switches_;
    reload();
}

void security_page_t::save_permission_switch(uint32_t slot) {
    const permission_switch_t& s = permission_switches_[slot];
    if (s.index == service::perm_clipboard || s.index == service::perm_clipboard_files) {
        if (s.index == service::perm_clipboard) {
            write_flag("qx.security.clipboard", active(s.widget));
            save_switches_to_profile();
            update_dependent_switches();
        }
        GtkWidget* files = nullptr;
        for (const permission_switch_t& f : permission_switches_)
            if (f.index == service::perm_clipboard_files)
                files = f.widget;
        write_flag("qx.security.clipboard.files",
                   flag("qx.security.clipboard", false) && active(files));
    } else {
        write_flag(s.legacy_key, active(s.widget));
    }
    save_switches_to_profile();
    update_dependent_switches();
}

void security_page_t::on_profile_enabled_toggled() {
    write_flag("qx.security.enabled", active(widget("profile_enabled")));
    if (current_profile_.enabled_locked() || read_only_)
        return;
    const bool on = flag("qx.security.enabled", false);
    current_profile_.set_enabled(on);
    profile_store_.set_profile_enabled(current_profile_.name(), current_profile_);
    update_permission_sensitivity(on);
    update_dependent_switches();
}

void security_page_t::reload_current_profile() { make_current(current_profile_.name()); }

void security_page_t::write_password_mark() {
    // Only whether the shown profile has a password: the digest stays in
    // service.conf, out of reach of other local users.
    binding("qx.security.pwd").set(base::string_t(current_profile_.has_password_hash() ? "1" : ""));
}

void security_page_t::on_password_switch_toggled() {
    if (profile_store_.has_locked_password())
        return;
    if (active(widget("password_switch")) && !read_only_) {
        open_password_dialog();
        gtk_widget_set_sensitive(widget("set_password"), TRUE);
    } else if (!read_only_) {
        profile_store_.set_profile_password(current_profile_.name(), base::string_t());
        gtk_widget_set_sensitive(widget("set_password"), FALSE);
        reload_current_profile();
        write_password_mark();
    }
    reload_two_factor();
}

void security_page_t::open_password_dialog() {
    if (!dialogs_)
        return;
    if (dialogs_ && password_dialog_)
        dialogs_->close_dialog();
    password_dialog_ = new set_password_dialog_t(app_, this);
    dialogs_->show_dialog(*password_dialog_);
}

void security_page_t::on_password_set(const base::string_t& password, bool apply) {
    if (apply && !read_only_) {
        // The dialog refuses a password in use; the store would end the
        // process over one, so check again for a race with another writer.
        if (profile_store_.verify_password(password))
            log_.error("the new password is already used by a profile; not set");
        else
            profile_store_.set_profile_password(current_profile_.name(), password);
    }
    reload_current_profile();
    write_password_mark();
    const service::permission_profile_t& p = current_profile_;
    set_active(widget("password_switch"), p.has_password_hash());
    gtk_widget_set_sensitive(widget("password_switch"), !p.password_locked() && !read_only_);
    gtk_widget_set_sensitive(widget("set_password"),
                             p.has_password_hash() && !p.password_locked() && !read_only_);
    reload_two_factor();
    keep_password_dialog_ = false;
    if (dialogs_)
        dialogs_->close_dialog();
}

// --- Page-wide switches.

void security_page_t::on_unlock_clicked() {
    if (host_)
        host_->unlock(page_id());
}

void security_page_t::on_access_always() {
    if (active(widget("access_always")))
        write_number("qx.security.interactive_access", 0);
}

void security_page_t::on_access_running() {
    if (active(widget("access_running")))
        write_number("qx.security.interactive_access", 1);
}

void security_page_t::on_access_never() {
    if (active(widget("access_never")))
        write_number("qx.security.interactive_access", 2);
}

void security_page_t::on_logon_token_toggled() {
    write_flag("qx.security.allow_logon_token", active(widget("logon_token")));
}

void security_page_t::on_clear_tokens_clicked() {
    if (!read_only_)
        service::new_token_salt(app_.config());
}

void security_page_t::on_two_factor_toggled() {
    if (read_only_) {
        set_active(widget("two_factor"), service::two_factor_enabled(app_.config()));
        return;
    }
    if (active(widget("two_factor"))) {
        if (password_dialog_ && dialogs_)
            dialogs_->close_dialog();
        two_factor_dialog_.reset();
        two_factor_dialog_ = new two_factor_setup_dialog_t(app_, this, time_);
        if (dialogs_)
            dialogs_->show_dialog(*two_factor_dialog_);
    } else {
        finished(base::shared_buffer_t(), true);
        binding("qx.vexnet.two_factor_key").set(service::two_factor_key_text(app_.config()));
    }
}

void security_page_t::finished(const base::shared_buffer_t& key, bool apply) {
    if (apply && !read_only_ && !service::store_two_factor_key(app_.config(), key))
        log_.error("the two-factor key was not stored");
    const bool on = service::two_factor_enabled(app_.config());
    set_active(widget("two_factor"), on);
    for (const char* name : {"two_factor_permanent", "two_factor_volatile"})
        gtk_widget_set_sensitive(widget(name), on && !read_only_);
    if (dialogs_)
        dialogs_->close_dialog();
}

void security_page_t::close() {
    if (dialogs_)
        dialogs_->close_dialog();
}

void security_page_t::on_permanent_token_toggled() {
    uint32_t flags = number("qx.security.two_factor_auth_flags", 1);
    flags = active(widget("two_factor_permanent")) ? (flags | 1u) : (flags & ~1u);
    write_number("qx.security.two_factor_auth_flags", flags);
}

void security_page_t::on_volatile_token_toggled() {
    uint32_t flags = number("qx.security.two_factor_auth_flags", 1);
    flags = active(widget("two_factor_volatile")) ? (flags | 2u) : (flags & ~2u);
    write_number("qx.security.two_factor_auth_flags", flags);
}

void security_page_t::on_frontend_clipboard_toggled() {
    const bool on = active(widget("frontend_clipboard"));
    write_number("qx.security.frontend_clipboard", on ? 1 : 0);
    if (!on && number("qx.security.frontend_clipboard_files", 1) != 0)
        write_number("qx.security.frontend_clipboard_files", 0);
}

void security_page_t::on_frontend_clipboard_files_toggled() {
    const bool parent = number("qx.security.frontend_clipboard", 1) != 0;
    write_number("qx.security.frontend_clipboard_files",
                 parent && active(widget("frontend_clipboard_files")) ? 1 : 0);
}

void security_page_t::on_discovery_enabled_toggled() {
    write_flag("qx.discovery.enabled", active(widget("discovery_enabled")));
}

void security_page_t::on_discovery_hidden_toggled() {
    write_flag("qx.discovery.hidden", active(widget("discovery_hidden")));
}

void security_page_t::on_auto_disconnect_toggled() {
    write_number("qx.security.auto_disconnect.mode", active(widget("auto_disconnect")) ? 1 : 0);
}

void security_page_t::on_timeout_changed() {
    uint32_t minutes = 0;
    if (!base::string_to_u32(
            base::string_t(gtk_entry_get_text(GTK_ENTRY(widget("auto_disconnect_entry")))),
            minutes))
        minutes = 0;
    if (minutes != number("qx.security.auto_disconnect.timeout", 600) / 60 && !read_only_)
        gtk_widget_set_sensitive(widget("auto_disconnect_apply"), TRUE);
}

void security_page_t::apply_timeout() {
    GtkWidget* entry = widget("auto_disconnect_entry");
    uint32_t minutes = 0;
    if (base::string_to_u32(base::string_t(gtk_entry_get_text(GTK_ENTRY(entry))), minutes) &&
        minutes != 0 && minutes <= UINT32_MAX / 60) {
        write_number("qx.security.auto_disconnect.timeout", minutes * 60);
        return;
    }
    const base::string_t shown =
        base::string_t::format("%u", number("qx.security.auto_disconnect.timeout", 600) / 60);
    ++filling_;
    gtk_entry_set_text(GTK_ENTRY(entry), shown.c_str());
    --filling_;
}

void security_page_t::on_online_status_toggled() {
    write_number("qx.general.online_status.remote_client", active(widget("online_status")) ? 1 : 0);
}

// --- Reload.

void security_page_t::on_profiles_changed(const base::string_t&, int32_t) { on_settings_changed(); }

void security_page_t::on_settings_changed() {
    if (!built_)
        return;
    if (saving_switches_ && app_.is_gui_thread())
        return;  // the handler reloads once it saved
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { on_settings_changed(); }, this);
        return;
    }
    reload();
}

void security_page_t::reload_two_factor() {
    bool feature_locked = false;
    (void)flag("qx.features.two_factor_auth", true, &feature_locked);
    GtkWidget* tf = widget("two_factor");
    GtkWidget* permanent = widget("two_factor_permanent");
    GtkWidget* volatile_ = widget("two_factor_volatile");
    if (profile_store_.has_any_password() && !profile_store_.has_locked_password()) {
        const bool on = service::two_factor_enabled(app_.config());
        gtk_widget_set_sensitive(tf, !feature_locked && !read_only_);
        set_active(tf, on);
        gtk_widget_set_sensitive(permanent, on && !feature_locked && !read_only_);
        gtk_widget_set_sensitive(volatile_, on && !feature_locked && !read_only_);
    } else {
        // Two-factor codes only guard password logins: without a password
        // the key is removed.
        if (!read_only_ && service::two_factor_enabled(app_.config()))
            (void)service::store_two_factor_key(app_.config(), base::shared_buffer_t());
        for (GtkWidget* w : {tf, permanent, volatile_})
            gtk_widget_set_sensitive(w, FALSE);
        set_active(tf, false);
    }
    const uint32_t flags = number("qx.security.two_factor_auth_flags", 1);
    set_active(permanent, (flags & 1u) != 0);
    set_active(volatile_, (flags & 2u) != 0);
}

void security_page_t::reload_access_list() {
    if (acl_)
        acl_->reload();
    set_active(widget("discovery_enabled"), flag("qx.discovery.enabled", true));
    set_active(widget("discovery_hidden"), flag("qx.discovery.hidden", false));
}

void security_page_t::reload() {
    ++filling_;
    reload_current_profile();
    const service::permission_profile_t& p = current_profile_;
    const bool has = p.has_password_hash();
    set_active(widget("password_switch"), has && !read_only_ && !p.password_locked());
    gtk_widget_set_sensitive(widget("password_switch"), !p.password_locked() && !read_only_);
    gtk_widget_set_sensitive(widget("set_password"), has && !p.password_locked() && !read_only_);

    bool locked = false;
    set_active(widget("logon_token"), flag("qx.security.allow_logon_token", true, &locked));
    gtk_widget_set_sensitive(widget("logon_token"), !locked && !read_only_);

    const bool discovery = flag("qx.features.discovery", true) && flag("qx.features.connect", true);
    gtk_widget_set_visible(widget("discovery_section"), discovery);

    set_active(widget("auto_disconnect"),
               number("qx.security.auto_disconnect.mode", 0, &locked) == 1);
    gtk_widget_set_sensitive(widget("auto_disconnect"), !locked && !read_only_);
    const uint32_t timeout = number("qx.security.auto_disconnect.timeout", 600, &locked);
    GtkWidget* entry = widget("auto_disconnect_entry");
    gtk_widget_set_sensitive(entry, !locked && !read_only_);
    gtk_entry_set_text(GTK_ENTRY(entry), base::string_t::format("%u", timeout / 60).c_str());

    set_active(widget("online_status"),
               number("qx.general.online_status.remote_client", 1000, &locked) == 1);
    gtk_widget_set_sensitive(widget("online_section"), !locked && !read_only_);

    const uint32_t mode = number("qx.security.interactive_access", 1);
    set_active(widget("access_always"), mode == 0);
    set_active(widget("access_never"), mode == 2);
    set_active(widget("access_running"), mode == 1);

    const uint32_t clipboard = number("qx.security.frontend_clipboard", 1);
    set_active(widget("frontend_clipboard"), clipboard != 0);
    set_active(widget("frontend_clipboard_files"),
               number("qx.security.frontend_clipboard_files", 1) != 0);
    gtk_widget_set_sensitive(widget("frontend_clipboard"), !read_only_);
    gtk_widget_set_sensitive(widget("frontend_clipboard_files"), !read_only_ && clipboard != 0);

    reload_two_factor();
    reload_access_list();
    load_profile_switches();
    --filling_;
}

}  // namespace settings
