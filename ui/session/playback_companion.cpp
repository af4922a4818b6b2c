#include "ui/session/playback_companion.h"

#include "frontend/session/playback_control.h"
#include "frontend/session/session_window.h"
#include "ui/panels/playback_controls.h"

namespace ui::session {

namespace {

class playback_companion_t final : public i_playback_controls_t {
public:
    explicit playback_companion_t(gui_context_t& context)
        : controls_(new ui::panels::playback_controls_t(context)) {}
    ~playback_companion_t() override { controls_->set_listener(nullptr); }

    GtkWidget* widget() override { return widget_gtk(*controls_); }
    void set_listener(::session::i_playback_listener_t* listener) override {
        // The session that reports a recording's progress also plays it:
        // its controls are the same object under its other interface.
        controls_->set_listener(dynamic_cast<::session::i_playback_control*>(listener));
    }
    void set_position(uint64_t ms) override { controls_->set_position(ms); }
    void set_duration(uint64_t ms) override { controls_->set_duration(ms); }
    void set_buffered(uint64_t ms) override {
        controls_->set_mark(ms);
        controls_->set_mark_shown(true);
    }
    // The pause button keeps its own state.
    void set_playing(bool) override {}

    ui::panels::playback_controls_t& controls() { return *controls_; }

private:
    base::ref_ptr_t<ui::panels::playback_controls_t> controls_;
};

}  // namespace

std::unique_ptr<i_playback_controls_t> make_playback_controls(gui_context_t& context) {
    return std::make_unique<playback_companion_t>(context);
}

ui::panels::playback_controls_t* playback_controls_of(i_playback_controls_t& companion) {
    auto* ours = dynamic_cast<playback_companion_t*>(&companion);
    return ours ? &ours->controls() : nullptr;
}

void add_playback_companion(session_companions_t& companions, gui_context_t& context) {
    companions.playback_controls = [&context] { return make_playback_controls(context); };
}

}  // namespace ui::session
