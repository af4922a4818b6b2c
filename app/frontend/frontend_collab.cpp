// app/frontend/frontend_collab.cpp
#include "app/frontend/frontend_collab.h"

#include "frontend/session/chat_seams.h"
#include "frontend/session/frontend_session.h"
#include "service/sessions/accept_item.h"
#include "ui/gui_app.h"
#include "ui/session/chat_companion.h"
#include "ui/session/chat_model.h"
#include "ui/session/whiteboard_companion.h"

namespace app {

frontend_collab_t::frontend_collab_t(ui::gui_app_t& gui) : gui_(gui) {}

frontend_collab_t::~frontend_collab_t() = default;

std::shared_ptr<service::session_chat_t> frontend_collab_t::make_chat(
    ::session::i_session_controller_t& controller) {
    auto* session = dynamic_cast<::session::frontend_session_t*>(&controller);
    if (!session)
        return nullptr;
    return ui::session::make_viewer_chat(gui_, session->chat_link(), session->chat_link());
}

void frontend_collab_t::add_companions(ui::session::session_companions_t& companions) {
    ui::session::add_whiteboard_companion(companions, gui_);
    companions.chat_panel = [this](::session::i_session_controller_t& controller)
        -> std::unique_ptr<ui::session::i_chat_panel_t> {
        auto* session = dynamic_cast<::session::frontend_session_t*>(&controller);
        if (!session)
            return nullptr;
        return ui::session::make_chat_panel(
            gui_,
            std::dynamic_pointer_cast<ui::session::chat_model_t>(session->chat_link().model()),
            this);
    };
}

void frontend_collab_t::chat_attention() {
    if (attention_)
        attention_();
}

}  // namespace app
