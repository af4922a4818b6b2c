// ui/session/chat_companion.h: the chat popup as the session page's chat
// panel: built when the page starts, shown where the bar's chat button
// asks; its lines are those of the session's chat model.
#pragma once

#include <memory>

#include "ui/session/session_bar.h"

namespace ui {
class gui_app_t;
}

namespace ui::session {

class chat_model_t;
class i_chat_attention_listener_t;

// A panel over `model` (borrowed: it must outlive the panel); `attention`
// (may be null) hears each peer line that arrives while it is hidden.
std::unique_ptr<i_chat_panel_t> make_chat_panel(gui_app_t& app, chat_model_t& model,
                                                i_chat_attention_listener_t* attention);

// Fills the companions' chat maker for the session whose chat is `model`.
void add_chat_companion(session_companions_t& companions, gui_app_t& app, chat_model_t& model,
                        i_chat_attention_listener_t* attention);

}  // namespace ui::session
