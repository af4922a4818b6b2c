// ui/session/chat_companion.cpp
#include "ui/session/chat_companion.h"

#include <gtk/gtk.h>

#include <mutex>
#include <utility>

#include "ui/gui_app.h"
#include "ui/session/chat_model.h"
#include "ui/session/chat_popup.h"

namespace ui::session {

namespace {

class chat_panel_t final : public i_chat_panel_t {
public:
    chat_panel_t(gui_app_t& app, std::shared_ptr<chat_model_t> kept, chat_model_t& model,
                 i_chat_attention_listener_t* attention)
        : kept_(std::move(kept)), popup_(app, attention, &model) {}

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
    bool has_unread() const override { return popup_.has_unread(); }

private:
    // Before the popup, which leaves the model when it goes.
    std::shared_ptr<chat_model_t> kept_;
    chat_popup_t popup_;
    bool built_ = false;
};

// The controller as the viewer chat's sender and source while bound; let
// go, it names no peer (a line without a client is not added) and sends
// nothing.
class controller_link_t final : public ::session::i_chat_sender_t,
                                public ::session::i_chat_source_t {
public:
    controller_link_t(::session::i_chat_sender_t& sender, ::session::i_chat_source_t& source)
        : sender_(&sender), source_(&source) {}
    // Waits for a call in progress, so the controller may go after it.
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        sender_ = nullptr;
        source_ = nullptr;
    }
    void send_text(const base::string_t& text) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (sender_)
            sender_->send_text(text);
    }
    ::session::chat_peer_t peer_info() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return source_ ? source_->peer_info() : ::session::chat_peer_t();
    }
    uint64_t running_time() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return source_ ? source_->running_time() : 0;
    }
    base::string_t vpn_local_address() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return source_ ? source_->vpn_local_address() : base::string_t();
    }
    base::string_t vpn_remote_address() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return source_ ? source_->vpn_remote_address() : base::string_t();
    }

private:
    mutable std::mutex mutex_;
    ::session::i_chat_sender_t* sender_;
    ::session::i_chat_source_t* source_;
};

// The link lives before the model that borrows it.
struct link_holder_t {
    link_holder_t(::session::i_chat_sender_t& sender, ::session::i_chat_source_t& source)
        : link(sender, source) {}
    controller_link_t link;
};

class viewer_chat_t final : private link_holder_t, public chat_model_t {
public:
    viewer_chat_t(gui_app_t& app, ::session::i_chat_sender_t& sender,
                  ::session::i_chat_source_t& source)
        : link_holder_t(sender, source), chat_model_t(app, &link) {
        set_source(&link);
        attach();
    }

    // A viewing session has no backend session: only the unbinding of
    // its teardown means something.
    void bind(service::backend_session_t* session) override {
        if (session)
            return;
        link.clear();
    }
};

}  // namespace

std::unique_ptr<i_chat_panel_t> make_chat_panel(gui_app_t& app, chat_model_t& model,
                                                i_chat_attention_listener_t* attention) {
    return std::make_unique<chat_panel_t>(app, nullptr, model, attention);
}

std::unique_ptr<i_chat_panel_t> make_chat_panel(gui_app_t& app, std::shared_ptr<chat_model_t> model,
                                                i_chat_attention_listener_t* attention) {
    if (!model)
        return nullptr;
    chat_model_t& shown = *model;
    return std::make_unique<chat_panel_t>(app, std::move(model), shown, attention);
}

void add_chat_companion(session_companions_t& companions, gui_app_t& app, chat_model_t& model,
                        i_chat_attention_listener_t* attention) {
    companions.chat_panel = [&app, &model, attention](::session::i_session_controller_t&) {
        return make_chat_panel(app, model, attention);
    };
}

std::shared_ptr<chat_model_t> make_viewer_chat(gui_app_t& app, ::session::i_chat_sender_t& sender,
                                               ::session::i_chat_source_t& source) {
    gui_app_t* owner = &app;
    return std::shared_ptr<chat_model_t>(
        new viewer_chat_t(app, sender, source), [owner](chat_model_t* model) {
            // Its observers and dispatcher belong to the GUI thread, which
            // may itself be waiting for the thread letting go.
            if (owner->is_gui_thread()) {
                delete model;
                return;
            }
            // Run or dropped unrun (the executor closing), it goes.
            auto held = std::make_shared<std::unique_ptr<chat_model_t>>(model);
            if (!owner->executor().post(base::closure_t([held] { held->reset(); }), nullptr))
                held->reset();
        });
}

}  // namespace ui::session
