#include "ui/settings/file_transfer_page.h"

#include <gtk/gtk.h>

#include "ui/gui_app.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/placeholder_page.h"

namespace settings {

file_transfer_page_t::file_transfer_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      parent_folder_(app_.config(), 7, base::string_t("qx.files.enable_parent_folder"),
                     [this] { show_values(); }) {
    ui::ui_dispatcher_detach(dispatcher_);
}

file_transfer_page_t::~file_transfer_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    if (check_) {
        g_signal_handlers_disconnect_by_data(check_, this);
        g_object_unref(check_);
    }
}

void file_transfer_page_t::build(ui::settings_page_holder_t& holder) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    GtkWidget* column = section_card(root, ui::translate(app_, "qx.cfg.ft.title"));
    check_ = GTK_WIDGET(g_object_ref(
        gtk_check_button_new_with_label(ui::translate(app_, "qx.cfg.ft.show").c_str())));
    gtk_widget_set_name(check_, "parent_folder");
    gtk_box_pack_start(GTK_BOX(column), check_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root, TRUE, TRUE, 0);
    g_signal_connect(check_, "toggled", G_CALLBACK(&file_transfer_page_t::toggled_trampoline),
                     this);
    ui::ui_dispatcher_attach(dispatcher_);
    gtk_widget_show_all(root);
    show_values();
}

void file_transfer_page_t::show_values() {
    if (!check_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { show_values(); }, this);
        return;
    }
    // A locked value is shown; the check stays usable.
    const bool on = settings_flag(app_.config(), log_, "qx.files.enable_parent_folder", true);
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check_), on);
    --filling_;
}

void file_transfer_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<file_transfer_page_t*>(self);
    if (page->filling_)
        return;
    page->parent_folder_.set_bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)));
}

}  // namespace settings
