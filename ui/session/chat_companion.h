// ui/session/chat_companion.h: the chat popup as the session page's chat
// panel: built when the page starts, shown where the bar's chat button
// asks; its lines are those of the session's chat model.
#pragma once

#include <memory>

#include "frontend/session/chat_seams.h"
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

// A panel that keeps `model` for as long as it lives.
std::unique_ptr<i_chat_panel_t> make_chat_panel(gui_app_t& app, std::shared_ptr<chat_model_t> model,
                                                i_chat_attention_listener_t* attention);

// Fills the companions' chat maker with one chat for every session: the
// one `model` (borrowed, outlives the companions).
void add_chat_companion(session_companions_t& companions, gui_app_t& app, chat_model_t& model,
                        i_chat_attention_listener_t* attention);

// A viewing session's chat: a model whose sender and source is the
// session's controller, reached only while bound. The controller's
// teardown (bind(nullptr)) lets it go at once, since the model (held by
// the page's panel too) may outlive it. The model ends on the GUI thread
// whichever thread lets it go last. Any thread.
std::shared_ptr<chat_model_t> make_viewer_chat(gui_app_t& app, ::session::i_chat_sender_t& sender,
                                               ::session::i_chat_source_t& source);

}  // namespace ui::session
