#include "ui/settings/vpn_page.h"

#include <gtk/gtk.h>

#include "base/errors/exception.h"
#include "ui/gui_app.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/placeholder_page.h"

namespace settings {
namespace {

const char* const vpn_default_start = "172.18.0.0";
const char* const vpn_default_netmask = "255.255.255.252";

}  // namespace

vpn_page_t::vpn_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      auto_config_(app_.config(), 7, base::string_t("qx.vpn.auto_config"), [this] { refresh(); }),
      start_ip_(app_.config(), 7, base::string_t("qx.vpn.start_ip"), [this] { refresh(); }),
      netmask_(app_.config(), 7, base::string_t("qx.vpn.default_netmask"), [this] { refresh(); }) {
    ui::ui_dispatcher_detach(dispatcher_);
}

vpn_page_t::~vpn_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    for (GtkWidget* w : {section_, auto_check_, start_entry_, netmask_entry_})
        if (w) {
            g_signal_handlers_disconnect_by_data(w, this);
            g_object_unref(w);
        }
}

GtkWidget* vpn_page_t::address_row(GtkWidget* column, const char* name, const char* caption_key) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* indent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(indent, 20, -1);
    gtk_box_pack_start(GTK_BOX(row), indent, FALSE, FALSE, 0);
    GtkWidget* caption = gtk_label_new(ui::translate(app_, caption_key).c_str());
    gtk_widget_set_size_request(caption, 110, -1);
    gtk_label_set_xalign(GTK_LABEL(caption), 1.0f);
    gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 5);
    GtkWidget* entry = GTK_WIDGET(g_object_ref(gtk_entry_new()));
    gtk_widget_set_name(entry, name);
    gtk_widget_set_size_request(entry, 190, 40);
    gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    return entry;
}

void vpn_page_t::build(ui::settings_page_holder_t& holder) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    GtkWidget* column = section_card(root, ui::translate(app_, "qx.cfg.vpn.default"));
    section_ = GTK_WIDGET(g_object_ref(gtk_widget_get_parent(gtk_widget_get_parent(column))));
    auto_check_ = GTK_WIDGET(g_object_ref(
        gtk_check_button_new_with_label(ui::translate(app_, "qx.cfg.vpn.auto_start").c_str())));
    gtk_widget_set_name(auto_check_, "vpn_auto_config");
    gtk_box_pack_start(GTK_BOX(column), auto_check_, FALSE, FALSE, 0);
    start_entry_ = address_row(column, "vpn_start_ip", "qx.cfg.vpn.start_ip");
    netmask_entry_ = address_row(column, "vpn_netmask", "qx.cfg.vpn.default_subnet");
    bool locked = false;
    (void)settings_flag(app_.config(), log_, "qx.vpn.auto_config", true, &locked);
    gtk_widget_set_sensitive(section_, !locked);
    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root, TRUE, TRUE, 0);
    ui::ui_dispatcher_attach(dispatcher_);
    refresh();
    gtk_widget_show_all(root);
    g_signal_connect(auto_check_, "toggled", G_CALLBACK(&vpn_page_t::toggled_trampoline), this);
    for (GtkWidget* e : {start_entry_, netmask_entry_}) {
        g_signal_connect(e, "activate", G_CALLBACK(&vpn_page_t::activate_trampoline), this);
        g_signal_connect(e, "focus-out-event", G_CALLBACK(&vpn_page_t::focus_out_trampoline), this);
    }
}

base::string_t vpn_page_t::shown(config_ip_value_t& binding, const char* fallback) {
    try {
        return binding.get().to_string();
    } catch (const base::strconv_exception_t&) {
        return base::string_t(fallback);
    }
}

void vpn_page_t::refresh() {
    if (!auto_check_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { refresh(); }, this);
        return;
    }
    const bool on = settings_flag(app_.config(), log_, "qx.vpn.auto_config", true);
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(auto_check_), on);
    gtk_entry_set_text(GTK_ENTRY(start_entry_), shown(start_ip_, vpn_default_start).c_str());
    gtk_entry_set_text(GTK_ENTRY(netmask_entry_), shown(netmask_, vpn_default_netmask).c_str());
    --filling_;
    gtk_widget_set_sensitive(start_entry_, on);
    gtk_widget_set_sensitive(netmask_entry_, on);
}

void vpn_page_t::commit(config_ip_value_t& binding, GtkWidget* entry, const char* fallback) {
    vexnet::ip_address_t address;
    if (vexnet::ip_address_t::try_parse(base::string_t(gtk_entry_get_text(GTK_ENTRY(entry))),
                                        address)) {
        if (address.to_config_text() != binding.load_string())
            binding.set_address(address);
        else
            refresh();  // the canonical form of an equal address
        return;
    }
    ++filling_;
    gtk_entry_set_text(GTK_ENTRY(entry), shown(binding, fallback).c_str());
    --filling_;
}

void vpn_page_t::commit_start_ip() { commit(start_ip_, start_entry_, vpn_default_start); }

void vpn_page_t::commit_netmask() { commit(netmask_, netmask_entry_, vpn_default_netmask); }

void vpn_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<vpn_page_t*>(self);
    if (page->filling_)
        return;
    page->auto_config_.set_bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)));
}

void vpn_page_t::activate_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<vpn_page_t*>(self);
    if (w == page->start_entry_)
        page->commit_start_ip();
    else
        page->commit_netmask();
}

gboolean vpn_page_t::focus_out_trampoline(GtkWidget* w, GdkEvent*, gpointer self) {
    activate_trampoline(w, self);
    return FALSE;
}

}  // namespace settings
