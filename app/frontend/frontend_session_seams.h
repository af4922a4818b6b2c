// app/frontend/frontend_session_seams.h: what the front-end role gives its viewer's
// session controllers besides windows and views: the recent sessions (the
// roster model over the user's configuration), the desktop's clipboard
// with one clipboard per session, the in-app messages the sessions show or
// pass on, and the layout the session's page types with.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/text/string.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/inapp_messages.h"

namespace abook {
class roster_model_t;
}
namespace base {
class config_store_t;
}
namespace clipboard {
class clipboard_t;
}
namespace ui {
class gui_app_t;
class inapp_message_t;
class message_source_t;
}  // namespace ui
namespace ui::main {
class main_window_t;
}
namespace ui::session {
class gtk_clipboard_port_t;
}

namespace app {

// Sessions whose peer answered join the recent sessions of the user's
// roster ("qx.roster.items"), which the New Session page and the address
// bar read. Any thread.
class frontend_recent_sessions_t {
public:
    // `store` borrowed: the front end's configuration, which outlives it.
    explicit frontend_recent_sessions_t(base::config_store_t& store);
    frontend_recent_sessions_t(const frontend_recent_sessions_t&) = delete;
    frontend_recent_sessions_t& operator=(const frontend_recent_sessions_t&) = delete;
    ~frontend_recent_sessions_t();

    // As session::i_frontend_app_t::add_recent_session.
    void add(const base::string_t& address, uint32_t client_id);

private:
    std::unique_ptr<abook::roster_model_t> roster_;
};

// The front end's clipboard service: the desktop's CLIPBOARD through GTK,
// one monitor for the process, and a clipboard channel per session over
// its session channel. Made and destroyed on the GUI thread, after every
// session clipboard it made has gone; the rest any thread.
class frontend_clipboard_service_t final : public ::session::i_clipboard_service_t {
public:
    // `gui` borrowed: the process's GUI application, which outlives it.
    // Texts and file lists travel until the sessions say otherwise.
    explicit frontend_clipboard_service_t(ui::gui_app_t& gui);
    frontend_clipboard_service_t(const frontend_clipboard_service_t&) = delete;
    frontend_clipboard_service_t& operator=(const frontend_clipboard_service_t&) = delete;
    ~frontend_clipboard_service_t() override;

    uint32_t flags() const override;
    void set_text_flag(bool on) override;
    void set_file_flag(bool on) override;
    std::unique_ptr<::session::i_session_clipboard_t> make_session_clipboard(
        prot::session_channel_t& channel) override;

private:
    class keeper_t;
    void set_flag(uint32_t bit, bool on);

    ui::gui_app_t& gui_;
    std::unique_ptr<ui::session::gtk_clipboard_port_t> port_;
    std::unique_ptr<clipboard::clipboard_t> monitor_;
    // Listens from the first session's clipboard to the service's end: a
    // session's clipboard that goes is never the monitor's last listener,
    // so its end never waits for the GUI thread (which may itself wait for
    // the session's thread).
    std::unique_ptr<keeper_t> keeper_;
    std::atomic<bool> keeping_{false};
};

// The role's in-app messages as its sessions use them, over its message
// source (the account layer's message store). Any thread.
class frontend_inapp_messages_t final : public ::session::i_inapp_message_store_t {
public:
    // `source` borrowed: it outlives this object.
    explicit frontend_inapp_messages_t(ui::message_source_t& source);
    frontend_inapp_messages_t(const frontend_inapp_messages_t&) = delete;
    frontend_inapp_messages_t& operator=(const frontend_inapp_messages_t&) = delete;
    // Leaves the source with every sink still subscribed.
    ~frontend_inapp_messages_t() override;

    bool find_message(uint32_t channel, ::session::session_message_t& out) override;
    void subscribe(uint32_t channel, ::session::i_inapp_message_sink& sink) override;
    void unsubscribe(::session::i_inapp_message_sink& sink) override;

    // The session's part of a message: its text and delay, and the two
    // session-state values when the text holds both.
    static ::session::session_message_t session_message_of(const ui::inapp_message_t& message);

private:
    class relay_t;
    ui::message_source_t& source_;
    std::mutex lock_;
    std::vector<std::unique_ptr<relay_t>> relays_;
};

// The layout the page of `controller` types with, when it changed since
// the last answer; false off the GUI thread (the page's keyboard is read
// there only), without a window or page, or when unchanged.
bool page_layout_changed(ui::gui_app_t& gui, ui::main::main_window_t* window,
                         ::session::i_session_controller_t& controller, uint32_t& id);

}  // namespace app
