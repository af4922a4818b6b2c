// ui/session/whiteboard_companion.cpp
#include "ui/session/whiteboard_companion.h"

#include <gtk/gtk.h>

#include "ui/whiteboard_toolbar.h"

namespace ui::session {

namespace {

class toolbar_companion_t final : public i_whiteboard_toolbar_t,
                                  private whiteboard_toolbar_listener {
public:
    toolbar_companion_t(gui_app_t& app, i_whiteboard_toolbar_listener_t& page)
        : page_(page), toolbar_(app, *this) {
        // The strip builds itself shown; the page shows it when the user
        // opens the whiteboard.
        gtk_widget_hide(widget());
    }
    ~toolbar_companion_t() override = default;

    GtkWidget* widget() override { return widget_gtk(toolbar_); }
    void send_current() override { toolbar_.announce(); }
    void select_tool_item(uint32_t tool) override { toolbar_.select_tool(tool); }

private:
    void on_close() override { page_.close(); }
    void on_tool(uint8_t tool) override { page_.select_tool(tool); }
    void on_colour(uint8_t red, uint8_t green, uint8_t blue) override {
        page_.select_colour(red, green, blue);
    }

    i_whiteboard_toolbar_listener_t& page_;
    whiteboard_toolbar toolbar_;
};

}  // namespace

std::unique_ptr<i_whiteboard_toolbar_t> make_whiteboard_toolbar(
    gui_app_t& app, i_whiteboard_toolbar_listener_t& listener) {
    return std::make_unique<toolbar_companion_t>(app, listener);
}

void add_whiteboard_companion(session_companions_t& companions, gui_app_t& app) {
    companions.whiteboard = [&app](i_whiteboard_toolbar_listener_t& listener) {
        return make_whiteboard_toolbar(app, listener);
    };
}

}  // namespace ui::session
