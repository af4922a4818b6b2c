// ui/file_manager/dialog_frame.cpp
#include "ui/file_manager/dialog_frame.h"

#include <gtk/gtk.h>

namespace file_manager {

dialog_frame_t::dialog_frame_t() = default;
dialog_frame_t::~dialog_frame_t() = default;

void dialog_frame_t::layout(ui::widget_t& content) {
    attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    top_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    bottom_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    centre_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    middle_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    right_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    left_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    GtkBox* self = GTK_BOX(ui::widget_gtk(*this));
    gtk_box_pack_start(self, ui::widget_gtk(top_), TRUE, TRUE, 0);
    gtk_box_pack_start(self, ui::widget_gtk(middle_), FALSE, FALSE, 0);
    gtk_box_pack_start(self, ui::widget_gtk(bottom_), TRUE, TRUE, 0);
    ui::box_pack_start(middle_, left_, true, true, 0);
    ui::box_pack_start(middle_, centre_, false, false, 0);
    ui::box_pack_start(middle_, right_, true, true, 0);
    ui::box_pack_start(centre_, content, true, true, 0);
}

dialog_slot_t::dialog_slot_t(GtkWidget* box, GtkWidget* content) : box_(box), content_(content) {}

dialog_slot_t::~dialog_slot_t() {
    if (current_ && ui::widget_gtk(*current_) &&
        gtk_widget_get_parent(ui::widget_gtk(*current_)) == box_)
        gtk_container_remove(GTK_CONTAINER(box_), ui::widget_gtk(*current_));
}

void dialog_slot_t::show(std::unique_ptr<dialog_frame_t> dialog) {
    close();
    current_ = std::move(dialog);
    gtk_box_pack_start(GTK_BOX(box_), ui::widget_gtk(*current_), TRUE, TRUE, 0);
    gtk_widget_hide(content_);
    current_->show();
}

void dialog_slot_t::close() {
    if (!current_)
        return;
    GtkWidget* w = ui::widget_gtk(*current_);
    if (w && gtk_widget_get_parent(w) == box_)
        gtk_container_remove(GTK_CONTAINER(box_), w);
    // A button's handler may be running inside this dialog: let GTK finish
    // with it before it goes.
    dialog_frame_t* old = current_.release();
    g_idle_add(
        [](gpointer p) -> gboolean {
            delete static_cast<dialog_frame_t*>(p);
            return G_SOURCE_REMOVE;
        },
        old);
    gtk_widget_show(content_);
}

}  // namespace file_manager
