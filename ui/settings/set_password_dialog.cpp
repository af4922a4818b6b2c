#include "ui/settings/set_password_dialog.h"

#include <gtk/gtk.h>

#include <string>

#include "service/admission/profile_store.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/settings/placeholder_page.h"

namespace settings {
namespace {

GtkWidget* left_label(const base::string_t& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    return label;
}

// Overwrites the typed bytes in place with filler of the same length (the
// buffer keeps its block when the new text fits), then empties it; the
// buffer clears what it deletes, but not always its last byte.
void wipe_entry(GtkWidget* entry) {
    if (!entry)
        return;
    GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry));
    const gsize bytes = gtk_entry_buffer_get_bytes(buffer);
    std::string filler(bytes, '*');
    gtk_entry_buffer_delete_text(buffer, 0, -1);
    gtk_entry_buffer_insert_text(buffer, 0, filler.c_str(), gint(bytes));
    gtk_entry_buffer_delete_text(buffer, 0, -1);
}

}  // namespace

password_dialog_owner_t::~password_dialog_owner_t() = default;

set_password_dialog_t::set_password_dialog_t(ui::gui_app_t& app, password_dialog_owner_t* owner)
    : ui::box_t(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      app_(app),
      owner_(owner),
      in_use_(app.config()) {
    GtkWidget* root = ui::widget_gtk(*this);
    gtk_widget_set_name(root, "password_dialog");
    GtkWidget* panel = centred_card(
        root, "* { background-color: #ffffff; border: 2px solid rgb(233,164,25); }", 550, 320);
    gtk_container_set_border_width(GTK_CONTAINER(panel), 8);
    GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(form), 15);
    gtk_container_add(GTK_CONTAINER(panel), form);

    GtkWidget* title = left_label(ui::translate(app_, "qx.connect.share.set_passwd"));
    ui::apply_widget_css(title, "* { font-family: \"DejaVu Sans\"; font-size: 20pt; }");
    gtk_box_pack_start(GTK_BOX(form), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(form), left_label(ui::translate(app_, "qx.cfg.sec.access.passwd")),
                       FALSE, FALSE, 0);
    password_ = gtk_entry_new();
    gtk_widget_set_name(password_, "password_entry");
    gtk_entry_set_visibility(GTK_ENTRY(password_), FALSE);
    gtk_box_pack_start(GTK_BOX(form), password_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(form),
                       left_label(ui::translate(app_, "qx.cfg.sec.access.conf_passwd")), FALSE,
                       FALSE, 0);
    confirm_ = gtk_entry_new();
    gtk_widget_set_name(confirm_, "confirm_entry");
    gtk_entry_set_visibility(GTK_ENTRY(confirm_), FALSE);
    gtk_box_pack_start(GTK_BOX(form), confirm_, FALSE, FALSE, 0);
    base::string_t profile_text = ui::translate(app_, "qx.cfg.sec.perm.permission_profile");
    profile_text.append(base::string_t(":"));
    gtk_box_pack_start(GTK_BOX(form), left_label(profile_text), FALSE, FALSE, 0);
    profiles_ = gtk_combo_box_text_new();
    gtk_widget_set_name(profiles_, "profile_choice");
    gtk_box_pack_start(GTK_BOX(form), profiles_, FALSE, FALSE, 0);
    strength_ = left_label(base::string_t());
    gtk_widget_set_name(strength_, "strength_label");
    gtk_box_pack_start(GTK_BOX(form), strength_, FALSE, FALSE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_pack_start(GTK_BOX(buttons), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    ok_ = gtk_button_new_with_label(ui::translate(app_, "qx.dlg.ok").c_str());
    gtk_widget_set_name(ok_, "password_ok");
    ui::apply_widget_css(ok_, "* { background: rgb(46,151,62); color: #ffffff; }");
    gtk_widget_set_size_request(ok_, 100, 30);
    gtk_widget_set_sensitive(ok_, FALSE);
    cancel_ =
        gtk_button_new_with_label(ui::translate(app_, "qx.cfg.sec.password_cancel_btn").c_str());
    gtk_widget_set_name(cancel_, "password_cancel");
    gtk_widget_set_size_request(cancel_, 100, 30);
    gtk_box_pack_start(GTK_BOX(buttons), ok_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), cancel_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(form), buttons, FALSE, FALSE, 0);

    if (owner_) {
        filling_ = true;
        for (const base::string_t& name : owner_->profile_names())
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(profiles_), name.c_str());
        gtk_combo_box_set_active(GTK_COMBO_BOX(profiles_), int(owner_->current_profile_index()));
        filling_ = false;
    }
    for (GtkWidget* w : {password_, confirm_, ok_, cancel_, profiles_})
        g_object_ref(w);
    g_signal_connect(ok_, "clicked", G_CALLBACK(&set_password_dialog_t::on_click), this);
    g_signal_connect(cancel_, "clicked", G_CALLBACK(&set_password_dialog_t::on_click), this);
    g_signal_connect(password_, "changed", G_CALLBACK(&set_password_dialog_t::on_changed), this);
    g_signal_connect(confirm_, "changed", G_CALLBACK(&set_password_dialog_t::on_changed), this);
    g_signal_connect(password_, "activate", G_CALLBACK(&set_password_dialog_t::on_activate), this);
    g_signal_connect(confirm_, "activate", G_CALLBACK(&set_password_dialog_t::on_activate), this);
    g_signal_connect(profiles_, "changed", G_CALLBACK(&set_password_dialog_t::on_profile_changed),
                     this);
    gtk_widget_show_all(root);
}

set_password_dialog_t::~set_password_dialog_t() {
    for (GtkWidget* w : {password_, confirm_})
        g_signal_handlers_disconnect_by_data(w, this);
    wipe_entry(password_);
    wipe_entry(confirm_);
    for (GtkWidget* w : {password_, confirm_, ok_, cancel_, profiles_}) {
        g_signal_handlers_disconnect_by_data(w, this);
        g_object_unref(w);
    }
}

void set_password_dialog_t::on_ok() {
    if (!owner_)
        return;
    base::string_t password(gtk_entry_get_text(GTK_ENTRY(password_)));
    owner_->on_password_set(password, true);
    password.wipe();
}

void set_password_dialog_t::on_cancel() {
    if (owner_)
        owner_->on_password_set(base::string_t(), false);
}

void set_password_dialog_t::on_enter() {
    if (gtk_widget_get_sensitive(ok_))
        on_ok();
}

void set_password_dialog_t::update_strength() {
    base::string_t first(gtk_entry_get_text(GTK_ENTRY(password_)));
    base::string_t second(gtk_entry_get_text(GTK_ENTRY(confirm_)));
    profile_password_index_t& index = in_use_;
    const password_verdict_t verdict = rate_passwords(
        first, second, [&index](const base::string_t& p) { return index.in_use(p); });
    first.wipe();
    second.wipe();
    rating_ = verdict.rating;
    const base::string_t text = ui::translate(app_, password_rating_key(verdict.rating));
    char* markup = g_markup_printf_escaped("<span background=\"%s\">%s</span>",
                                           password_rating_colour(verdict.rating), text.c_str());
    gtk_label_set_markup(GTK_LABEL(strength_), markup);
    g_free(markup);
    gtk_widget_set_sensitive(ok_, verdict.ok_enabled);
}

void set_password_dialog_t::on_changed(GtkEditable*, gpointer self) {
    static_cast<set_password_dialog_t*>(self)->update_strength();
}

void set_password_dialog_t::on_activate(GtkEntry*, gpointer self) {
    static_cast<set_password_dialog_t*>(self)->on_enter();
}

void set_password_dialog_t::on_profile_changed(GtkComboBox* box, gpointer self) {
    auto* dialog = static_cast<set_password_dialog_t*>(self);
    if (dialog->filling_ || !dialog->owner_)
        return;
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(box));
    const base::string_t display(text ? text : "");
    g_free(text);
    dialog->owner_->on_profile_chosen(display);
}

void set_password_dialog_t::on_click(GtkButton* button, gpointer self) {
    auto* dialog = static_cast<set_password_dialog_t*>(self);
    if (GTK_WIDGET(button) == dialog->ok_)
        dialog->on_ok();
    else
        dialog->on_cancel();
}

}  // namespace settings
