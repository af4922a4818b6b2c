// ui/chat_message_view.h: the lines of a chat as a scrolling column of
// drawn speech bubbles. The owner reads its chat lines and appends each one
// with its strings: own text as a grey bubble with its tail on the left,
// the peer's text as a mint bubble with its tail on the right, status lines
// as white rows with a 16 x 16 icon. Items are only appended; every append
// scrolls to the end. Also the thin wrappers it is built from, which other
// windows use too. GUI thread only.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

struct embedded_image_t;

// An event box with one crossing (enter or leave) slot, empty unless a
// subclass connects it.
using crossing_event_box_t = clickable_event_box_t;

class scrolled_window_t : public container_t {
public:
    using container_t::container_t;
    ~scrolled_window_t() override;
};

class viewport_t : public container_t {
public:
    using container_t::container_t;
    ~viewport_t() override;
};

class text_view_t : public container_t {
public:
    using container_t::container_t;
    ~text_view_t() override;
};

class plain_box_t : public box_t {
public:
    // Wraps `box` (a GtkBox) when given, under the empty name.
    explicit plain_box_t(GtkWidget* box = nullptr) : box_t(box) {}
    ~plain_box_t() override;
};

// One bubble.
class chat_message_item_t : public crossing_event_box_t {
public:
    // A text line; `left_tail` for own lines, `right_tail` for the peer's.
    chat_message_item_t(const base::string_t& text, const base::string_t& name,
                        const base::string_t& time, uint8_t r, uint8_t g, uint8_t b, bool left_tail,
                        bool right_tail);
    // A status line: white, no name, the picture at 16 x 16 before the text.
    chat_message_item_t(const base::string_t& text, const embedded_image_t& picture,
                        const base::string_t& time);
    ~chat_message_item_t() override;

    bool has_picture() const { return picture_flag_; }
    const text_view_t& text_view() const { return text_view_; }
    // The bubble's painting (the outer box's "draw"), also for tests.
    bool draw_bubble(GtkWidget* widget, cairo_t* cr);

private:
    void build(const base::string_t& text, const base::string_t& name, const base::string_t& time,
               const embedded_image_t* picture);
    void on_text_realized(GObject*);

    uint8_t red_, green_, blue_;
    bool right_tail_ = false;
    bool left_tail_ = false;
    bool picture_flag_ = false;
    plain_widget_t picture_;
    plain_box_t outer_;
    plain_box_t inner_;
    plain_box_t header_;
    plain_box_t spacer_;
    label_t name_label_;
    label_t time_label_;
    plain_box_t body_;
    text_view_t text_view_;
    gobject_ref_t buffer_;
};

class chat_message_view_t : public box_t {
public:
    chat_message_view_t();
    ~chat_message_view_t() override;

    void add_own_line(const base::string_t& text, const base::string_t& name,
                      const base::string_t& time);
    void add_remote_line(const base::string_t& text, const base::string_t& name,
                         const base::string_t& time);
    void add_status_line(const base::string_t& text, const embedded_image_t& picture,
                         const base::string_t& time);
    uint32_t item_count() const { return item_count_; }
    const chat_message_item_t& item(uint32_t index) const { return *items_.at(index).load(); }
    GtkAdjustment* vertical_adjustment() const;
    const plain_box_t& list_box() const { return list_box_; }

private:
    void append(chat_message_item_t* item);
    void scroll_to_end();
    bool paint_list(GtkWidget* widget, cairo_t* cr);
    void on_list_allocate(GtkWidget* widget, GtkAllocation* allocation);

    ref_array_t<chat_message_item_t> items_;
    uint32_t item_count_ = 0;
    crossing_event_box_t frame_;
    gobject_ref_t horizontal_;
    gobject_ref_t vertical_;
    scrolled_window_t scroller_;
    viewport_t viewport_;
    plain_box_t list_box_;
    plain_box_t filler_;
};

}  // namespace ui
