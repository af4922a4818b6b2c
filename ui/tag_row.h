// ui/tag_row.h: the grey chip of an address-book tag: the last level of the
// tag's path (its whole name as tooltip), optionally its number and a
// remove cross. Texts are shown literally. GUI thread only.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/standins/abook_tag.h"
#include "ui/widget.h"

namespace ui {

class tag_row_t : public clickable_event_box_t {
public:
    // A tag row; `show_number` shows the tag's number beside the name.
    tag_row_t(const abook_tag_t& tag, bool show_number);
    // A text row: the whole text, no number, no double click.
    static tag_row_t* from_text(const base::string_t& text);
    ~tag_row_t() override;

    void set_removable(bool removable);
    bool removable() const { return removable_; }
    // The whole text in the name label (no "/" handling).
    void set_text(const base::string_t& text);
    // The number beside the name (kept in `tag()` too).
    void set_number(uint32_t number);
    // Shows another tag in place, as if built from it: the path's last
    // level with it as tooltip, and the number.
    void set_tag(const abook_tag_t& tag);
    void set_highlight(uint8_t r, uint8_t g, uint8_t b);
    void on_remove(const event_handler_t& handler);
    void on_double_click(const event_handler_t& handler);
    void on_enter(const event_handler_t& handler);
    void on_leave(const event_handler_t& handler);
    const abook_tag_t& tag() const { return tag_; }

    label_t& name_label() { return name_label_; }
    label_t& number_label() { return number_label_; }
    widget_t& chip() { return box_; }
    widget_t& remove_button() { return remove_button_; }

protected:
    struct text_row_t {};
    tag_row_t(text_row_t, const base::string_t& text);

private:
    void build_frame();
    void finish();
    bool paint_chip(GtkWidget* widget, cairo_t* cr);
    bool paint_cross(GtkWidget* widget, cairo_t* cr);

    abook_tag_t tag_;
    bool removable_ = false;
    bool remove_hovered_ = false;
    bool remove_pressed_ = false;
    uint8_t highlight_[3] = {255, 255, 255};
    box_t box_, left_spacer_, right_spacer_, centre_, name_box_, top_filler_;
    label_t name_label_, number_label_;
    box_t bottom_filler_, remove_column_, remove_top_;
    clickable_event_box_t remove_button_;
    box_t remove_bottom_;
    event_handler_t on_remove_, on_double_click_, on_enter_, on_leave_;
};

// The chip of one tag named by its text alone (no number, no cross): the
// dialogs show with it the tag they act on.
class tag_badge_t : public tag_row_t {
public:
    tag_badge_t();
    ~tag_badge_t() override;
    // Shown literally; an empty text leaves an empty chip.
    void set_text(const base::string_t& text);
    const base::string_t& text() const { return text_; }

private:
    base::string_t text_;
};

// Packs `child` at the box's start without expanding, filling or padding.
void box_pack_fixed(box_t& box, widget_t& child);
// App-paintable, with `handler` on the widget's own "draw" slot.
void widget_set_draw_handler(widget_t& widget, const draw_handler_t& handler);

}  // namespace ui
