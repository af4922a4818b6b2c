#include "ui/popup_menu.h"

#include <gtk/gtk.h>

namespace ui {

popup_menu_t::popup_menu_t(const choice_handler_t& on_choice)
    : on_choice_(on_choice), menu_(gtk_menu_new()) {
    g_object_ref_sink(menu_);
}

popup_menu_t::~popup_menu_t() {
    clear();
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void popup_menu_t::clear() {
    for (GtkWidget* item : items_)
        g_signal_handlers_disconnect_by_data(item, this);
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* l = children; l; l = l->next)
        gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
    items_.clear();
    texts_.clear();
}

void popup_menu_t::add_entry(const base::string_t& text) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_object_set_data(G_OBJECT(item), "qx-index", GUINT_TO_POINTER(texts_.size()));
    g_signal_connect(item, "activate", G_CALLBACK(&popup_menu_t::on_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    gtk_widget_show(item);
    items_.push_back(item);
    texts_.push_back(text);
}

void popup_menu_t::add_separator() {
    GtkWidget* item = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    gtk_widget_show(item);
}

void popup_menu_t::popup_at(GtkWidget* anchor) {
    if (texts_.empty() || !anchor)
        return;
    gtk_menu_popup_at_widget(GTK_MENU(menu_), anchor, GDK_GRAVITY_SOUTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
}

void popup_menu_t::activate(uint32_t index) {
    if (index < texts_.size() && on_choice_) {
        // A copy: the handler may rebuild the menu.
        const base::string_t text = texts_[index];
        on_choice_(text);
    }
}

void popup_menu_t::on_activate(GtkMenuItem* item, gpointer self) {
    auto* menu = static_cast<popup_menu_t*>(self);
    menu->activate(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "qx-index")));
}

}  // namespace ui
