#include "ui/settings/connection_page.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/settings/placeholder_page.h"
#include "ui/settings/settings_host.h"

namespace settings {
namespace {

constexpr int32_t machine_layer = 6;
constexpr int32_t secret_layer = 8;
constexpr uint32_t default_listen_port = 7070;

const char* const mode_key = "qx.vexnet.proxy.mode";
const char* const addr_key = "qx.vexnet.proxy.addr";
const char* const proxy_port_key = "qx.vexnet.proxy.port";
const char* const auth_key = "qx.vexnet.proxy.auth";
const char* const user_key = "qx.vexnet.proxy.user";
const char* const pass_key = "qx.vexnet.proxy.pass";
const char* const listen_port_key = "qx.vexnet.listen_port";
const char* const direct_key = "qx.vexnet.direct";

std::string connection_decimal(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    return text;
}

GtkWidget* connection_gap(int width, int height) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(box, width, height);
    return box;
}

}  // namespace

bool parse_port_text(const char* text, uint16_t& port) {
    uint64_t value = 0;
    if (!base::string_to_u64(base::string_t(text), value) || value > 0xffff)
        return false;
    port = uint16_t(value);
    return true;
}

connection_page_t::connection_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      host_(context.host),
      read_only_(context.host && context.host->read_only()),
      mode_(app_.config(), read_only_ ? 0 : machine_layer, base::string_t(mode_key),
            [this] { load(); }),
      addr_(app_.config(), read_only_ ? 0 : machine_layer, base::string_t(addr_key),
            [this] { load(); }),
      proxy_port_(app_.config(), read_only_ ? 0 : machine_layer, base::string_t(proxy_port_key),
                  [this] { load(); }),
      auth_(app_.config(), read_only_ ? 0 : machine_layer, base::string_t(auth_key),
            [this] { load(); }),
      user_(app_.config(), read_only_ ? 0 : machine_layer, base::string_t(user_key),
            [this] { load(); }),
      listen_port_(app_.config(), read_only_ ? 0 : machine_layer, base::string_t(listen_port_key),
                   [this] { load(); }),
      direct_(app_.config(), read_only_ ? 0 : machine_layer, base::string_t(direct_key),
              [this] { load(); }) {
    ui::ui_dispatcher_detach(dispatcher_);
}

connection_page_t::~connection_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    // Closing the page stores nothing: only Apply writes.
    for (const auto& w : widgets_) {
        g_signal_handlers_disconnect_by_data(w.second, this);
        g_object_unref(w.second);
    }
}

GtkWidget* connection_page_t::widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

GtkWidget* connection_page_t::add(GtkWidget* w, const char* name) {
    gtk_widget_set_name(w, name);
    widgets_[name] = GTK_WIDGET(g_object_ref(w));
    return w;
}

bool connection_page_t::flag(const char* key, bool fallback, bool* is_locked) const {
    base::string_t stored;
    uint8_t lock = 0;
    bool value = fallback;
    if (app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), stored, &lock,
                               nullptr) &&
        !base::string_to_bool(stored, value)) {
        log_.error("%s holds \"%s\", not a flag; shown as %s", key, stored.c_str(),
                   fallback ? "true" : "false");
        value = fallback;
    }
    if (is_locked)
        *is_locked = lock != 0;
    return value;
}

uint32_t connection_page_t::number(const char* key, uint32_t fallback, uint32_t limit,
                                   bool* is_locked) const {
    base::string_t stored;
    uint8_t lock = 0;
    uint32_t value = fallback;
    if (app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), stored, &lock,
                               nullptr)) {
        uint64_t parsed = 0;
        if (!base::string_to_u64(stored, parsed) || parsed > limit) {
            log_.error("%s holds \"%s\", not a number up to %u; shown as %u", key, stored.c_str(),
                       limit, fallback);
        } else {
            value = uint32_t(parsed);
        }
    }
    if (is_locked)
        *is_locked = lock != 0;
    return value;
}

base::string_t connection_page_t::text(const char* key) const {
    base::string_t stored;
    (void)app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), stored,
                                 nullptr, nullptr);
    return stored;
}

bool connection_page_t::locked(const char* key) const {
    base::string_t stored;
    uint8_t lock = 0;
    (void)app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), stored,
                                 &lock, nullptr);
    return lock != 0;
}

bool connection_page_t::set_if_changed(base::config_watch_t& binding, uint32_t value, bool u16) {
    try {
        return (u16 ? binding.set_if_changed_u16(uint16_t(value))
                    : binding.set_if_changed(value)) != 0;
    } catch (const base::strconv_exception_t&) {
        // The stored text does not convert (logged by the read): replace it.
        binding.set_u32(value);
        return true;
    }
}

void connection_page_t::write_if_differs(base::config_binding_t& binding, const char* key,
                                         const char* value) {
    if (text(key) != base::string_t(value))
        binding.set(base::string_t(value));
}

// --- Build.

GtkWidget* connection_page_t::entry_row(GtkWidget* row, const char* name, const char* caption_key,
                                        int width, bool hidden) {
    base::string_t caption_text = ui::translate(app_, caption_key);
    GtkWidget* caption = gtk_label_new(caption_text.c_str());
    gtk_widget_set_size_request(caption, 90, -1);
    gtk_label_set_xalign(GTK_LABEL(caption), 1.0f);
    GtkWidget* entry = add(gtk_entry_new(), name);
    gtk_widget_set_size_request(entry, width - 90, 40);
    if (hidden)
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    GtkWidget* pair = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(pair), caption, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(pair), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), pair, FALSE, FALSE, 0);
    return entry;
}

void connection_page_t::build(ui::settings_page_holder_t& holder) {
    GtkWidget* parent = ui::widget_gtk(holder.inner());
    GtkWidget* root = add(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "connection_root");
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    if (read_only_ && host_) {
        GtkWidget* unlock = add(gtk_button_new(), "unlock_button");
        GtkWidget* label = gtk_label_new(nullptr);
        char* markup = g_markup_printf_escaped(
            "<b>%s</b>", ui::translate(app_, "qx.cfg.connection.unlock").c_str());
        gtk_label_set_markup(GTK_LABEL(label), markup);
        g_free(markup);
        gtk_container_add(GTK_CONTAINER(unlock), label);
        ui::apply_widget_css(unlock, "* { background: rgb(236,28,36); color: #ffffff; }");
        gtk_widget_set_size_request(unlock, 565, 50);
        gtk_widget_set_halign(unlock, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(root), unlock, FALSE, FALSE, 8);
        g_signal_connect(unlock, "clicked", G_CALLBACK(&connection_page_t::clicked_trampoline),
                         this);
    }
    GtkWidget* content = add(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), "connection_content");

    GtkWidget* general = section_card(content, ui::translate(app_, "qx.cfg.connection.general"));
    GtkWidget* direct = add(
        gtk_check_button_new_with_label(ui::translate(app_, "qx.cfg.connection.direct").c_str()),
        "direct");
    gtk_box_pack_start(GTK_BOX(general), direct, FALSE, FALSE, 0);
    GtkWidget* port_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(port_row), connection_gap(20, -1), FALSE, FALSE, 0);
    entry_row(port_row, "local_port", "qx.cfg.connection.general.local_port", 220, false);
    gtk_box_pack_start(GTK_BOX(general), port_row, FALSE, FALSE, 0);

    GtkWidget* proxy = section_card(content, ui::translate(app_, "qx.cfg.connection.proxy"));
    GtkWidget* none =
        add(gtk_radio_button_new_with_label(
                nullptr, ui::translate(app_, "qx.cfg.connection.proxy.never_use").c_str()),
            "proxy_none");
    GtkWidget* detect = add(gtk_radio_button_new_with_label_from_widget(
                                GTK_RADIO_BUTTON(none),
                                ui::translate(app_, "qx.cfg.connection.proxy.try_detect").c_str()),
                            "proxy_detect");
    GtkWidget* manual =
        add(gtk_radio_button_new_with_label_from_widget(
                GTK_RADIO_BUTTON(none),
                ui::translate(app_, "qx.cfg.connection.proxy.specific_server").c_str()),
            "proxy_manual");
    // Never shown: active while the stored mode is none of the three, so
    // that no visible row is selected.
    GtkWidget* unset = add(gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(none)), "proxy_unset");
    gtk_widget_set_no_show_all(unset, TRUE);
    for (GtkWidget* w : {none, detect, manual, unset})
        gtk_box_pack_start(GTK_BOX(proxy), w, FALSE, FALSE, 0);
    GtkWidget* addr_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(addr_row), connection_gap(20, -1), FALSE, FALSE, 0);
    entry_row(addr_row, "proxy_addr", "qx.cfg.connection.proxy.server", 300, false);
    gtk_box_pack_start(GTK_BOX(addr_row), connection_gap(20, -1), FALSE, FALSE, 0);
    GtkWidget* port = entry_row(addr_row, "proxy_port", "qx.cfg.connection.proxy.port", 175, false);
    gtk_widget_set_size_request(port, 85, 40);
    gtk_box_pack_start(GTK_BOX(proxy), addr_row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(proxy), connection_gap(-1, 5), FALSE, FALSE, 0);
    GtkWidget* auth = add(gtk_check_button_new_with_label(
                              ui::translate(app_, "qx.cfg.connection.proxy.auth.use").c_str()),
                          "proxy_auth");
    gtk_box_pack_start(GTK_BOX(proxy), auth, FALSE, FALSE, 0);
    GtkWidget* user_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(user_row), connection_gap(20, -1), FALSE, FALSE, 0);
    entry_row(user_row, "proxy_user", "qx.cfg.connection.proxy.auth.user", 300, false);
    gtk_box_pack_start(GTK_BOX(proxy), user_row, FALSE, FALSE, 0);
    GtkWidget* pass_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(pass_row), connection_gap(20, -1), FALSE, FALSE, 0);
    GtkWidget* pass =
        entry_row(pass_row, "proxy_pass", "qx.cfg.connection.proxy.auth.passwd", 300, true);
    gtk_box_pack_start(GTK_BOX(proxy), pass_row, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(content), connection_gap(-1, 8), FALSE, FALSE, 0);
    GtkWidget* apply_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(apply_row), 8);
    gtk_widget_set_size_request(apply_row, 565, 50);
    gtk_box_pack_start(GTK_BOX(apply_row), connection_gap(410, -1), FALSE, FALSE, 0);
    GtkWidget* apply = add(gtk_button_new(), "apply");
    GtkWidget* apply_label = gtk_label_new(nullptr);
    char* markup =
        g_markup_printf_escaped("<b>%s</b>", ui::translate(app_, "qx.dlg.apply").c_str());
    gtk_label_set_markup(GTK_LABEL(apply_label), markup);
    g_free(markup);
    gtk_container_add(GTK_CONTAINER(apply), apply_label);
    ui::apply_widget_css(apply, "* { background: rgb(46,151,62); color: #ffffff; }");
    gtk_widget_set_size_request(apply, 140, -1);
    gtk_box_pack_start(GTK_BOX(apply_row), apply, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), apply_row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(root), content, TRUE, TRUE, 0);

    for (GtkWidget* w : {none, detect, manual, auth})
        g_signal_connect(w, "toggled", G_CALLBACK(&connection_page_t::toggled_trampoline), this);
    g_signal_connect(apply, "clicked", G_CALLBACK(&connection_page_t::clicked_trampoline), this);
    g_signal_connect(pass, "changed", G_CALLBACK(&connection_page_t::password_changed_trampoline),
                     this);

    if (read_only_ || locked(mode_key))
        gtk_widget_set_sensitive(content, FALSE);
    gtk_box_pack_start(GTK_BOX(parent), root, TRUE, TRUE, 0);
    gtk_widget_show_all(root);
    ui::ui_dispatcher_attach(dispatcher_);
    built_ = true;
    reload();
}

// --- Widget state.

void connection_page_t::select_row(mode_row_t row) {
    const char* name = row == mode_row_t::none     ? "proxy_none"
                       : row == mode_row_t::detect ? "proxy_detect"
                       : row == mode_row_t::manual ? "proxy_manual"
                                                   : "proxy_unset";
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget(name)), TRUE);
    --filling_;
}

connection_page_t::mode_row_t connection_page_t::selected_row() const {
    auto on = [this](const char* name) {
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget(name))) != FALSE;
    };
    if (on("proxy_none"))
        return mode_row_t::none;
    if (on("proxy_detect"))
        return mode_row_t::detect;
    if (on("proxy_manual"))
        return mode_row_t::manual;
    return mode_row_t::unset;
}

void connection_page_t::set_manual_entries(bool on, bool fill) {
    gtk_widget_set_sensitive(widget("proxy_addr"), on && !locked(addr_key));
    gtk_widget_set_sensitive(widget("proxy_port"), on && !locked(proxy_port_key));
    if (!fill)
        return;
    ++filling_;
    gtk_entry_set_text(GTK_ENTRY(widget("proxy_addr")), text(addr_key).c_str());
    gtk_entry_set_text(GTK_ENTRY(widget("proxy_port")),
                       connection_decimal(number(proxy_port_key, 0, 0xffff)).c_str());
    --filling_;
}

void connection_page_t::set_auth_check(bool sensitive, bool checked) {
    GtkWidget* check = widget("proxy_auth");
    gtk_widget_set_sensitive(check, sensitive && !locked(auth_key));
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), checked);
    --filling_;
}

void connection_page_t::set_credentials(bool on, bool fill) {
    gtk_widget_set_sensitive(widget("proxy_user"), on && !locked(user_key));
    gtk_widget_set_sensitive(widget("proxy_pass"), on && !locked(auth_key));
    if (!fill)
        return;
    ++filling_;
    gtk_entry_set_text(GTK_ENTRY(widget("proxy_user")), text(user_key).c_str());
    // The stored password is never shown.
    gtk_entry_set_text(GTK_ENTRY(widget("proxy_pass")), "");
    password_edited_ = false;
    --filling_;
}

void connection_page_t::load() {
    if (!built_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { load(); }, this);
        return;
    }
    reload();
}

void connection_page_t::reload() {
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget("direct")), flag(direct_key, true));
    --filling_;
    gtk_widget_set_sensitive(widget("direct"), !locked(direct_key));
    bool port_locked = false;
    const uint32_t listen = number(listen_port_key, 0, 0xffff, &port_locked);
    ++filling_;
    gtk_entry_set_text(GTK_ENTRY(widget("local_port")),
                       connection_decimal(listen == 0 ? default_listen_port : listen).c_str());
    --filling_;
    gtk_widget_set_sensitive(widget("local_port"), !port_locked);

    GtkWidget* auth = widget("proxy_auth");
    const bool auth_checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(auth)) != FALSE;
    switch (number(mode_key, 1, UINT32_MAX)) {
    case 0:
        select_row(mode_row_t::none);
        set_manual_entries(false, false);
        gtk_widget_set_sensitive(auth, FALSE);
        break;
    case 1:
        select_row(mode_row_t::detect);
        set_manual_entries(false, false);
        set_auth_check(true, auth_checked);
        break;
    case 2:
        select_row(mode_row_t::manual);
        set_manual_entries(true, true);
        set_auth_check(true, auth_checked);
        break;
    default: select_row(mode_row_t::unset); break;
    }
    if (flag(auth_key, false)) {
        ++filling_;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(auth), TRUE);
        --filling_;
        set_credentials(true, true);
    } else {
        ++filling_;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(auth), FALSE);
        --filling_;
        set_credentials(false, false);
    }
}

// --- Handlers.

void connection_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<connection_page_t*>(self);
    if (page->filling_)
        return;
    const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) != FALSE;
    if (w == page->widget("proxy_auth"))
        page->on_proxy_auth_toggled();
    else if (!on)
        return;  // the row that lost the selection
    else if (w == page->widget("proxy_none"))
        page->on_no_proxy_selected();
    else if (w == page->widget("proxy_detect"))
        page->on_detect_proxy_selected();
    else if (w == page->widget("proxy_manual"))
        page->on_manual_proxy_selected();
}

void connection_page_t::clicked_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<connection_page_t*>(self);
    if (w == page->widget("apply"))
        page->apply();
    else
        page->on_unlock_clicked();
}

void connection_page_t::password_changed_trampoline(GtkEditable*, gpointer self) {
    auto* page = static_cast<connection_page_t*>(self);
    if (!page->filling_)
        page->password_edited_ = true;
}

void connection_page_t::on_unlock_clicked() {
    if (host_)
        host_->unlock(page_id());
}

void connection_page_t::on_no_proxy_selected() {
    set_manual_entries(false, false);
    set_auth_check(false, false);
    set_credentials(false, false);
}

void connection_page_t::on_detect_proxy_selected() {
    set_manual_entries(false, false);
    set_auth_check(true, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget("proxy_auth"))));
}

void connection_page_t::on_manual_proxy_selected() {
    set_manual_entries(true, true);
    set_auth_check(true, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget("proxy_auth"))));
}

void connection_page_t::on_proxy_auth_toggled() {
    const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget("proxy_auth")));
    set_credentials(on, on);
}

void connection_page_t::apply() {
    if (!built_ || read_only_)
        return;
    auto checked = [this](const char* name) {
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget(name))) != FALSE;
    };
    auto entry = [this](const char* name) {
        return std::string(gtk_entry_get_text(GTK_ENTRY(widget(name))));
    };
    // Every widget is read first: each write below reloads the page.
    const bool direct = checked("direct");
    const mode_row_t row = selected_row();
    const bool auth = checked("proxy_auth");
    const std::string addr = entry("proxy_addr");
    const std::string port_text = entry("proxy_port");
    const std::string user = entry("proxy_user");
    std::string password = entry("proxy_pass");
    const bool password_edited = password_edited_;
    const std::string local = entry("local_port");

    if (direct != flag(direct_key, true))
        direct_.set_bool(direct);

    uint16_t listen = 0;
    if (local.empty() || parse_port_text(local.c_str(), listen))
        set_if_changed(listen_port_, listen == default_listen_port ? 0 : listen, true);

    bool proxy_written = false;
    if (row == mode_row_t::manual) {
        uint16_t port = 0;
        if (!addr.empty() && parse_port_text(port_text.c_str(), port)) {
            if (base::string_t(addr.c_str()) != text(addr_key)) {
                addr_.set(base::string_t(addr.c_str()));
                proxy_written = true;
            }
            proxy_written |= set_if_changed(proxy_port_, port, true);
            proxy_written |= set_if_changed(mode_, 2, false);
        } else {
            // The stored address and port stay; the mode written below
            // still records the user's choice.
            proxy_written |= set_if_changed(mode_, 1, false);
        }
    } else if (row != mode_row_t::unset) {
        // No row (a stored mode this page does not know) leaves it alone.
        proxy_written |= set_if_changed(mode_, row == mode_row_t::detect ? 1 : 0, false);
    }

    base::config_scope_t secrets;
    secrets.set_store(&app_.config());
    secrets.set_layer(secret_layer);
    bool notify = proxy_written;
    if (!user.empty() && auth) {
        write_if_differs(auth_, auth_key, "true");
        write_if_differs(user_, user_key, user.c_str());
        if (password_edited) {
            // UTF-8 bytes and the closing zero byte.
            base::shared_buffer_t bytes =
                base::shared_buffer_t::from_bytes(password.c_str(), uint32_t(password.size() + 1));
            if (!secrets.set_bytes(base::string_t(pass_key), bytes))
                log_.error("the proxy password could not be stored");
        }
        notify = true;
    } else {
        write_if_differs(user_, user_key, "");
        if (!text(pass_key).empty() &&
            !secrets.set_bytes(base::string_t(pass_key), base::shared_buffer_t()))
            log_.error("the proxy password could not be cleared");
        if (flag(auth_key, false)) {
            auth_.set_bool(false);
            notify = true;
        }
    }
    std::fill(password.begin(), password.end(), '\0');

    // The chosen row and the check stand over what the steps above wrote;
    // equal values are not rewritten, so the file keeps its bytes.
    if (row != mode_row_t::unset)
        write_if_differs(mode_, mode_key,
                         row == mode_row_t::none     ? "0"
                         : row == mode_row_t::detect ? "1"
                                                     : "2");
    write_if_differs(auth_, auth_key, auth ? "true" : "false");
    // Last, so the service reloads every write above before it reconnects.
    if (notify)
        app_.notify_proxy_changed();
    reload();
}

}  // namespace settings
