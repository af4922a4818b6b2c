// app/frontend/frontend_collab.h: the viewer's chat and whiteboard in the front
// end: a chat model for every session the front end makes, and the
// session page's companions that show it (the chat popup under the bar's
// chat button) and the whiteboard strip.
#pragma once

#include <functional>
#include <memory>

#include "ui/session/chat_popup.h"
#include "ui/session/session_bar.h"

namespace service {
class session_chat_t;
}
namespace session {
class i_session_controller_t;
}
namespace ui {
class gui_app_t;
}

namespace app {

class frontend_collab_t final : private ui::session::i_chat_attention_listener_t {
public:
    // `gui` outlives this object, which outlives every page it fills.
    explicit frontend_collab_t(ui::gui_app_t& gui);
    ~frontend_collab_t() override;
    frontend_collab_t(const frontend_collab_t&) = delete;
    frontend_collab_t& operator=(const frontend_collab_t&) = delete;

    // The chat of a new session; null for a controller of another kind
    // than the front end's. Any thread.
    std::shared_ptr<service::session_chat_t> make_chat(
        ::session::i_session_controller_t& controller);
    // The companions' chat panel (the popup over the page's session's
    // model) and whiteboard strip makers.
    void add_companions(ui::session::session_companions_t& companions);
    // Told on the GUI thread when a peer's line arrives while its popup is
    // hidden (the bar's chat button blinks).
    void set_attention(std::function<void()> attention) { attention_ = std::move(attention); }

private:
    void chat_attention() override;

    ui::gui_app_t& gui_;
    std::function<void()> attention_;
};

}  // namespace app
