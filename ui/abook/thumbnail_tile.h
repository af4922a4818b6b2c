// ui/abook/thumbnail_tile.h: the picture part of an entry tile. The base
// paints the client's gradient and, over the content, the online-state
// icon, the favourite star (a click on it toggles the favourite) and the
// waking mark, with a tooltip that follows the pointer's zone.
// thumbnail_image_t shows the entry's thumbnail file or the default
// picture; compact_tile_t what a discovered peer tells: its picture, user
// and computer name and system. GUI thread only.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "frontend/abook/view_entry.h"
#include "ui/abook/item_widget.h"
#include "ui/image.h"
#include "ui/widget.h"

namespace ui {

class thumbnail_tile_t : public clickable_event_box_t {
public:
    // Size request 210 x 120. With `show_star` the host is asked at once
    // whether the item is a favourite (filled or outlined star).
    thumbnail_tile_t(const abook::abook_item_t& item, gui_app_t& app, i_abook_item_actions_t& host,
                     bool show_star);
    ~thumbnail_tile_t() override;

    // A state equal to the last one changes nothing; above 3 keeps the
    // icon.
    void set_online_state(uint8_t state);
    uint8_t online_state() const { return state_; }
    void set_waking(bool waking);
    bool is_waking() const { return waking_; }
    // Loads the thumbnail file again (only the thumbnail picture part).
    virtual void reload(const base::string_t& path);
    const abook::abook_item_t& item() const { return item_; }

    // The margins of the icons.
    virtual int32_t star_top() const { return 4; }
    virtual int32_t star_right() const { return 4; }
    virtual int32_t icon_top() const { return 4; }
    virtual int32_t icon_left() const { return 4; }

    // Whether (x, y) lies on the star of a widget `width` wide.
    bool hit_star(int32_t x, int32_t y, int32_t width) const;
    // 0 elsewhere, 1 on the state icon, 2 on the star.
    uint8_t pointer_zone() const { return zone_; }
    bool star_pressed() const { return star_pressed_; }

protected:
    // Below the content; false lets it draw over.
    virtual bool paint_background(GtkWidget* widget, cairo_t* cr);
    void paint_gradient(GtkWidget* widget, cairo_t* cr) const;
    gui_app_t& app() const { return *app_; }

private:
    bool paint_icons(GtkWidget* widget, cairo_t* cr);
    bool background(GtkWidget* widget, cairo_t* cr) { return paint_background(widget, cr); }
    bool button_pressed(GtkWidget* widget, GdkEvent* event);
    bool button_released(GtkWidget* widget, GdkEvent* event);
    bool pointer_moved(GtkWidget* widget, GdkEvent* event);
    void set_tooltip_key(const char* key);

    gui_app_t* app_;
    abook::abook_item_t item_;
    pixbuf_holder_t star_, state_icon_, waking_mark_;
    i_abook_item_actions_t* host_;
    bool waking_ = false;
    bool star_pressed_ = false;
    uint8_t zone_ = 0;
    bool show_star_;
    uint8_t state_ = 0;
};

class thumbnail_image_t : public thumbnail_tile_t {
public:
    thumbnail_image_t(const abook::abook_item_t& item, gui_app_t& app, i_abook_item_actions_t& host,
                      bool show_star, bool small);
    ~thumbnail_image_t() override;

    void reload(const base::string_t& path) override;
    bool picture_loaded() const { return picture_loaded_; }
    GdkPixbuf* picture() const { return pixbuf_gdk(picture_); }

protected:
    bool paint_background(GtkWidget* widget, cairo_t* cr) override;

private:
    pixbuf_holder_t picture_;
    bool picture_loaded_ = false;
    bool small_;
};

class compact_tile_t : public thumbnail_tile_t {
public:
    compact_tile_t(const abook::abook_view_entry_t& entry, gui_app_t& app,
                   i_abook_item_actions_t& host, bool small);
    ~compact_tile_t() override;

    int32_t icon_top() const override { return small_ ? 2 : 14; }
    int32_t icon_left() const override { return small_ ? 2 : 14; }

    GtkWidget* user_label() const { return user_label_; }
    GtkWidget* computer_label() const { return computer_label_; }
    GtkWidget* system_label() const { return system_label_; }
    GtkWidget* image() const { return image_; }
    // The peer's own picture (not a thumbnail file or the default).
    bool has_peer_picture() const { return peer_picture_; }

private:
    bool small_;
    bool peer_picture_ = false;
    GtkWidget* user_label_ = nullptr;
    GtkWidget* computer_label_ = nullptr;
    GtkWidget* system_label_ = nullptr;
    GtkWidget* image_ = nullptr;
    GtkWidget* outer_ = nullptr;  // held while the small size leaves it out
};

}  // namespace ui
