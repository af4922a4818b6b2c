// ui/session/chat_companion.cpp
#include "ui/session/chat_companion.h"

#include <gtk/gtk.h>

#include "ui/session/chat_model.h"
#include "ui/session/chat_popup.h"

namespace ui::session {

namespace {

class chat_panel_t final : public i_chat_panel_t {
public:
    chat_panel_t(gui_app_t& app, chat_model_t& model, i_chat_attention_listener_t* attention)
        : popup_(app, attention, &model) {}

    void start() override {
        if (!built_)
            popup_.build();
        built_ = true;
    }
    void set_delegate(::session::i_session_window_delegate_t*) override {}
    void show_at(int32_t x, int32_t y) override {
        // A click before the page started still opens the chat.
        start();
        popup_.show_at(gdk_screen_get_default(), x, y);
    }

private:
    chat_popup_t popup_;
    bool built_ = false;
};

}  // namespace

std::unique_ptr<i_chat_panel_t> make_chat_panel(gui_app_t& app, chat_model_t& model,
                                                i_chat_attention_listener_t* attention) {
    return std::make_unique<chat_panel_t>(app, model, attention);
}

void add_chat_companion(session_companions_t& companions, gui_app_t& app, chat_model_t& model,
                        i_chat_attention_listener_t* attention) {
    companions.chat_panel = [&app, &model, attention] {
        return make_chat_panel(app, model, attention);
    };
}

}  // namespace ui::session
