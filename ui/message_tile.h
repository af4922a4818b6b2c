// ui/message_tile.h: message_tile_t shows one in-app message as a tile of
// a fixed size: a coloured ground, a title and a text in their own colours,
// an optional picture, an optional close corner that a countdown can hold
// back, and a link a click opens. It tells its message source when it was
// clicked or closed; when it hides itself it dismisses its channel (not
// channels 100 to 103, which belong to the program's own dialogs) and calls
// its owner's close handler. message_popup_t holds one such tile in a
// panel shown over a window. Widgets on the GUI thread; set_message from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/log/log.h"
#include "ui/executor.h"
#include "ui/message_record.h"
#include "ui/widget.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace ui {

class gui_app_t;
class message_source_t;

class message_tile_t : public container_t {
public:
    // Mode bit 1 (value 2) arms the close corner's countdown.
    static constexpr uint32_t mode_plain = 1;
    static constexpr uint32_t mode_countdown = 3;
    // display_flags bits.
    static constexpr uint64_t hide_after_click = 0x1;
    static constexpr uint64_t close_corner = 0x2;
    // Pictures with a side above this are not decoded.
    static constexpr int max_picture_side = 8192;
    // Interaction reports.
    static constexpr uint8_t report_clicked = 1;
    static constexpr uint8_t report_closed = 2;

    using close_handler_t = std::function<void(uint32_t channel)>;

    // `app` and `source` are borrowed and outlive the tile.
    message_tile_t(gui_app_t& app, message_source_t& source, uint32_t mode);
    message_tile_t(const message_tile_t&) = delete;
    message_tile_t& operator=(const message_tile_t&) = delete;
    ~message_tile_t() override;

    // Any thread: a copy is shown on the GUI thread. Never shows the tile
    // itself again after it hid.
    void set_message(const inapp_message_t& message);
    inapp_message_t message() const { return message_; }
    void set_on_close(close_handler_t handler) { on_close_ = std::move(handler); }
    // Overrides what the message's flags said.
    void set_closable(bool closable);
    // The tile's size for its message: a channel 100-103 message's own size
    // (channel 102's picture 500 wide), 434 wide on channels 1 and 20-23;
    // with `clamp_to_screen` at most half the screen, with `apply_ui_scale`
    // times the display scale. Stored as the tile's size.
    std::pair<uint32_t, uint32_t> compute_size(bool clamp_to_screen, bool apply_ui_scale);

    // For tests: the close corner's count (0 once the icon shows).
    uint32_t countdown() const { return countdown_active_ ? counter_ : 0; }
    bool closable() const { return closable_; }
    GtkWidget* title_label() const { return title_; }
    GtkWidget* text_label() const { return text_; }
    GtkWidget* picture_box() const { return picture_box_; }
    // The release of a click at (x, y) of the tile, as GTK hands it on.
    void on_release(double x, double y);

private:
    void build();
    void apply();
    void show_text();
    void show_picture();
    void tick();
    void stop_timer();
    // The message's picture, at most max_picture_side a side; null when it
    // has none or it does not decode.
    GdkPixbuf* decode_picture() const;
    void hide();

    static int on_draw_ground(GtkWidget* widget, cairo_t* cr, message_tile_t* self);
    static int on_draw_corner(GtkWidget* widget, cairo_t* cr, message_tile_t* self);
    static int on_draw_picture(GtkWidget* widget, cairo_t* cr, message_tile_t* self);

    gui_app_t& app_;
    message_source_t& source_;
    uint32_t mode_;
    base::logger_t logger_{"message_tile"};
    ui_dispatcher_t dispatcher_;
    inapp_message_t message_;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* column_ = nullptr;
    GtkWidget* picture_box_ = nullptr;
    GtkWidget* title_ = nullptr;
    GtkWidget* text_ = nullptr;
    GdkPixbuf* picture_ = nullptr;
    GdkPixbuf* close_icon_ = nullptr;
    close_handler_t on_close_;
    bool closable_ = false;
    bool hide_on_click_ = false;
    bool countdown_active_ = false;
    bool clicked_ = false;
    uint32_t width_ = 212;
    uint32_t height_ = 150;
    uint32_t counter_ = 5;
    unsigned timer_ = 0;
};

// A panel holding one message tile. A message with the id it holds keeps
// the held copy; each set_message builds a fresh tile from it.
class message_popup_t : public container_t {
public:
    message_popup_t(gui_app_t& app, message_source_t& source, const inapp_message_t& message);
    message_popup_t(const message_popup_t&) = delete;
    message_popup_t& operator=(const message_popup_t&) = delete;
    ~message_popup_t() override;

    void set_message(const inapp_message_t& message);
    // Receives the held message's channel when the tile closes.
    void set_on_close(message_tile_t::close_handler_t handler) { on_close_ = std::move(handler); }
    message_tile_t* tile() const { return tile_.get(); }
    const inapp_message_t& held() const { return held_; }

private:
    gui_app_t& app_;
    message_source_t& source_;
    inapp_message_t held_;
    std::unique_ptr<message_tile_t> tile_;
    message_tile_t::close_handler_t on_close_;
};

}  // namespace ui
