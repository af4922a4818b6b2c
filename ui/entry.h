// ui/entry.h: the single-line text field of pages and dialogs: a GtkEntry
// with a 2-pixel CSS border, an optional grey caption joined to its left
// and an optional clear icon after it. Enter, Escape and other key releases
// go to three handlers; what may be typed is decided by its input filter.
// GUI thread only.
#pragma once

#include "base/math/color.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/entry_filter.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

class entry_t : public orientable_t {
public:
    using key_handler_t = base::callback_t<void()>;

    entry_t();
    ~entry_t() override;

    // The filter's handlers see the change.
    void set_text(const base::string_t& text);
    base::string_t text() const;
    // Not editable: the field is hidden and takes no focus (caption and
    // clear icon stay).
    void set_editable(bool editable);
    bool editable() const { return editable_; }
    // Hides the typed characters (passwords).
    void set_masked(bool masked);
    void grab_focus() override;
    void set_tooltip(const base::string_t& markup);
    // A Pango font description; its CSS goes before the border.
    void set_font(const base::string_t& font);
    void set_border_colour(const base::color_t& colour);
    // The rule last loaded into the field's own provider.
    const base::string_t& css_rule() const { return rule_; }

    // Creates the caption on first use; `text` is plain (shown literally).
    void set_caption(const base::string_t& text);
    // Only once the caption exists: its size, text right-aligned.
    void set_caption_size(int width, int height);

    void on_enter(const key_handler_t& handler);
    void on_escape(const key_handler_t& handler);
    void on_key(const key_handler_t& handler);
    void on_focus_in(const event_handler_t& handler);
    void on_focus_out(const event_handler_t& handler);
    // "changed" of the field, after the default handler.
    void on_changed(const plain_handler_t& handler);

    void set_validator(const entry_validator_t& v) { entry_.set_validator(v); }
    void enable_validator(bool enabled) { entry_.enable_validator(enabled); }
    void set_transformer(const entry_transformer_t& t) { entry_.set_transformer(t); }
    void enable_transformer(bool enabled) { entry_.enable_transformer(enabled); }

    // The clear icon, created on the first call (later calls do nothing).
    void show_clear_icon(GdkPixbuf* normal, GdkPixbuf* hover);
    void show_clear_icon(const embedded_image_t& normal, const embedded_image_t& hover);

    GtkWidget* field() const { return widget_gtk(entry_); }
    label_t& caption() { return caption_; }
    widget_t& clear_icon() { return clear_icon_; }

private:
    void apply_css();
    void create_clear_icon();
    bool on_key_release(GtkWidget*, GdkEvent* event);
    bool on_clear_enter(GtkWidget*, GdkEvent*);
    bool on_clear_leave(GtkWidget*, GdkEvent*);
    bool on_clear_press(GtkWidget*, GdkEvent*);
    bool on_clear_release(GtkWidget*, GdkEvent*);

    base::string_t font_css_;
    base::string_t rule_;
    entry_filter_t entry_;
    label_t caption_;
    box_t caption_box_;
    clickable_event_box_t caption_holder_;
    box_t inner_box_;
    bool editable_ = true;
    bool has_caption_ = false;
    bool has_clear_icon_ = false;
    bool clear_hovered_ = false;
    bool clear_pressed_ = false;
    base::color_t border_colour_ = base::color_t::make(230, 230, 230, 255);
    plain_widget_t clear_image_;
    clickable_event_box_t clear_icon_;
    pixbuf_holder_t clear_normal_, clear_hover_;
    key_handler_t enter_handler_, escape_handler_, key_handler_;
};

}  // namespace ui
