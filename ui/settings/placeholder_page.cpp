#include "ui/settings/placeholder_page.h"

#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/settings_frame.h"

namespace settings {
GtkWidget* centred_card(GtkWidget* root, const char* css, int width, int height) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(root), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(root), row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    GtkWidget* card = gtk_event_box_new();
    ui::apply_widget_css(card, css);
    gtk_widget_set_size_request(card, width, height);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), card, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    return card;
}

GtkWidget* section_card(GtkWidget* parent, const base::string_t& heading) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* frame = gtk_event_box_new();
    ui::apply_widget_css(frame,
                         "* { background-color: #ffffff; border: 1px solid rgb(203,204,201); }");
    gtk_container_set_border_width(GTK_CONTAINER(frame), 8);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(column), 15);
    gtk_widget_set_size_request(column, 550, -1);
    gtk_container_add(GTK_CONTAINER(frame), column);
    gtk_box_pack_start(GTK_BOX(row), frame, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(parent), row, FALSE, FALSE, 0);
    GtkWidget* title = gtk_label_new(heading.c_str());
    ui::apply_widget_css(title, "* { font: 14px \"DejaVu Sans\"; font-size: 14pt; }");
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
    return column;
}

placeholder_page_t::placeholder_page_t(uint32_t id, const base::string_t& title)
    : id_(id), title_(title) {}

placeholder_page_t::~placeholder_page_t() = default;

void placeholder_page_t::build(ui::settings_page_holder_t& holder) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    section_card(root, title_);
    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root, TRUE, TRUE, 0);
    gtk_widget_show_all(root);
}

}  // namespace settings
