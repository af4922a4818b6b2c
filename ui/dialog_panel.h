// ui/dialog_panel.h: the in-window dialog: a full-size backdrop over its
// host's content with a card in the middle (icon, title, body, buttons at
// the right), and the host side of the contract (panel_host_base_t): one
// panel at a time, the host's content hidden meanwhile, a dismissed panel
// taken down at once and deleted on the next turn of the main loop, calls
// from other threads posted to the GUI thread.
#pragma once

#include <cstdint>

#include "base/math/color.h"
#include "base/memory/array.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/boxes.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

class dialog_panel_t;

// What a window that shows panels offers them. Both calls may come from
// any thread.
class panel_host_t {
public:
    virtual ~panel_host_t();
    virtual void dismiss() = 0;
    // Takes the panel (heap-allocated, not yet owned by anyone) over.
    virtual void present(dialog_panel_t* panel) = 0;
};

class dialog_panel_t : public painted_box_t {
public:
    // The least backdrop, in pixels, on each side of the card (or body).
    static constexpr int backdrop_margin = 20;

    // The card form. Windows pass the card colour (92, 133, 204) and the
    // backdrop (128, 128, 128, 255).
    dialog_panel_t(const embedded_image_t& icon, const base::string_t& title, int card_r,
                   int card_g, int card_b, const base::color_t& backdrop);
    // The card-less form: the body centred on the grey backdrop.
    dialog_panel_t();
    ~dialog_panel_t() override;

    // Focuses the first button; nothing without buttons.
    void grab_focus() override;
    // Asks the host to take the panel down (the host deletes it later).
    // Nothing without a host.
    void dismiss();

    // Buttons are shared references, shown left to right at the card's
    // right edge.
    void set_buttons(const base::array_t<base::ref_ptr_t<widget_t>>& buttons);
    void rebuild_button_row();
    // Plain text in "DejaVu Sans Light 18" above the body; "" removes it.
    void set_title(const base::string_t& text);
    text_label_t& title_label() { return title_; }
    void hide_buttons();
    void show_buttons();
    void set_card_size(int width, int height);
    // Under the card, 500 wide.
    void add_below_card(widget_t& widget);
    void redraw_column();

    box_t& body() { return body_; }
    accent_box_t* card() const { return card_.get(); }
    panel_host_t* host() const { return host_; }
    const base::array_t<base::ref_ptr_t<widget_t>>& buttons() const { return buttons_; }

protected:
    // For panels that rearrange the card: the icon column holds the icon
    // and, under it, an expanding filler; the card column holds the card
    // and what add_below_card put under it.
    box_t& icon_column() { return icon_column_; }
    widget_t& icon() { return icon_; }
    box_t& icon_filler() { return icon_filler_; }
    box_t& card_column() { return card_column_; }

    // Attaches a new GtkBox to `wrapper`.
    static box_t* new_box(box_t& wrapper, bool vertical, int spacing);

private:
    friend void panel_present(dialog_panel_t* panel, panel_host_t& host);
    void build_frame(bool with_card);

    box_t body_;
    box_t icon_column_;
    plain_widget_t icon_;
    box_t icon_filler_;
    uint8_t card_r_ = 0, card_g_ = 0, card_b_ = 0;
    box_t top_spacer_, bottom_spacer_, middle_row_;
    box_t left_spacer_;
    box_t card_column_;
    base::ref_ptr_t<accent_box_t> card_;
    box_t right_spacer_;
    box_t content_row_;
    box_t text_column_;
    text_label_t title_;
    base::array_t<base::ref_ptr_t<widget_t>> buttons_;
    box_t button_row_;
    box_t button_filler_;
    panel_host_t* host_ = nullptr;
};

// Stores the host, has it present the panel, then focuses the panel's
// first button. The host owns the panel from then on.
void panel_present(dialog_panel_t* panel, panel_host_t& host);

// The host contract for windows: derive, then call host_attach with the box
// panels go into and the content they cover.
class panel_host_base_t : public panel_host_t {
public:
    explicit panel_host_base_t(gui_executor_t& executor);
    // Detaches first (nothing posted for the host runs afterwards), then
    // deletes the shown panel.
    ~panel_host_base_t() override;

    // `root`: a GtkBox of the host; `content`: the host's own widget in it.
    // Both borrowed (forgotten when GTK destroys them). Attaches the
    // dispatcher; call once.
    void host_attach(GtkWidget* root, GtkWidget* content);

    void present(dialog_panel_t* panel) override;
    // Removes the panel now and deletes it on the next turn of the main
    // loop, so the button whose handler dismissed it can finish its own
    // release code.
    void dismiss() override;
    dialog_panel_t* shown_panel() const { return shown_.get(); }

protected:
    ui_dispatcher_t dispatcher_;

private:
    void take_down(bool defer);

    GtkWidget* root_ = nullptr;
    GtkWidget* content_ = nullptr;
    base::ref_ptr_t<dialog_panel_t> shown_;
};

}  // namespace ui
