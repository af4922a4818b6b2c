// ui/button.h: the buttons of the interface. image_button_t paints its own
// background by state and holds a label between two optional images; it
// clicks on the release of button 1 after a press on it, or on Return,
// keypad Enter and space, and in toggle mode keeps a selected state (shared
// exclusively through a toggle_group_t). push_button_t paints flat in its
// owner's colour; tab_button_t is a grey tab with a slanted edge. GUI
// thread only.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/toggle_group.h"
#include "ui/widget.h"

namespace ui {

struct rgb_t {
    uint8_t r, g, b;
};

using click_handler_t = base::callback_t<void()>;

class image_button_t : public clickable_event_box_t, public toggle_group_member_t {
public:
    // `group` may be empty; a toggle button joins it (the group's first
    // member starts selected).
    explicit image_button_t(bool toggle = false,
                            const base::locked_ref_ptr_t<toggle_group_t>& group = {});
    ~image_button_t() override;

    virtual bool is_selected() const { return selected_; }
    // Toggle buttons only: stores the state, recolours the label, shows the
    // matching pictures; neither the click handler nor the group is told.
    virtual void set_selected(bool selected);
    // The "draw" handler; false lets GTK draw the children over it.
    virtual bool draw(GtkWidget* widget, cairo_t* cr);
    virtual base::string_t disabled_text_colour() const;  // "#6E6E6E"
    virtual base::string_t selected_text_colour() const;  // "#FFFFFF"
    virtual base::string_t normal_text_colour() const;    // "#000000"

    bool is_checked() const override { return selected_; }
    void set_checked(bool checked) override { set_selected(checked); }

    // Plain text (markup characters shown literally); bold shows it in bold
    // without storing it.
    void set_text(const base::string_t& text, bool bold = false);
    base::string_t text() const { return label_.text; }
    void set_text_xalign(float x);
    void set_ellipsize(int pango_ellipsize_mode);
    void set_label_size(int width, int height);
    void set_leading_image_size(uint32_t width, uint32_t height, uint32_t border);
    void set_trailing_image_size(uint32_t width, uint32_t height, uint32_t border);
    void set_border_width(uint32_t border);
    box_t& content_box() { return content_box_; }
    label_t& label() { return label_; }

    // Leading (before the label) and trailing images; an inactive picture
    // that is not given shows the active one.
    void set_images(const embedded_image_t& active, const embedded_image_t& inactive);
    void set_image(const embedded_image_t& active, const embedded_image_t& inactive);
    void set_pixbufs(GdkPixbuf* active, GdkPixbuf* inactive);
    void set_trailing_pixbufs(GdkPixbuf* active, GdkPixbuf* inactive);

    void on_clicked(const click_handler_t& handler);
    // Disabled buttons paint grey, ignore the mouse and cannot take focus.
    void set_enabled(bool enabled);
    bool is_enabled() const { return enabled_; }
    void set_toggle(bool toggle) { toggle_ = toggle; }
    void set_hovered(bool hovered);
    void set_pressed(bool pressed);
    void set_plain_colour(int r, int g, int b);
    void set_idle_colour(int r, int g, int b);
    void set_indicator_colour(int r, int g, int b);
    void set_hover_colour(int r, int g, int b);
    void set_active_colour(int r, int g, int b);
    void set_indicator(bool indicator);
    void set_border(bool border);
    // Label colour by state (disabled, selected, normal).
    void update_text_colour();

    bool pressed() const { return pressed_; }
    bool hovered() const { return hovered_; }
    bool focused() const { return focused_; }

protected:
    bool enabled_ = true;
    bool pressed_ = false;
    bool hovered_ = false;

private:
    struct image_part_t;
    void set_image_part(bool leading, GdkPixbuf* active, GdkPixbuf* inactive);
    void show_pictures(bool active_only);
    void toggle_step();
    bool on_press(GtkWidget*, GdkEvent*);
    bool on_release(GtkWidget*, GdkEvent*);
    bool on_enter(GtkWidget*, GdkEvent*);
    bool on_leave(GtkWidget*, GdkEvent*);
    bool on_focus_in(GtkWidget*, GdkEvent*);
    bool on_focus_out(GtkWidget*, GdkEvent*);
    bool on_key_release(GtkWidget*, GdkEvent*);
    bool draw_slot_handler(GtkWidget* widget, cairo_t* cr) { return draw(widget, cr); }

    label_t label_;
    bool focused_ = false;
    bool toggle_;
    box_t outer_box_;
    bool border_ = true;
    plain_widget_t trailing_image_;
    plain_widget_t leading_image_;
    pixbuf_holder_t leading_active_, leading_inactive_, trailing_active_, trailing_inactive_;
    box_t trailing_box_;
    box_t leading_box_;
    box_t content_box_;
    bool has_leading_image_ = false;
    bool has_trailing_image_ = false;
    rgb_t plain_colour_{255, 255, 255};
    rgb_t idle_colour_{231, 232, 229};
    rgb_t indicator_colour_{95, 136, 207};
    rgb_t hover_colour_{125, 166, 237};
    rgb_t active_colour_{125, 166, 237};
    bool indicator_ = false;
    click_handler_t click_handler_;
    bool selected_ = false;
    base::locked_ref_ptr_t<toggle_group_t> group_;
};

// A flat button in its owner's colour with a white label; on a colour too
// light for white (contrast below 3:1, such as #CCD0C4) the label is black
// unless the owner set its colour.
class push_button_t : public image_button_t {
public:
    // Flat in (r, g, b).
    push_button_t(int r, int g, int b);
    // Not flat: a plain image button (white, grey frame, black label) until
    // set_flat(true), which paints (255, 0, 255) until set_colour.
    push_button_t();
    ~push_button_t() override;

    bool draw(GtkWidget* widget, cairo_t* cr) override;
    base::string_t disabled_text_colour() const override;
    base::string_t selected_text_colour() const override;
    base::string_t normal_text_colour() const override;

    void set_colour(int r, int g, int b);
    // The label colour follows at the next update_text_colour.
    void set_flat(bool flat);
    void set_text_colour(const base::string_t& colour);
    void set_disabled_text_colour(const base::string_t& colour);
    void set_selected_text_colour(const base::string_t& colour);

private:
    bool flat_;
    rgb_t colour_;
    base::string_t disabled_text_colour_{"#6E6E6E"};
    base::string_t selected_text_colour_{"#FFFFFF"};
    base::string_t normal_text_colour_{"#FFFFFF"};
    bool own_text_colour_ = false;  // set_text_colour was called
};

// A clickable tab: grey with a slanted right edge and a bold white caption;
// an outline with a black caption while pressed under the pointer.
class tab_button_t : public clickable_event_box_t {
public:
    explicit tab_button_t(const base::string_t& text);
    ~tab_button_t() override;

    // Plain text, shown bold and white.
    void set_text(const base::string_t& text);
    const base::string_t& text() const { return text_; }
    void on_clicked(const click_handler_t& handler);
    bool pressed() const { return pressed_; }
    label_t& label() { return label_; }

private:
    void show_caption(const char* colour);
    bool draw(GtkWidget* widget, cairo_t* cr);
    bool on_press(GtkWidget*, GdkEvent*);
    bool on_release(GtkWidget*, GdkEvent*);
    bool on_enter(GtkWidget*, GdkEvent*);
    bool on_leave(GtkWidget*, GdkEvent*);

    box_t outer_box_;
    box_t right_spacer_;
    box_t left_spacer_;
    label_t label_;
    base::string_t text_;
    click_handler_t click_handler_;
    bool pressed_ = false;
    bool hovered_ = false;
};

}  // namespace ui
