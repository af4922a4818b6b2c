// ui/standins/inapp_message.h: the view that shows one in-app message.
// Stands in until the main window's message tiles provide it (they replace
// this file); the interface is what the message dialog needs: a view that
// shows the message it found in its source and tells its owner when to
// redraw.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/label.h"
#include "ui/message_record.h"
#include "ui/message_source.h"
#include "ui/widget.h"

namespace ui {

class gui_app_t;

// A vertical box showing the message's title and text in two labels
// (plain text). GUI thread only.
class inapp_message_view_t : public box_t {
public:
    using notify_handler_t = base::callback_t<void(uint32_t)>;
    // The notification that asks the owner to redraw around the view.
    static constexpr uint32_t notify_redraw = 102;

    inapp_message_view_t(gui_app_t& app, const message_source_t& source, uint32_t mode);
    ~inapp_message_view_t() override;

    // Shows the message; its "shown as new" display flag becomes the
    // view's flag. Tells the owner to redraw.
    void set_message(const inapp_message_t& message);
    void on_notify(const notify_handler_t& handler);
    void set_flag(bool flag) { flag_ = flag; }
    bool flag() const { return flag_; }
    uint32_t mode() const { return mode_; }
    const inapp_message_t& message() const { return message_; }
    // Calls the owner's handler with `code` (when one is set).
    void notify(uint32_t code);

    text_label_t& title_label() { return title_; }
    text_label_t& text_label() { return text_; }

private:
    uint32_t mode_;
    bool flag_ = false;
    inapp_message_t message_;
    notify_handler_t handler_;
    text_label_t title_;
    text_label_t text_;
};

}  // namespace ui
