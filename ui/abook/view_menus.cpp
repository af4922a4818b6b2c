#include "ui/abook/view_menus.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace ui {

i_abook_menu_listener_t::~i_abook_menu_listener_t() = default;

namespace {

using listener_call_t = void (i_abook_menu_listener_t::*)();

// An entry with its translated text and icon that calls `call` on the
// listener, when there is one.
base::ref_ptr_t<image_menu_item_t> listener_entry(gui_app_t& app, const char* key,
                                                  const embedded_image_t& icon,
                                                  i_abook_menu_listener_t* listener,
                                                  listener_call_t call) {
    base::ref_ptr_t<image_menu_item_t> item(new image_menu_item_t(nullptr));
    item->attach_item(gtk_menu_item_new_with_label(translate(app, key).c_str()), &app, 0);
    item->set_image(icon);
    item->on_activate(plain_handler_t([listener, call](GObject*) {
        if (listener != nullptr)
            (listener->*call)();
    }));
    return item;
}

void append(menu_t& menu, menu_item_t& item) {
    gtk_menu_shell_append(GTK_MENU_SHELL(widget_gtk(menu)), widget_gtk(item));
}

}  // namespace

// ---- abook_sort_menu_t ----

abook_sort_menu_t::abook_sort_menu_t(gui_app_t& app, i_abook_menu_listener_t* listener)
    : app_(app), listener_(listener) {}

abook_sort_menu_t::~abook_sort_menu_t() {
    descending_ = base::ref_ptr_t<image_menu_item_t>();
    ascending_ = base::ref_ptr_t<image_menu_item_t>();
}

void abook_sort_menu_t::build() {
    attach(gtk_menu_new(), base::string_t());
    ascending_ = listener_entry(app_, "qx.abook.sort.ascending", images::abook_sort_ascending,
                                listener_, &i_abook_menu_listener_t::sort_ascending);
    descending_ = listener_entry(app_, "qx.abook.sort.descending", images::abook_sort_descending,
                                 listener_, &i_abook_menu_listener_t::sort_descending);
    append(*this, *ascending_);
    append(*this, *descending_);
    gtk_widget_show_all(widget_gtk(*this));
}

// ---- abook_view_menu_t ----

abook_view_menu_t::abook_view_menu_t(gui_app_t& app, i_abook_menu_listener_t* listener)
    : app_(app), listener_(listener) {}

abook_view_menu_t::~abook_view_menu_t() {
    small_tiles_ = base::ref_ptr_t<image_menu_item_t>();
    list_ = base::ref_ptr_t<image_menu_item_t>();
    big_tiles_ = base::ref_ptr_t<image_menu_item_t>();
}

void abook_view_menu_t::build() {
    attach(gtk_menu_new(), base::string_t());
    big_tiles_ = listener_entry(app_, "qx.abook.view.big_tiles", images::abook_view_big_tiles,
                                listener_, &i_abook_menu_listener_t::show_big_tiles);
    list_ = listener_entry(app_, "qx.abook.view.list", images::abook_view_list, listener_,
                           &i_abook_menu_listener_t::show_list);
    small_tiles_ = listener_entry(app_, "qx.abook.view.small_tiles", images::abook_view_small_tiles,
                                  listener_, &i_abook_menu_listener_t::show_small_tiles);
    append(*this, *big_tiles_);
    append(*this, *small_tiles_);
    append(*this, *list_);
    gtk_widget_show_all(widget_gtk(*this));
}

// ---- abook_page_size_menu_t ----

abook_page_size_menu_t::abook_page_size_menu_t(gui_app_t& app, i_abook_menu_listener_t* listener)
    : app_(app), listener_(listener) {}

abook_page_size_menu_t::~abook_page_size_menu_t() {
    for (uint32_t i = size_count; i-- > 0;)
        entries_[i] = base::ref_ptr_t<menu_item_t>();
}

void abook_page_size_menu_t::build() {
    attach(gtk_menu_new(), base::string_t());
    for (uint32_t i = 0; i < size_count; ++i) {
        const uint32_t size = sizes[i];
        entries_[i] = base::ref_ptr_t<menu_item_t>(new menu_item_t(nullptr));
        entries_[i]->attach_item(
            gtk_menu_item_new_with_label(base::string_t::format("%u", size).c_str()), &app_, 0);
        entries_[i]->on_activate(plain_handler_t([this, size](GObject*) { choose(size); }));
        append(*this, *entries_[i]);
    }
    gtk_widget_show_all(widget_gtk(*this));
}

void abook_page_size_menu_t::choose(uint32_t size) {
    last_chosen_ = size;
    if (!app_.config().set_text(7, base::string_t("qx.abook.items_per_page"),
                                base::string_t::format("%u", size))) {
        base::logger_t log("abook_menus");
        log.warning("the page size %u could not be stored", size);
    }
}

}  // namespace ui
