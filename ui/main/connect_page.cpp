// ui/main/connect_page.cpp: the New Session page and its entry actions.
#include "ui/main/connect_page.h"

#include <gtk/gtk.h>

#include "ui/banner.h"
#include "ui/main/main_bar.h"

namespace ui::main {

void main_bar_connect_target_t::set_entry_text(const base::string_t& text) {
    bar_.set_entry_text(text);
}
void main_bar_connect_target_t::connect(bool file_transfer) { bar_.connect(file_transfer); }
void main_bar_connect_target_t::connect_vpn() { bar_.connect_vpn(); }
void main_bar_connect_target_t::set_vpn_available(bool available) {
    bar_.set_vpn_available(available);
}

connect_page_t::connect_page_t(const connect_page_parts_t& parts)
    : logger_("connect_page"), parts_(parts), alive_(std::make_shared<bool>(true)) {
    if (!parts_.frontend)
        logger_.explode("a connect page needs the front end");
    root_ = gtk_overlay_new();
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "connect_page");
    page_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(page_box_, "connect_page_box");
    gtk_container_add(GTK_CONTAINER(root_), page_box_);
    gtk_widget_show(page_box_);
    dimmer_ = std::make_unique<dimmer_t>();
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), widget_gtk(*dimmer_));
    if (parts_.app) {
        banner_ = std::make_unique<banner_t>(*parts_.app);
        gtk_box_pack_start(GTK_BOX(page_box_), widget_gtk(*banner_), FALSE, FALSE, 0);
    }
    if (!parts_.logo.empty())
        add_logo();
}

connect_page_t::~connect_page_t() {
    alive_.reset();
    if (banner_ && gtk_widget_get_parent(widget_gtk(*banner_)) == page_box_)
        gtk_container_remove(GTK_CONTAINER(page_box_), widget_gtk(*banner_));
    if (gtk_widget_get_parent(widget_gtk(*dimmer_)) == root_)
        gtk_container_remove(GTK_CONTAINER(root_), widget_gtk(*dimmer_));
    gtk_widget_destroy(root_);
    g_object_unref(root_);
}

void connect_page_t::add_logo() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    GdkPixbuf* picture = nullptr;
    if (gdk_pixbuf_loader_write(loader, parts_.logo.data(), parts_.logo.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error))
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
    else
        (void)gdk_pixbuf_loader_close(loader, nullptr);
    if (picture == nullptr) {
        logger_.warning("the custom logo (%zu bytes) does not decode: %s", parts_.logo.size(),
                        error ? error->message : "no picture");
    } else {
        logo_ = gtk_image_new_from_pixbuf(picture);
        gtk_widget_set_name(logo_, "custom_logo");
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_pack_start(GTK_BOX(row), logo_, FALSE, FALSE, 5);
        gtk_box_pack_start(GTK_BOX(page_box_), row, FALSE, FALSE, 5);
        gtk_widget_show_all(row);
    }
    if (error)
        g_error_free(error);
    g_object_unref(loader);
}

void connect_page_t::set_panel_widget(GtkWidget* panel) {
    if (panel_)
        gtk_container_remove(GTK_CONTAINER(page_box_), panel_);
    panel_ = panel;
    if (panel_) {
        gtk_box_pack_start(GTK_BOX(page_box_), panel_, TRUE, TRUE, 0);
        gtk_widget_show(panel_);
    }
}

void connect_page_t::present_overlay(GtkWidget* dialog, bool translucent) {
    if (overlay_child_)
        close_overlay();
    overlay_child_ = dialog;
    if (translucent) {
        dimmer_->set_colour(base::color_t::make(0, 0, 0, 255));
        dimmer_->set_opacity(0.3);
    } else {
        dimmer_->set_colour(base::color_t::make(128, 128, 128, 255));
        dimmer_->set_opacity(1.0);
        if (panel_)
            gtk_widget_hide(panel_);
    }
    dimmer_->show();
    gtk_widget_set_halign(dialog, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(dialog, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), dialog);
    gtk_widget_show_all(dialog);
    gtk_widget_queue_draw(root_);
}

void connect_page_t::close_overlay() {
    if (overlay_child_) {
        if (gtk_widget_get_parent(overlay_child_) == root_)
            gtk_container_remove(GTK_CONTAINER(root_), overlay_child_);
        overlay_child_ = nullptr;
    }
    dimmer_->hide();
    if (panel_)
        gtk_widget_show(panel_);
}

void connect_page_t::set_vpn_available(bool available) {
    if (g_main_context_is_owner(g_main_context_default())) {
        apply_vpn_available(available);
        return;
    }
    struct job_t {
        std::weak_ptr<bool> alive;
        connect_page_t* page;
        bool available;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<job_t*>(data);
            if (!job->alive.expired())
                job->page->apply_vpn_available(job->available);
            return G_SOURCE_REMOVE;
        },
        new job_t{alive_, this, available},
        [](gpointer data) { delete static_cast<job_t*>(data); });
}

void connect_page_t::apply_vpn_available(bool available) {
    vpn_available_ = available;
    if (parts_.bar)
        parts_.bar->set_vpn_available(available);
    if (parts_.panel)
        parts_.panel->set_vpn_available(available);
}

std::vector<abook::abook_item_t> connect_page_t::selection_with(
    const abook::abook_item_t& item) const {
    std::vector<abook::abook_item_t> list;
    if (parts_.panel)
        list = parts_.panel->selected_items();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->same_target(item)) {
            list.erase(it);
            break;
        }
    list.push_back(item);
    return list;
}

void connect_page_t::open_items(const abook::abook_item_t& item, bool file_transfer) {
    const uint32_t mode = file_transfer ? 1 : 0;
    if (!parts_.bar) {
        // Without a bar there is no entry to connect from in this window.
        parts_.frontend->launch_frontend(item.address(), mode);
        return;
    }
    std::vector<abook::abook_item_t> others = selection_with(item);
    others.pop_back();
    if (parts_.panels && parts_.panels->has_session_tab()) {
        // A window holds one session: every entry gets a front end of its own.
        others.push_back(item);
        for (const auto& other : others)
            parts_.frontend->launch_frontend(other.address(), mode);
        return;
    }
    if (parts_.panel)
        parts_.panel->put_address(item.address());
    parts_.bar->set_entry_text(item.address());
    parts_.bar->connect(file_transfer);
    for (const auto& other : others)
        parts_.frontend->launch_frontend(other.address(), mode);
}

void connect_page_t::connect_item(const abook::abook_item_t& item) { open_items(item, false); }

void connect_page_t::browse_files(const abook::abook_item_t& item) {
    open_items(item, true);
    if (parts_.panel)
        parts_.panel->hide_suggestions();
}

void connect_page_t::start_vpn(const abook::abook_item_t& item) {
    if (parts_.panel)
        parts_.panel->put_address(item.address());
    if (parts_.bar) {
        parts_.bar->set_entry_text(item.address());
        parts_.bar->connect_vpn();
    }
}

base::string_t connect_page_t::joined_addresses(const std::vector<abook::abook_item_t>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += ';';
        text += items[i].address().c_str();
    }
    return base::string_t(text.c_str());
}

void connect_page_t::copy_addresses(const abook::abook_item_t& item) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return;
    gtk_clipboard_set_text(clipboard, joined_addresses(selection_with(item)).c_str(), -1);
}

void connect_page_t::remove_items(const abook::abook_item_t& item) {
    if (!parts_.roster)
        return;
    for (const auto& entry : selection_with(item))
        parts_.roster->remove_recent(entry);
}

void connect_page_t::rename_item(const abook::abook_item_t& item, const base::string_t& name) {
    if (parts_.roster)
        parts_.roster->rename(item, name);
}

bool connect_page_t::is_favourite(const abook::abook_item_t& item) {
    return parts_.roster && parts_.roster->is_favourite(item);
}

void connect_page_t::toggle_favourite(const abook::abook_item_t& item) {
    if (parts_.roster)
        parts_.roster->toggle_favourite(item);
}

void connect_page_t::add_to_address_book(const abook::abook_item_t& item) {
    if (parts_.panels)
        parts_.panels->show_panel(panel_address_book, 0);
    if (parts_.add_to_address_book)
        parts_.add_to_address_book(selection_with(item));
    else
        logger_.info("no address book to add %s to", item.address().c_str());
}

void connect_page_t::move_items(const abook::abook_item_t& item) {
    // Entries of the New Session lists belong to no address book.
    logger_.info("move ignored for %s: not an address-book entry", item.address().c_str());
}

void connect_page_t::add_desktop_links(const abook::abook_item_t& item) {
    if (!parts_.write_launcher) {
        logger_.warning("no launcher writer: %s gets no launcher", item.address().c_str());
        return;
    }
    for (const auto& entry : selection_with(item))
        parts_.write_launcher(entry);
}

void connect_page_t::manage_tags(const abook::abook_item_t& item) {
    logger_.info("tags ignored for %s: not an address-book entry", item.address().c_str());
}

void connect_page_t::setup_tcp_tunnel(const abook::abook_item_t& item) {
    if (parts_.open_tcp_tunnel)
        parts_.open_tcp_tunnel(item);
    else
        logger_.info("no TCP tunnel dialog for %s", item.address().c_str());
}

}  // namespace ui::main
