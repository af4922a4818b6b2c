// ui/link_label.h: a box holding one label that can show coloured text,
// and on it the link label: underlined coloured text with the hand cursor
// that runs a handler on a button release. Texts are plain (shown
// literally); colours are "#" and 6 or 8 hex digits. GUI thread only.
#pragma once

#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

class label_box_t : public box_t {
public:
    label_box_t();
    ~label_box_t() override;

    // A new wrapping label showing `text` in `colour` (a colour that is
    // not one is refused with a log line; the text then shows uncoloured).
    virtual void set_coloured_text(const base::string_t& text, const base::string_t& colour);
    // Markup the caller vouches for.
    virtual void set_markup(const base::string_t& markup);
    // A new wrapping label with the plain text.
    void set_text(const base::string_t& text);
    void set_ellipsize(int pango_ellipsize_mode);
    void set_xalign(float x);
    void set_line_wrap(bool wrap);

    label_t& label() { return label_; }

protected:
    void add_new_label(const char* text);

    label_t label_;
};

class link_label_t : public label_box_t {
public:
    // Release of a button over the link; return false to let others see it.
    using click_handler_t = event_handler_t;

    link_label_t();
    ~link_label_t() override;

    // Builds a new box, event box and label showing the underlined text (in
    // bold when asked); drops the click connection.
    virtual void set_text(const base::string_t& text, const base::string_t& colour, bool wrap,
                          bool bold);
    // New text and colour in the existing label.
    void update_text(const base::string_t& text, const base::string_t& colour);
    void set_font(const base::string_t& font);
    void on_click(const click_handler_t& handler);
    bool is_hovered() const { return hovered_; }
    void set_size(int width, int height);
    widget_t& event_box() { return event_box_; }

private:
    bool on_enter(GtkWidget*, GdkEvent*);
    bool on_leave(GtkWidget*, GdkEvent*);

    bool hovered_ = false;
    clickable_event_box_t event_box_;
    event_slot_t click_slot_;
};

}  // namespace ui
