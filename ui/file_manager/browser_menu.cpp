// ui/file_manager/browser_menu.cpp
#include "ui/file_manager/browser_menu.h"

#include <gtk/gtk.h>

#include "ui/gui_app.h"

namespace file_manager {

file_browser_menu_t::file_browser_menu_t(ui::gui_app_t& app, i_file_browser_menu_target_t& target,
                                         bool local, bool transfer_entries)
    : app_(app), target_(target), local_(local), transfer_entries_(transfer_entries) {}

file_browser_menu_t::~file_browser_menu_t() {
    if (GtkWidget* menu = ui::widget_gtk(*this)) {
        gtk_menu_popdown(GTK_MENU(menu));
        gtk_widget_destroy(menu);
    }
}

void file_browser_menu_t::build() {
    attach(gtk_menu_new(), base::string_t("file_browser_menu"));
    GtkWidget* menu = ui::widget_gtk(*this);
    struct entry_t {
        item_t which;
        const char* key;
        const char* icon;
        void (i_file_browser_menu_target_t::*action)();
    };
    const entry_t entries[] = {
        {rename_item, "qx.file_browser.menu.rename", "insert-text",
         &i_file_browser_menu_target_t::begin_rename},
        {transfer_item, local_ ? "qx.file_browser.menu.upload" : "qx.file_browser.menu.download",
         local_ ? "go-up" : "go-down", &i_file_browser_menu_target_t::request_transfer},
        {delete_item, "qx.file_browser.menu.delete", "edit-delete",
         &i_file_browser_menu_target_t::request_delete},
        {properties_item, "qx.file_browser.menu.properties", "document-properties",
         &i_file_browser_menu_target_t::show_properties},
        {new_folder_item, "qx.file_browser.menu.new_folder", "folder-new",
         &i_file_browser_menu_target_t::begin_new_folder},
    };
    for (const entry_t& e : entries) {
        const bool transfer = e.which == transfer_item || e.which == delete_item;
        if (transfer && !transfer_entries_)
            continue;  // stays an empty wrapper
        ui::image_menu_item_t& item = items_[e.which];
        item.attach_item(gtk_menu_item_new(), &app_, 0);
        item.set_label(ui::translate(app_, e.key));
        if (GdkPixbuf* picture = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), e.icon, 32,
                                                          GTK_ICON_LOOKUP_FORCE_SIZE, nullptr)) {
            gtk_image_set_from_pixbuf(GTK_IMAGE(ui::widget_gtk(item.image())), picture);
            g_object_unref(picture);
        }
        auto action = e.action;
        item.on_activate(ui::plain_handler_t([this, action](GObject*) { (target_.*action)(); }));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), ui::widget_gtk(item));
    }
    gtk_widget_show_all(menu);
}

void file_browser_menu_t::fit_selection() {
    const size_t n = target_.selected_count();
    auto show = [](ui::image_menu_item_t& item, bool shown) {
        if (GtkWidget* w = ui::widget_gtk(item))
            gtk_widget_set_visible(w, shown);
    };
    show(items_[rename_item], n == 1);
    show(items_[transfer_item], n >= 1);
    show(items_[delete_item], n >= 1);
    show(items_[properties_item], n >= 1);
    show(items_[new_folder_item], n == 0);
}

void file_browser_menu_t::popup(const GdkEvent* event) {
    fit_selection();
    gtk_menu_popup_at_pointer(GTK_MENU(ui::widget_gtk(*this)), event);
}

void file_browser_menu_t::set_transfer_sensitive(bool sensitive) {
    if (GtkWidget* w = ui::widget_gtk(items_[transfer_item]))
        gtk_widget_set_sensitive(w, sensitive);
}

}  // namespace file_manager
