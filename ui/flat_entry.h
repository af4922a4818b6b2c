// ui/flat_entry.h: the flat text field of the address bars: a white box
// with a light-grey border holding an optional clickable image at its left
// and a borderless entry filling the rest; owners may pack widgets after
// it. Its look comes from two CSS rules it composes itself. GUI thread
// only.
#pragma once

#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/entry_filter.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {

struct embedded_image_t;

class flat_image_entry_t : public orientable_t {
public:
    using activate_handler_t = base::callback_t<void()>;
    using key_handler_t = base::callback_t<void(GtkWidget*, GdkEvent*)>;

    flat_image_entry_t();
    ~flat_image_entry_t() override;

    void set_text(const base::string_t& text);
    base::string_t text() const;
    void set_placeholder(const base::string_t& text);
    // Editable and focusable, or neither (the caret then disappears).
    void set_editable(bool editable);
    // The caret colour only; GTK editability unchanged.
    void set_caret_visible(bool visible);
    bool is_editable() const { return editable_; }
    void set_font(const base::string_t& font);
    void set_entry_tooltip(const base::string_t& markup);
    // The CSS last composed (rule 1 then rule 2).
    const base::string_t& css() const { return css_; }

    // The first image creates the holder at position 0; later ones replace
    // the picture in place. Null is ignored by set_image_if.
    void set_image(GdkPixbuf* pixbuf);
    void set_image_if(GdkPixbuf* pixbuf);
    void set_image_data(const embedded_image_t& data);
    // These act only once an image exists.
    void show_image();
    void hide_image();
    void set_image_no_show_all(bool no_show_all);
    void set_image_tooltip(const base::string_t& markup);
    void set_image_background(int r, int g, int b);

    // After the entry and what was packed before; the image stays first.
    void pack_start(widget_t& widget);

    void on_image_clicked(const event_handler_t& handler);
    void on_button_press(const event_handler_t& handler);
    void on_button_release(const event_handler_t& handler);
    void on_focus_in(const event_handler_t& handler);
    void on_focus_out(const event_handler_t& handler);
    void on_changed(const plain_handler_t& handler);
    void on_activate(const activate_handler_t& handler);
    void on_key_release(const key_handler_t& handler);

    entry_filter_t& filter() { return entry_; }
    GtkWidget* field() const { return widget_gtk(entry_); }
    widget_t& image_holder() { return image_holder_; }

private:
    void apply_css();
    bool paint_background(GtkWidget* widget, cairo_t* cr);
    bool on_entry_key_release(GtkWidget* widget, GdkEvent* event);

    base::string_t font_css_;
    base::string_t css_;
    clickable_event_box_t image_holder_;
    entry_filter_t entry_;
    plain_widget_t image_;
    bool editable_ = true;
    activate_handler_t activate_handler_;
    key_handler_t key_release_handler_;
};

}  // namespace ui
