#include "ui/settings/stored_logins.h"

#include <gtk/gtk.h>

#include "base/config/config_binding.h"
#include "base/text/string.h"
#include "ui/gui_app.h"

namespace settings {

namespace {

// Each forget button names its row.
constexpr const char* stored_login_row_data = "qx-stored-login-row";

}  // namespace

stored_logins_t::stored_logins_t(ui::gui_app_t& app, base::config_store_t& store)
    : app_(app), store_(store) {
    box_ = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 4)));
    gtk_widget_set_name(box_, "stored_logins");
    heading_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(heading_), 0);
    gtk_label_set_line_wrap(GTK_LABEL(heading_), TRUE);
    gtk_box_pack_start(GTK_BOX(box_), heading_, FALSE, FALSE, 0);
    rows_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(box_), rows_, FALSE, FALSE, 0);
    // Each kept button holds a reference: the window may destroy its
    // widgets before the view goes.
    forget_all_ = GTK_WIDGET(g_object_ref(gtk_button_new_with_label(
        ui::translate(app_, "qx.cfg.sec.auto_logon.forget_all").c_str())));
    gtk_widget_set_name(forget_all_, "forget_all_logins");
    gtk_widget_set_halign(forget_all_, GTK_ALIGN_START);
    g_signal_connect(forget_all_, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<stored_logins_t*>(self)->forget_all();
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(box_), forget_all_, FALSE, FALSE, 0);
    refresh();
}

stored_logins_t::~stored_logins_t() {
    // The buttons may outlive the view inside a window still on screen.
    release_buttons();
    g_signal_handlers_disconnect_by_data(forget_all_, this);
    g_object_unref(forget_all_);
    g_object_unref(box_);
}

void stored_logins_t::release_buttons() {
    for (GtkWidget* b : buttons_) {
        g_signal_handlers_disconnect_by_data(b, this);
        g_object_unref(b);
    }
    buttons_.clear();
}

std::string stored_logins_t::short_key(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size() && i < shown_key_digits; ++i) {
        if (i != 0 && i % 4 == 0)
            out += ' ';
        out += hex[i];
    }
    return out;
}

void stored_logins_t::refresh() {
    release_buttons();
    GList* children = gtk_container_get_children(GTK_CONTAINER(rows_));
    for (GList* c = children; c; c = c->next)
        gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    keys_.clear();
    devices_.clear();

    base::config_list_t logins(store_, logins_layer, logins_key);
    for (const auto& entry : logins.entries()) {
        const std::string key = entry.name.c_str();
        if (key.empty())
            continue;
        keys_.push_back(key);
        devices_.push_back(short_key(key));
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        const base::string_t text = base::string_t::format(
            ui::translate(app_, "qx.cfg.sec.auto_logon.stored_device").c_str(),
            devices_.back().c_str());
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
        GtkWidget* forget =
            gtk_button_new_with_label(ui::translate(app_, "qx.cfg.sec.auto_logon.forget").c_str());
        g_object_set_data(G_OBJECT(forget), stored_login_row_data,
                          GSIZE_TO_POINTER(buttons_.size()));
        g_signal_connect(forget, "clicked", G_CALLBACK(&stored_logins_t::forget_clicked), this);
        gtk_box_pack_end(GTK_BOX(row), forget, FALSE, FALSE, 0);
        buttons_.push_back(GTK_WIDGET(g_object_ref(forget)));
        gtk_box_pack_start(GTK_BOX(rows_), row, FALSE, FALSE, 0);
    }
    gtk_label_set_text(GTK_LABEL(heading_),
                       ui::translate(app_, keys_.empty() ? "qx.cfg.sec.auto_logon.stored_none"
                                                         : "qx.cfg.sec.auto_logon.stored")
                           .c_str());
    gtk_widget_set_sensitive(forget_all_, !keys_.empty());
    gtk_widget_show_all(rows_);
}

GtkWidget* stored_logins_t::forget_button(size_t index) const {
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

void stored_logins_t::forget_clicked(GtkWidget* button, void* self) {
    auto* view = static_cast<stored_logins_t*>(self);
    view->forget(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), stored_login_row_data)));
}

void stored_logins_t::forget(size_t index) {
    if (index >= keys_.size())
        return;
    base::config_list_t logins(store_, logins_layer, logins_key);
    logins.remove(base::string_t(keys_[index].c_str()));
    // Destroys the clicked button: the click handler has run by then.
    refresh();
}

void stored_logins_t::forget_all() {
    base::config_list_t logins(store_, logins_layer, logins_key);
    logins.clear();
    refresh();
}

}  // namespace settings
