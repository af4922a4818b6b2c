// ui/label.h: label wrappers with optional foreground and background colour
// attributes (shown as one Pango span around the text), wrapping, ellipsis
// tooltips; and the small holders kept beside them (GList, adjustment,
// settings pages). GUI thread only.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {

class label_t : public widget_t {
public:
    // Usually null: the GtkLabel is attached later.
    explicit label_t(GtkWidget* label = nullptr);
    ~label_t() override;

    bool foreground_set = false;
    bool background_set = false;
    base::string_t foreground_attr;  // foreground="#rrggbb"
    base::string_t background_attr;  // background="#rrggbb"
    base::string_t text;             // plain text last given through the wrapper
};

// A label whose attach_unnamed first gives the wrapped GtkLabel the text of
// the GtkLabel it is given.
class text_label_t : public label_t {
public:
    using label_t::label_t;
    ~text_label_t() override;
    void attach_unnamed(GtkWidget* widget) override;
};

GtkLabel* label_gtk(const label_t& label);
// `text` with the markup characters (& < > ' ") as entities, for formatting
// a plain text into Pango markup.
base::string_t markup_escape(const base::string_t& text);
// Attaches a new empty GtkLabel and shows `text` (plain) on it.
void label_create(label_t& label, const base::string_t& text);
// Shows `text` as plain text (markup characters shown literally, also
// inside the colour span) and stores it.
void label_set_text(label_t& label, const base::string_t& text);
// Shows `markup` (Pango markup, inside the colour span when an attribute is
// set); the stored text is not changed. Callers pass valid markup.
void label_set_markup(label_t& label, const base::string_t& markup);
// `colour`: "#" and 6 or 8 hex digits; anything else is refused with an
// error line and changes nothing. Shows the stored text again in colour.
void label_set_foreground(label_t& label, const base::string_t& colour);
void label_set_background(label_t& label, const base::string_t& colour);
// wrap: line wrap in `mode` (0 word, 1 char, 2 word-char); no wrap:
// ellipsis at the end.
void label_set_wrap(label_t& label, int mode, bool wrap);
// The tooltip shows the full text only while the label is ellipsized.
void label_update_tooltip(label_t& label);
// `font` (a Pango description, "DejaVu Sans 12") as the GtkLabel's text
// attribute, replacing its attributes: no style sheet of its own, which
// costs every label's styling several times as much.
void label_set_font(GtkWidget* label, const char* font);

// Owns one GList and frees it with its function (g_list_free when none).
class glist_holder_t {
public:
    using free_fn_t = void (*)(GList*);
    explicit glist_holder_t(GList* list = nullptr, free_fn_t free_fn = nullptr);
    glist_holder_t(const glist_holder_t&) = delete;
    glist_holder_t& operator=(const glist_holder_t&) = delete;
    ~glist_holder_t();

    void reset(GList* list = nullptr, free_fn_t free_fn = nullptr);
    GList* get() const { return list_; }

private:
    GList* list_;
    free_fn_t free_fn_;
};
void glist_holder_reset(glist_holder_t& holder);

// One GtkAdjustment reference and the connection of its signal.
class adjustment_t : public gobject_holder_t {
public:
    explicit adjustment_t(GtkAdjustment* adjustment = nullptr);
    ~adjustment_t() override;

    plain_slot_t changed_slot;
};
GtkAdjustment* adjustment_gtk(const adjustment_t& adjustment);

// A GObject filled in after construction; its reference is dropped with it.
class gobject_ref_t : public gobject_holder_t {
public:
    ~gobject_ref_t() override;
};

// The holder of one settings page (ui/settings_frame.h).
class settings_page_holder_t;

// Base of the settings pages; the settings frame calls build once, when
// the page is added.
// One page of the settings window. The frame builds it once, into its
// holder; page_id is fixed (the frame compares its low byte); on_show runs
// each time the page becomes the shown one. GUI thread only.
class settings_page_t : public base::ref_counted_t {
public:
    ~settings_page_t() override;
    virtual void build(settings_page_holder_t& holder) = 0;
    virtual uint32_t page_id() const;
    virtual void on_show();
};

}  // namespace ui
