#include "ui/abook/item_menu.h"

#include <gtk/gtk.h>

#include "ui/gui_app.h"
#include "ui/images.h"

namespace ui {

namespace {

struct entry_look_t {
    const char* key;
    const embedded_image_t* icon;  // null: none
};

const entry_look_t& look_of(item_menu_entry_t entry, item_form_t form) {
    static const entry_look_t looks[item_menu_entry_count] = {
        {"qx.abook.item.menu.connect", &images::abook_connect},
        {"qx.abook.item.menu.file_manager", &images::abook_browse},
        {"qx.abook.item.menu.vpn", &images::abook_menu_vpn},
        {"qx.abook.item.menu.wake", &images::abook_menu_wake},
        {"qx.abook.item.menu.remove", &images::abook_menu_remove},
        {"qx.abook.item.menu.drop_link", &images::abook_menu_desktop},
        {"qx.abook.item.menu.rename", &images::abook_menu_rename},
        {"qx.abook.item.menu.add", &images::abook_menu_add},
        {"qx.abook.item.menu.manage_tags", &images::abook_menu_tags},
        {"qx.abook.item.menu.tcp_tunnel", &images::abook_menu_tunnel},
        {"qx.abook.item.menu.favorite.add", &images::abook_star},
        {"qx.abook.item.menu.favorite.remove", &images::abook_star_outline},
        {"qx.abook.item.menu.copy", nullptr},
        {"qx.abook.item.menu.move", &images::abook_menu_move},
    };
    static const entry_look_t remove_tile{"qx.abook.item.menu.remove",
                                          &images::abook_menu_remove_tile};
    if (entry == item_menu_entry_t::remove && form == item_form_t::tile)
        return remove_tile;
    return looks[uint32_t(entry)];
}

// The connect picture points the other way in menus and on buttons.
void flip_image(widget_t& image) {
    GtkWidget* w = widget_gtk(image);
    if (w == nullptr || !GTK_IS_IMAGE(w) || gtk_image_get_pixbuf(GTK_IMAGE(w)) == nullptr)
        return;
    GdkPixbuf* flipped = gdk_pixbuf_flip(gtk_image_get_pixbuf(GTK_IMAGE(w)), TRUE);
    gtk_image_set_from_pixbuf(GTK_IMAGE(w), flipped);
    g_object_unref(flipped);
}

}  // namespace

abook_item_menu_t::abook_item_menu_t() = default;

abook_item_menu_t::~abook_item_menu_t() {
    // Entries go in reverse order of construction.
    for (uint32_t i = item_menu_entry_count; i-- > 0;)
        items_[i] = base::ref_ptr_t<image_menu_item_t>();
}

void abook_item_menu_t::build(const abook_widget_context_t& context,
                              const item_features_t& features, bool in_address_book,
                              bool session_entry, item_form_t form,
                              const entry_handler_t& on_entry) {
    on_entry_ = on_entry;
    attach(gtk_menu_new(), base::string_t());
    for (uint32_t i = 0; i < item_menu_entry_count; ++i) {
        const auto entry = item_menu_entry_t(i);
        const entry_look_t& look = look_of(entry, form);
        auto* item = new image_menu_item_t(nullptr);
        items_[i] = base::ref_ptr_t<image_menu_item_t>(item);
        item->attach_item(gtk_menu_item_new_with_label(translate(context.app, look.key).c_str()),
                          &context.app, 0);
        if (look.icon != nullptr)
            item->set_image(*look.icon);
        if (entry == item_menu_entry_t::connect)
            flip_image(item->image());
        item->on_activate(plain_handler_t([this, entry](GObject*) {
            if (on_entry_.is_set()) {
                entry_handler_t run = on_entry_;
                run(entry);
            }
        }));
    }

    using e = item_menu_entry_t;
    if (features.connect) {
        append(e::connect);
        if (features.file_manager)
            append(e::browse_files);
        if (features.vpn && context.vpn_available)
            append(e::vpn);
        if (features.tcp_tun)
            append(e::tcp_tunnel);
    }
    append(e::copy);
    append(e::favourite_add);
    append(e::favourite_remove);
    if (!in_address_book) {
        if (features.address_book)
            append(e::add_to_address_book);
    } else {
        append(e::manage_tags);
        append(e::move);
    }
    append(e::add_to_desktop);
    if (features.connect && features.woq && context.waker != nullptr)
        append(e::wake);
    if (!session_entry) {
        append(e::rename);
        append(e::remove);
    }
    gtk_widget_show_all(widget_gtk(*this));
}

void abook_item_menu_t::append(item_menu_entry_t entry) {
    order_.push_back(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(widget_gtk(*this)), widget_gtk(item(entry)));
}

image_menu_item_t& abook_item_menu_t::item(item_menu_entry_t entry) const {
    return *items_[uint32_t(entry)].get();
}

bool abook_item_menu_t::has(item_menu_entry_t entry) const {
    for (item_menu_entry_t e : order_)
        if (e == entry)
            return true;
    return false;
}

bool abook_item_menu_t::is_visible(item_menu_entry_t entry) const {
    return has(entry) && gtk_widget_get_visible(widget_gtk(item(entry)));
}

void abook_item_menu_t::prepare(bool favourite) {
    GtkWidget* add = widget_gtk(item(item_menu_entry_t::favourite_add));
    GtkWidget* remove = widget_gtk(item(item_menu_entry_t::favourite_remove));
    gtk_widget_show_all(favourite ? remove : add);
    gtk_widget_hide(favourite ? add : remove);
}

void abook_item_menu_t::set_wake_visible(bool visible) {
    if (!has(item_menu_entry_t::wake))
        return;
    GtkWidget* wake = widget_gtk(item(item_menu_entry_t::wake));
    if (visible)
        gtk_widget_show_all(wake);
    else
        gtk_widget_hide(wake);
}

void abook_item_menu_t::popup_at_pointer(const GdkEvent* trigger) {
    gtk_menu_popup_at_pointer(GTK_MENU(widget_gtk(*this)), trigger);
}

bool run_host_entry(item_menu_entry_t entry, i_abook_item_actions_t& host,
                    const abook::abook_item_t& item) {
    using e = item_menu_entry_t;
    switch (entry) {
    case e::connect: host.connect_item(item); return true;
    case e::browse_files: host.browse_files(item); return true;
    case e::vpn: host.start_vpn(item); return true;
    case e::remove: host.remove_items(item); return true;
    case e::add_to_desktop: host.add_desktop_links(item); return true;
    case e::add_to_address_book: host.add_to_address_book(item); return true;
    case e::manage_tags: host.manage_tags(item); return true;
    case e::tcp_tunnel: host.setup_tcp_tunnel(item); return true;
    case e::favourite_add:
    case e::favourite_remove: host.toggle_favourite(item); return true;
    case e::copy: host.copy_addresses(item); return true;
    case e::move: host.move_items(item); return true;
    case e::wake:
    case e::rename: return false;
    }
    return false;
}

}  // namespace ui
