// frontend/session/frontend_app.h: what the viewer's session controller
// needs of its front-end process (the application object), of the main
// window and of the main window's entry for the session. No GTK here: the
// GUI roles implement these in ui/.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/session_records.h"

namespace base {
class config_store_t;
class telemetry_t;
class executor_t;
class thread_pool_t;
}  // namespace base
namespace prot {
class session_channel_t;
}
namespace service {
class session_chat_t;
}
namespace vexnet {
class address_t;
}
namespace audio {
class i_audio_output_t;
class i_frame_source_t;
struct audio_format_t;
}  // namespace audio

namespace session {

class i_inapp_message_store_t;
class i_online_watch_t;
class i_session_controller_t;
class i_session_window_t;
class session_view_t;

// The main window's entry for one session (its tab and the actions that
// follow the session's state). Any thread.
class session_listener_t {
public:
    virtual ~session_listener_t();
    // The session's context, or null when the session has gone.
    virtual void set_session(i_session_controller_t* controller) = 0;
    // The peer's on/off reports: its desktop state, its encoder paused,
    // its privacy mode; and the monitor it shows (255: one without a name).
    virtual void on_desktop_state(bool on) { (void)on; }
    virtual void on_pause_state(bool on) { (void)on; }
    virtual void on_privacy_state(bool on) { (void)on; }
    virtual void on_monitor_report(uint8_t monitor) { (void)monitor; }
    // The service's record of the peer (its text and bytes) changed.
    virtual void on_peer_record() {}
    // The session's state changed: the actions that follow it are due
    // again. Null once the session closes.
    virtual void refresh(i_session_controller_t* controller) { (void)controller; }
    // The periodic refresh while the session runs (once a second): the
    // session's age and counters moved on.
    virtual void tick(i_session_controller_t& controller) { refresh(&controller); }
};

// The main window as the session controller reaches it. Any thread: the
// window carries widget work to the GUI thread.
class frontend_main_window_t {
public:
    virtual ~frontend_main_window_t();
    // A new session window for the controller; null when none can be made.
    virtual std::shared_ptr<i_session_window_t> create_session_window(
        i_session_controller_t& controller) = 0;
    // Opens one of the window's pages: 0 screen, -2 file manager, -3
    // playback, -5 VPN.
    virtual void add_page(i_session_window_t& window, int32_t code,
                          const base::string_t& title) = 0;
    // The entry of the session (borrowed for the controller's life).
    virtual session_listener_t* session_listener(i_session_controller_t& controller) = 0;
    virtual void remove_session_window(i_session_window_t& window) = 0;
    // Panel-list entry codes of the key-focus query.
    static constexpr int32_t panel_session = 10;
    // Panels the window shows when a session's page is given up: the
    // connect panel, or the address book for a window in that mode.
    static constexpr int32_t panel_connect = 0;
    static constexpr int32_t panel_address_book = 8;
    // The panel-list entry selected when a session is torn down.
    static constexpr int32_t panel_entry_closed = 7;
    virtual void show_panel(int32_t panel, i_session_controller_t& controller) {
        (void)panel;
        (void)controller;
    }
    // The window's mode (panel_address_book: it was opened as the address
    // book).
    virtual int32_t mode() { return 0; }
    virtual void select_panel_entry(int32_t entry) { (void)entry; }
    // The key-focus query: the current panel-list entry's code into `kind`
    // (panel_session: the session panel), `value` left or set; false when
    // the window has no answer.
    virtual bool key_focus(int32_t& kind, int32_t& value) {
        (void)kind;
        (void)value;
        return false;
    }
    // The local pointer while a session's view captures it: let go (true)
    // or held (false), and kept inside the session's page (true) or not.
    // The window does the pointer work on its own thread.
    virtual void set_local_pointer_free(bool free) { (void)free; }
    virtual void set_local_pointer_confined(i_session_controller_t& controller, bool confined) {
        (void)controller;
        (void)confined;
    }
};

// The clipboard of one session: made over the session's channel by the
// application's clipboard service, it carries what the local user copies
// to the peer and puts the peer's texts into the local clipboard until it
// goes. Destroyed off the GUI thread (its end waits for that thread).
class i_session_clipboard_t {
public:
    virtual ~i_session_clipboard_t();
};

// The front end's clipboard service: the desktop's clipboard of the
// process and which of its contents may travel (bit 0 texts, bit 1 file
// lists). Any thread.
class i_clipboard_service_t {
public:
    static constexpr uint32_t flag_text = 1;
    static constexpr uint32_t flag_files = 2;

    virtual ~i_clipboard_service_t();
    virtual uint32_t flags() const = 0;
    virtual void set_text_flag(bool on) = 0;
    virtual void set_file_flag(bool on) = 0;
    // A clipboard over `channel` (borrowed: the channel outlives it); null
    // when none can be made.
    virtual std::unique_ptr<i_session_clipboard_t> make_session_clipboard(
        prot::session_channel_t& channel) = 0;
};

// The front-end process as its session controller uses it.
class i_frontend_app_t {
public:
    virtual ~i_frontend_app_t();
    virtual base::config_store_t& config() = 0;
    // The pool whose control thread ("ctrl") builds, starts and tears
    // down the controller; its workers run the channel's handlers.
    virtual base::thread_pool_t& pool() = 0;
    virtual base::executor_t& gui_executor() = 0;
    // The process's identity as the session request carries it.
    virtual prot::ipc_user_identity_t own_identity() = 0;
    // Null in a process without a main window.
    virtual frontend_main_window_t* main_window() = 0;
    // The remote screen of a session over its session channel; it
    // subscribes to the screen packets itself. May throw
    // base::out_of_memory_exception_t.
    virtual std::unique_ptr<session_view_t> make_view(prot::session_channel_t& channel,
                                                      i_session_controller_t& controller) = 0;
    // The viewer's keyboard layout id (input::layout_id_of of the local
    // display's current layout) when it changed since the last call;
    // false when unchanged or unknown.
    // Asked on the thread that hands the session's keys on.
    virtual bool local_layout_changed(i_session_controller_t& controller, uint32_t& id) {
        (void)controller;
        (void)id;
        return false;
    }
    // The user's default recordings folder, where a session records unless
    // the settings name another; empty when unknown.
    virtual base::string_t recordings_dir() { return base::string_t(); }
    // Where the session's usage events go; null records none.
    virtual base::telemetry_t* telemetry() { return nullptr; }
    // The text of `key` in the user's language; empty when there is none.
    virtual base::string_t translate(const char* key) {
        (void)key;
        return base::string_t();
    }
    // The name the address book shows for the peer at `address`; empty
    // when no entry matches.
    virtual base::string_t address_book_name(const vexnet::address_t& address) {
        (void)address;
        return base::string_t();
    }
    // The session's chat model (its transcript takes the session's status
    // lines); null runs the session without one. Made once per controller;
    // the teardown unbinds it (bind(nullptr)), after which it must not
    // reach the controller, which may be gone.
    virtual std::shared_ptr<service::session_chat_t> make_chat(i_session_controller_t& controller) {
        (void)controller;
        return nullptr;
    }
    // The process's clipboard service; null without one (the service then
    // keeps the session's clipboard, told by IPC).
    virtual i_clipboard_service_t* clipboard_service() { return nullptr; }
    // The watch of remote clients' online state; null when the process has
    // none (a restarting peer is then not reconnected by itself).
    virtual i_online_watch_t* online_watch() { return nullptr; }
    // The in-app message store; null when the process keeps none (no
    // banner is shown and no session-state message is passed on).
    virtual i_inapp_message_store_t* inapp_messages() { return nullptr; }
    // The front end's connect operation, as the address bar runs it: a new
    // session to `address_text` (a trailing "/np": no direct connection)
    // with the channels `feature_flags`; start flags 8 mark a reconnect.
    // Any thread; the application makes and keeps the new controller.
    // False when no session could be made.
    virtual bool connect(const base::string_t& address_text, int32_t feature_flags,
                         int32_t start_flags) {
        (void)address_text;
        (void)feature_flags;
        (void)start_flags;
        return false;
    }
    // A session whose peer answered joins the recent sessions (the
    // roster's add_session): `address` is the peer's alias, else its
    // client ID, else "-", followed by the typed address's "/..." part.
    // Any thread.
    virtual void add_recent_session(const base::string_t& address, uint32_t client_id) {
        (void)address;
        (void)client_id;
    }
    // The signed-in user's account record as the session request carries
    // it (the service hands it to the peer): never a bearer credential.
    // Empty when nobody is signed in.
    virtual base::shared_buffer_t account_record() { return base::shared_buffer_t(); }
    // A closed controller is handed back: the application destroys it
    // later on the control thread, never within this call.
    virtual void release_session(i_session_controller_t& controller) { (void)controller; }
    // Where the session's sound plays: a stream on the sound server (the
    // sink of "qx.audio.playback_device", else the default one) pulling
    // from `source`. Throws base::exception_t when there is none.
    virtual std::unique_ptr<audio::i_audio_output_t> make_sound_output(
        const audio::audio_format_t& format, audio::i_frame_source_t& source);
};

}  // namespace session
