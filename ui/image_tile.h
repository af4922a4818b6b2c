// ui/image_tile.h: the whiteboard's tool and colour tiles: a button painted
// entirely by itself (a grey that follows the pointer and the checked
// state, a picture centred on it), plain, toggle, or one of a group that
// keeps exactly one checked. Every completed click calls the tile's
// handler. GUI thread only.
#pragma once

#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/toggle_group.h"
#include "ui/widget.h"

namespace ui {

class image_tile_t : public clickable_event_box_t, public toggle_group_member_t {
public:
    using click_handler_t = base::callback_t<void()>;
    // The off pictures serve an unchecked toggle or group tile; the on
    // pictures a plain tile and a checked one. `group` may be empty; its
    // first tile starts checked.
    image_tile_t(const embedded_image_t& off_normal, const embedded_image_t& off_hover,
                 const embedded_image_t& off_pressed, const embedded_image_t& on_normal,
                 const embedded_image_t& on_hover, const embedded_image_t& on_pressed, bool toggle,
                 const base::locked_ref_ptr_t<toggle_group_t>& group = {});
    ~image_tile_t() override;

    bool is_checked() const override { return checked_; }
    // Unchecks the group's other tiles; no click handler runs.
    void set_checked(bool checked) override;
    void on_clicked(const click_handler_t& handler);
    bool hovered() const { return hovered_; }
    // The picture the current state paints.
    GdkPixbuf* current_picture() const;
    bool draw(GtkWidget* widget, cairo_t* cr);

private:
    void set_images(const embedded_image_t* const pictures[6]);
    bool on_press(GtkWidget*, GdkEvent* event);
    bool on_release(GtkWidget*, GdkEvent* event);

    bool toggle_;
    bool checked_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    base::locked_ref_ptr_t<toggle_group_t> group_;
    pixbuf_holder_t off_normal_, off_hover_, off_pressed_, on_normal_, on_hover_, on_pressed_;
    click_handler_t on_clicked_;
};

}  // namespace ui
