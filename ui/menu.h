// ui/menu.h: popup and context menus. menu_t wraps a GtkMenu that slides
// along the screen edge instead of flipping; menu_item_t and
// image_menu_item_t wrap its entries, whose text notes in brackets when
// the feature behind the entry is not allowed or not supported in the
// session. Owners create the GTK objects, attach them, and pop the menu up
// themselves. GUI thread only.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

class gui_app_t;
struct embedded_image_t;

// The state word of one session feature: bit 0 allowed, bit 1 enabled,
// bit 3 supported; 0 means the entry is not gated.
inline uint32_t feature_bits(uint32_t state) { return state; }
inline bool feature_is_active(uint32_t state) { return (state & 0xBu) == 0xBu; }
inline bool feature_is_forbidden(uint32_t state) { return (state & 0x1u) == 0; }
inline bool feature_is_supported(uint32_t state) { return (state & 0x8u) != 0; }

// "popped-up" of a GtkMenu: the menu, the flipped and the final rectangle,
// whether it was flipped along x and y.
using popped_up_handler_t =
    base::callback_t<void(GtkMenu*, const GdkRectangle*, const GdkRectangle*, bool, bool)>;
template <>
struct slot_trampoline<popped_up_handler_t> {
    static void* get();
};

class menu_t : public widget_t {
public:
    explicit menu_t(GtkWidget* menu = nullptr);
    // Pops a shown menu down first.
    ~menu_t() override;
    // A GtkMenu reserves no indicator space and slides along the screen
    // edge (never flips or shrinks); the "popped-up" connection follows.
    void attach(GtkWidget* widget, const base::string_t& name) override;
    // Opens below `anchor`, its left edges aligned.
    void popup_below(GtkWidget* anchor);

    signal_slot_t<popped_up_handler_t> popped_up;
};

class menu_item_t : public bin_t {
public:
    explicit menu_item_t(GtkWidget* item = nullptr);
    ~menu_item_t() override;

    void show() override;
    // Moves to another GtkMenuItem: the content box is installed again on
    // demand and that item's own label is gated as by set_text.
    virtual void attach_item(GtkWidget* item, const gui_app_t* app, uint32_t feature_state);
    // Plain text; nothing for the empty text. With an application and a
    // gated, inactive feature: " (not allowed)" when forbidden, else
    // " (unsupported)" when not supported (translated), and the item made
    // insensitive until a later text finds the feature usable.
    virtual void set_text(const base::string_t& text, const gui_app_t* app, uint32_t feature_state);
    virtual void set_label(const base::string_t& text);
    virtual base::string_t text() const;
    // Replaces the item's children by the content box, once per attach.
    virtual void ensure_child();
    // Runs on "activate" before the owner's handler.
    virtual void activated();

    // The owner's handler, after the default one; the first one stays.
    void on_activate(const plain_handler_t& handler);
    box_t& content() { return content_; }

protected:
    void attach_base(GtkWidget* item, const gui_app_t* app, uint32_t feature_state);

private:
    box_t content_;
    // set_text made the item insensitive for a gated feature; what it was.
    bool gated_insensitive_ = false;
    bool gated_was_sensitive_ = true;
    plain_slot_t on_activate_slot_;
    plain_slot_t activate_slot_;
    bool content_installed_ = false;
};

// A picture and a text side by side inside the item.
class image_menu_item_t : public menu_item_t {
public:
    explicit image_menu_item_t(GtkWidget* item = nullptr);
    ~image_menu_item_t() override;

    void attach_item(GtkWidget* item, const gui_app_t* app, uint32_t feature_state) override;
    // The text through the label (escaped inside a colour span).
    void set_label(const base::string_t& text) override;
    base::string_t text() const override;
    void copy_image(GtkWidget* image);
    void set_image(const embedded_image_t& image);
    label_t& label() { return label_; }
    widget_t& image() { return image_; }

private:
    plain_widget_t image_;
    label_t label_;
};

}  // namespace ui
