#include "ui/abook/thumbnail_tile.h"

#include <gtk/gtk.h>

#include "base/system/sysinfo.h"
#include "ui/abook/item_row.h"
#include "ui/abook/picture.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace ui {

namespace {

void load(pixbuf_holder_t& holder, const embedded_image_t& image) {
    pixbuf_from_data(holder, image, -1, -1);
}

void paint_pixbuf(cairo_t* cr, GdkPixbuf* pixbuf, double x, double y, double alpha = 1.0) {
    if (pixbuf == nullptr)
        return;
    gdk_cairo_set_source_pixbuf(cr, pixbuf, x, y);
    if (alpha >= 1.0)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, alpha);
}

int32_t pixbuf_width(const pixbuf_holder_t& h) {
    return pixbuf_gdk(h) != nullptr ? gdk_pixbuf_get_width(pixbuf_gdk(h)) : 0;
}

int32_t pixbuf_height(const pixbuf_holder_t& h) {
    return pixbuf_gdk(h) != nullptr ? gdk_pixbuf_get_height(pixbuf_gdk(h)) : 0;
}

}  // namespace

thumbnail_tile_t::thumbnail_tile_t(const abook::abook_item_t& item, gui_app_t& app,
                                   i_abook_item_actions_t& host, bool show_star)
    : app_(&app), item_(item), host_(&host), show_star_(show_star) {
    attach_unnamed(gtk_event_box_new());
    GtkWidget* box = widget_gtk(*this);
    gtk_widget_set_size_request(box, 210, 120);
    if (show_star_)
        load(star_, host_->is_favourite(item_) ? images::abook_star : images::abook_star_outline);
    load(state_icon_, images::abook_unmonitored);
    set_tooltip_key("qx.abook.item.online.unmonitored");
    load(waking_mark_, images::abook_waking);
    gtk_widget_set_app_paintable(box, TRUE);
    draw_slot.connect(box, "draw", draw_handler_t(this, &thumbnail_tile_t::background));
    draw_after_slot.connect(box, "draw", draw_handler_t(this, &thumbnail_tile_t::paint_icons), 1);
    button_press_slot.connect(box, "button-press-event",
                              event_handler_t(this, &thumbnail_tile_t::button_pressed));
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t(this, &thumbnail_tile_t::button_released));
    gtk_widget_add_events(box, GDK_POINTER_MOTION_MASK | GDK_FOCUS_CHANGE_MASK);
    motion_notify_slot.connect(box, "motion-notify-event",
                               event_handler_t(this, &thumbnail_tile_t::pointer_moved));
}

thumbnail_tile_t::~thumbnail_tile_t() = default;

void thumbnail_tile_t::reload(const base::string_t&) {}

void thumbnail_tile_t::set_tooltip_key(const char* key) {
    gtk_widget_set_tooltip_text(widget_gtk(*this), translate(*app_, key).c_str());
}

void thumbnail_tile_t::paint_gradient(GtkWidget* widget, cairo_t* cr) const {
    paint_client_gradient(cr, item_.client_id, gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget));
}

bool thumbnail_tile_t::paint_background(GtkWidget* widget, cairo_t* cr) {
    paint_gradient(widget, cr);
    return false;
}

bool thumbnail_tile_t::paint_icons(GtkWidget* widget, cairo_t* cr) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1);
    paint_pixbuf(cr, pixbuf_gdk(state_icon_), icon_left(), icon_top());
    if (!show_star_)
        return true;
    const int32_t w = gtk_widget_get_allocated_width(widget);
    const int32_t h = gtk_widget_get_allocated_height(widget);
    paint_pixbuf(cr, pixbuf_gdk(star_), w - star_right() - pixbuf_width(star_), star_top());
    if (waking_)
        paint_pixbuf(cr, pixbuf_gdk(waking_mark_), 4, h - 20);
    return true;
}

bool thumbnail_tile_t::hit_star(int32_t x, int32_t y, int32_t width) const {
    const int32_t sw = pixbuf_width(star_), sh = pixbuf_height(star_);
    return width - star_right() - sw <= x && x <= width - star_right() && star_top() <= y &&
           y <= star_top() + sh;
}

bool thumbnail_tile_t::button_pressed(GtkWidget* widget, GdkEvent* event) {
    if (show_star_ && hit_star(int32_t(event->button.x), int32_t(event->button.y),
                               gtk_widget_get_allocated_width(widget))) {
        star_pressed_ = true;
        return true;
    }
    return false;
}

bool thumbnail_tile_t::button_released(GtkWidget* widget, GdkEvent* event) {
    const bool on_star = show_star_ && hit_star(int32_t(event->button.x), int32_t(event->button.y),
                                                gtk_widget_get_allocated_width(widget));
    const bool was_pressed = star_pressed_;
    star_pressed_ = false;
    if (on_star && was_pressed) {
        host_->toggle_favourite(item_);
        return true;
    }
    return false;
}

bool thumbnail_tile_t::pointer_moved(GtkWidget* widget, GdkEvent* event) {
    const int32_t x = int32_t(event->motion.x), y = int32_t(event->motion.y);
    if (show_star_ && hit_star(x, y, gtk_widget_get_allocated_width(widget))) {
        if (zone_ != 2) {
            zone_ = 2;
            set_tooltip_key(host_->is_favourite(item_) ? "qx.abook.item.menu.favorite.remove"
                                                       : "qx.abook.item.menu.favorite.add");
        }
    } else if (icon_left() <= x && x <= icon_left() + pixbuf_width(state_icon_) &&
               icon_top() <= y && y <= icon_top() + pixbuf_height(state_icon_)) {
        if (zone_ != 1) {
            zone_ = 1;
            const embedded_image_t* icon = nullptr;
            const char* key = nullptr;
            if (online_state_look(state_, &icon, &key))
                set_tooltip_key(key);
        }
    } else if (zone_ != 0) {
        zone_ = 0;
        gtk_widget_set_tooltip_text(widget, item_tooltip(*app_, item_).c_str());
    }
    return false;
}

void thumbnail_tile_t::set_online_state(uint8_t state) {
    if (state == state_)
        return;
    state_ = state;
    const embedded_image_t* icon = nullptr;
    const char* key = nullptr;
    if (online_state_look(state, &icon, &key)) {
        load(state_icon_, *icon);
        if (zone_ == 1)
            set_tooltip_key(key);
    }
    widget_queue_draw(*this);
}

void thumbnail_tile_t::set_waking(bool waking) {
    waking_ = waking;
    widget_queue_draw(*this);
}

// ---- thumbnail_image_t ----

thumbnail_image_t::thumbnail_image_t(const abook::abook_item_t& item, gui_app_t& app,
                                     i_abook_item_actions_t& host, bool show_star, bool small)
    : thumbnail_tile_t(item, app, host, show_star), small_(small) {
    base::string_t path;
    GdkPixbuf* loaded = nullptr;
    if (entry_thumbnail_find(item, path))
        loaded = entry_picture_load(path, 210, 150);
    if (loaded != nullptr) {
        if (small_) {
            GdkPixbuf* scaled = pixbuf_scaled_exactly(loaded, 56, 56);
            g_object_unref(loaded);
            loaded = scaled;
        }
        picture_loaded_ = true;
    } else {
        loaded =
            small_ ? entry_default_picture(30, 30, true) : entry_default_picture(-1, -1, false);
    }
    picture_.adopt(loaded);
    gtk_widget_show_all(widget_gtk(*this));
}

thumbnail_image_t::~thumbnail_image_t() = default;

void thumbnail_image_t::reload(const base::string_t& path) {
    GdkPixbuf* loaded =
        small_ ? entry_picture_load(path, 56, 56) : entry_picture_load(path, 210, 150);
    picture_.adopt(loaded);
    picture_loaded_ = loaded != nullptr;
    widget_queue_draw(*this);
}

bool thumbnail_image_t::paint_background(GtkWidget* widget, cairo_t* cr) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    GdkPixbuf* picture = pixbuf_gdk(picture_);
    if (picture_loaded_) {
        paint_pixbuf(cr, picture, 0, 0);
        return false;
    }
    paint_gradient(widget, cr);
    if (picture != nullptr) {
        const int32_t w = gtk_widget_get_allocated_width(widget);
        const int32_t h = gtk_widget_get_allocated_height(widget);
        paint_pixbuf(cr, picture, w / 2 - gdk_pixbuf_get_width(picture) / 2,
                     h / 2 - gdk_pixbuf_get_height(picture) / 2, 0.5);
    }
    return false;
}

// ---- compact_tile_t ----

namespace {

// Plain text (never markup: the names come from the network), white.
GtkWidget* white_label(const base::string_t& text, const char* font, bool ellipsize) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    const base::string_t css = base::string_t::format("* { color: white; %s; }",
                                                      font_to_css(base::string_t(font)).c_str());
    apply_widget_css(label, css.c_str());
    if (ellipsize) {
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 10);
    }
    return label;
}

}  // namespace

compact_tile_t::compact_tile_t(const abook::abook_view_entry_t& entry, gui_app_t& app,
                               i_abook_item_actions_t& host, bool small)
    : thumbnail_tile_t(entry.item, app, host, false), small_(small) {
    const abook::abook_entry_t& peer = entry.peer;
    outer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    g_object_ref_sink(outer_);
    gtk_container_set_border_width(GTK_CONTAINER(outer_), 19);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 11);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    // The peer's record: its item's name is the user, text1 the computer,
    // word1 the operating system.
    user_label_ = white_label(peer.item.name, "DejaVu Sans 10", true);
    computer_label_ = white_label(peer.text1, "DejaVu Sans Light 10", true);
    system_label_ =
        white_label(base::string_t(base::os_kind_name(peer.word1)), "DejaVu Sans Light 9", false);

    const int32_t side = small_ ? 30 : 56;
    GdkPixbuf* picture = nullptr;
    if (peer.data.has_storage() && peer.data.size() != 0) {
        picture = entry_picture_decode(peer.data.data(), peer.data.size(), 56, 56);
        peer_picture_ = picture != nullptr;
    } else {
        base::string_t path;
        if (entry_thumbnail_find(entry.item, path))
            picture = entry_picture_load(path, 56, 56);
    }
    if (picture != nullptr && small_) {
        GdkPixbuf* scaled = pixbuf_scaled_exactly(picture, 30, 30);
        g_object_unref(picture);
        picture = scaled;
    }
    if (picture == nullptr)
        picture = entry_default_picture(side, side, false);
    image_ = gtk_image_new_from_pixbuf(picture);
    if (picture != nullptr)
        g_object_unref(picture);
    gtk_widget_set_size_request(image_, side, side);

    GtkWidget* box = widget_gtk(*this);
    if (!small_) {
        gtk_container_add(GTK_CONTAINER(box), outer_);
        gtk_box_pack_start(GTK_BOX(row), image_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(outer_), row, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(outer_), system_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), inner, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(inner), user_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(inner), computer_label_, FALSE, FALSE, 0);
    } else {
        gtk_container_add(GTK_CONTAINER(box), image_);
        // The labels exist but are never shown: held here.
        for (GtkWidget* label : {user_label_, computer_label_, system_label_})
            g_object_ref_sink(label);
        g_object_ref_sink(row);
        g_object_ref_sink(inner);
        g_object_unref(row);
        g_object_unref(inner);
    }
    gtk_widget_show_all(box);
}

compact_tile_t::~compact_tile_t() {
    if (small_)
        for (GtkWidget* label : {user_label_, computer_label_, system_label_})
            g_object_unref(label);
    g_object_unref(outer_);
}

}  // namespace ui
