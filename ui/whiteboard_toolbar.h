// ui/whiteboard_toolbar.h: the viewer's strip of whiteboard buttons beside
// the remote screen: close, the drawing tools (one of them selected), the
// eraser, "Erase All" and a colour swatch that opens the palette. It keeps
// the current tool and colour and reports every choice to its listener; it
// sends nothing itself. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/math/color.h"
#include "base/memory/ref_counted.h"
#include "ui/colour_chooser.h"
#include "ui/widget.h"

namespace ui {

class gui_app_t;
class image_tile_t;
class toggle_group_t;

class whiteboard_toolbar_listener {
public:
    virtual ~whiteboard_toolbar_listener();
    virtual void on_close() = 0;
    virtual void on_tool(uint8_t tool) = 0;
    virtual void on_colour(uint8_t red, uint8_t green, uint8_t blue) = 0;
};

class whiteboard_toolbar : public widget_t {
public:
    // Tool codes the buttons report (as the whiteboard's packets number
    // them); 11 gives the pointer back to the desktop.
    static constexpr uint8_t tool_free_hand = 1, tool_filled_arrow = 8, tool_erase_all = 10,
                             tool_control = 11;
    // Every colour is drawn at this alpha.
    static constexpr uint8_t alpha = 119;
    static constexpr uint32_t button_count = 12;

    // `listener` is borrowed for the toolbar's life.
    whiteboard_toolbar(gui_app_t& app, whiteboard_toolbar_listener& listener);
    ~whiteboard_toolbar() override;

    // Marks the button of `tool` selected without reporting it: 0 and 11
    // the control button, 7 and 8 the arrow; codes without a button
    // change nothing.
    void select_tool(uint32_t tool);
    // Reports the current colour, then the current tool.
    void announce();
    uint8_t tool() const { return tool_; }
    const base::color_t& colour() const { return colour_; }

    // What the swatch and the palette call.
    void show_colour_popup();
    void colour_chosen(uint8_t red, uint8_t green, uint8_t blue);

    // The parts tests drive: button i in packing order (0 close ... 10
    // erase all), the swatch, the palette.
    widget_t& button(uint32_t index);
    colour_swatch_t& swatch() { return swatch_; }
    colour_chooser_popup_t& popup() { return *popup_; }
    // The tool button selected now; -1 when none.
    int32_t selected_button() const;

private:
    // The swatch's click and the palette's choice, two listeners of one
    // owner.
    struct swatch_anchor_t final : i_colour_listener_t {
        explicit swatch_anchor_t(whiteboard_toolbar& owner) : owner_(owner) {}
        void colour_chosen(uint8_t, uint8_t, uint8_t) override { owner_.show_colour_popup(); }
        whiteboard_toolbar& owner_;
    };
    struct palette_listener_t final : i_colour_listener_t {
        explicit palette_listener_t(whiteboard_toolbar& owner) : owner_(owner) {}
        void colour_chosen(uint8_t r, uint8_t g, uint8_t b) override {
            owner_.colour_chosen(r, g, b);
        }
        whiteboard_toolbar& owner_;
    };

    void build();
    void remove_all_children();
    // The close button's click: the listener's close, nothing else (the
    // tool chosen before is sent again when the toolbar comes back).
    void on_close_clicked();
    // A tool button's click: the tool is stored before the listener hears
    // it, so the toolbar already holds it during the call. A click on the
    // selected button reports its tool again.
    void on_tool_clicked(uint8_t tool);

    whiteboard_toolbar_listener& listener_;
    gui_app_t& app_;
    uint8_t tool_ = tool_free_hand;
    base::color_t colour_;
    base::locked_ref_ptr_t<toggle_group_t> group_;
    base::ref_ptr_t<image_tile_t> buttons_[button_count - 1];
    swatch_anchor_t anchor_{*this};
    palette_listener_t palette_listener_{*this};
    colour_swatch_t swatch_;
    std::unique_ptr<colour_chooser_popup_t> popup_;
    box_t filler_;
};

}  // namespace ui
