// frontend/session/frontend_session.h: the viewer's controller of one
// outgoing session in the front-end process: the host of the session's
// parts. It opens its own mailbox channel to the local service, sends the
// session request, answers the authentication (auth_exchange_t), tracks
// the peer's feature states (session_features_t), keeps its settings per
// peer (session_settings_t), builds the remote view through the
// application when the session starts and sends the start options, and
// serves its session window as delegate. Each feature is a part it owns
// and hands a narrow i_session_link_t (send on the channels, post to its
// threads): input (keys, pointer, pen), view settings and quality, the
// view's operations (cursor, capture, relative mouse), sound, VPN,
// tunnels, chat, clipboard, playback, in-app messages, the service's
// actions, the peer's reports and the wait for a restarting peer; callers
// reach a part through its accessor.
//
// Threads: construction, start, the session start and the teardown run on
// the pool's control thread ("ctrl"); the channel's handlers on its
// workers; password answers on the GUI executor (cancelled at teardown).
// The window is called from any of them (it re-issues widget work). Each
// part's header names its own threads and lock; the host's two guard the
// window, listener, results and system-information receiver (lock_) and
// the view (view_lock_).
//
// States: 1 connecting, 2 running, 5 closing, 6 closed. A close during any
// of them tears down once: the window is detached, the view stopped, the
// channel stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/errors/result.h"
#include "base/text/string.h"
#include "frontend/session/auth_exchange.h"
#include "frontend/session/chat_seams.h"
#include "frontend/session/connect_request.h"
#include "frontend/session/frontend_chat.h"
#include "frontend/session/frontend_clipboard.h"
#include "frontend/session/frontend_inapp.h"
#include "frontend/session/frontend_input.h"
#include "frontend/session/frontend_playback.h"
#include "frontend/session/frontend_reports.h"
#include "frontend/session/frontend_restart_watch.h"
#include "frontend/session/frontend_service_actions.h"
#include "frontend/session/frontend_sound.h"
#include "frontend/session/frontend_switches.h"
#include "frontend/session/frontend_tunnels.h"
#include "frontend/session/frontend_view_ops.h"
#include "frontend/session/frontend_view_settings.h"
#include "frontend/session/frontend_vpn.h"
#include "frontend/session/session_features.h"
#include "frontend/session/session_preferences.h"
#include "frontend/session/session_settings.h"
#include "frontend/session/session_window.h"
#include "frontend/session/system_info_seam.h"
#include "frontend/session/wake_road.h"
#include "frontend/session/window_delegate.h"
#include "ipc/config_handover.h"
#include "prot/session_codes.h"

namespace base {
class config_binding_t;
class logger_t;
class periodic_timer_t;
class stopwatch_t;
}  // namespace base
namespace ipc {
class ipc_channel_t;
}
namespace prot {
class session_channel_t;
}
namespace file_transfer {
class file_channel_t;
class channel_sender_t;
}  // namespace file_transfer

namespace session {

class i_clipboard_service_t;
class i_frontend_app_t;
class i_session_link_t;
class session_listener_t;
class session_view_t;

class frontend_session_t final : public i_session_controller_t,
                                 public i_status_popover_listener_t,
                                 private i_auth_sink_t {
public:
    enum state_t : uint32_t {
        state_connect = 1,
        state_running = 2,
        state_accept = 3,
        state_closing = 5,
        state_closed = 6,
    };

    // The connect road; on the pool's control thread. Throws
    // base::construct_exception_t ("Service connection failed.") when the
    // service cannot be reached (the caller found no service: an invalid
    // handle); no window exists then.
    frontend_session_t(i_frontend_app_t& app, const connect_request_t& request);
    // The accept road: the service connected to this front end for a
    // viewing session; the controller takes the oldest pending request of
    // `listener` (borrowed for the call). Throws base::construct_exception_t
    // ("Unable to accept.") when there is none. Channels 125; the peer's
    // address arrives with the session information.
    frontend_session_t(i_frontend_app_t& app, ipc::ipc_channel_t& listener);
    ~frontend_session_t() override;
    frontend_session_t(const frontend_session_t&) = delete;
    frontend_session_t& operator=(const frontend_session_t&) = delete;

    // Wires the channel and sends the session request; on "ctrl". Only in
    // states 1 and 3, and once. When the application's message store holds
    // a start message and a window exists (not in playback), the window
    // shows it first and the start waits for the window's answer
    // (message_action, or the page's start request), at most the limit
    // of inapp().
    void start();
    // Ends the session: `leave_window` gives the main window back to its
    // connect panel (or its address book); `end` also hands the closed
    // controller back to the application. A pending restart's volatile
    // token is dropped. Once the session is closed, a call with `end`
    // only hands the controller back.
    void disconnect(bool leave_window, bool end);
    // The page asks: 100 start (states 1 and 3 only), 102 close.
    void on_page_request(uint32_t code);
    // The remote view exists: the TCP tunnels start, and the VPN when the
    // session was asked for with it and the peer's VPN configures itself;
    // the store's delayed message is armed once (not in playback) and the
    // session hears the session-state messages from now on.
    void on_view_ready();

    // --- The session as it is ---
    uint32_t session_state() const { return state_.load(); }
    session_road_t road() const { return road_; }
    result_t last_result() const;
    uint64_t remote_caps() const { return caps_.load(); }
    uint16_t remote_os_kind() const { return remote_os_kind_.load(); }
    bool has_view() const;
    // Runs `f` with the view under the view lock; false without a view.
    bool call_view(const std::function<void(session_view_t&)>& f);
    // Microseconds since the construction, then since the session began to
    // run.
    int64_t session_age_us() const;
    // The peer's connection: attribute bits (vexnet::conn_attr_t) and the
    // kind the peer-record notice gave (0 none yet, then 2 or 1).
    uint32_t connection_attributes() const { return conn_attr_.load(); }
    uint32_t connection_kind() const { return session_state_extra_.load(); }
    // Teardowns run so far (0 or 1).
    uint32_t teardown_count() const { return teardowns_.load(); }
    // The session ended with the sides switched (the front end reads it
    // when the session has ended).
    bool switched_sides() const { return switched_sides_.load(); }
    // The facts the availability tests read, as they are now.
    session_facts_t facts();
    // The user draws on the remote screen.
    bool drawing() const { return drawing_.load(); }

    // --- The parts: callers reach each feature through its accessor ---
    session_settings_t& settings() { return settings_; }
    session_features_t& features() { return features_; }
    session_preferences_t& preferences() { return preferences_; }
    // The authentication with the service.
    auth_exchange_t& auth() { return auth_; }
    // The session's two file systems (this machine's and the peer's) and
    // the server of what this side offers; lives as long as the
    // controller and is stopped at the teardown.
    file_transfer::file_channel_t& file_channel() { return *files_; }
    // Keys, text, pointer, pen and layouts on their way to the peer.
    frontend_input_t& input_part() { return input_; }
    // What the session start read and the switches changed, with the
    // quality.
    frontend_view_settings_t& viewing() { return viewing_; }
    // The remote cursor, pointer capture, relative mouse and the view's
    // own switches.
    frontend_view_ops_t& view_ops() { return view_ops_; }
    // The feature switches (input, sound, blocked input, privacy, the
    // account lock, the encoding mode, retransmit, adaptive quality).
    frontend_switches_t& switches() { return switches_; }
    // The clipboard's directions and the service's clipboard notices.
    frontend_clipboard_t& clipboard() { return clipboard_; }
    // A recording's playback (the request names `recording`), through the
    // service's player.
    frontend_playback_t& playback() { return playback_; }
    // What the service carries out for the session (elevation,
    // recording, restart, desktop sessions).
    frontend_service_actions_t& service_actions() { return actions_; }
    // The peer's VPN, its settings and the service's reports of it.
    frontend_vpn_t& vpn() { return vpn_; }
    // The chat model's sender and source; any thread.
    frontend_chat_t& chat_link() { return chat_; }
    // The session's in-app messages and the start's wait for the window.
    frontend_inapp_t& inapp() { return inapp_; }
    // The peer's last on/off and monitor reports.
    frontend_reports_t& reports() { return reports_; }
    // The wait for a restarting peer and the watch of its online state.
    frontend_restart_watch_t& restart_watch() { return restart_; }

    // --- What the host sends itself (frontend_actions.cpp,
    // frontend_session_events.cpp) ---
    // One option packet to the peer (none in playback).
    void send_option(uint32_t code, int32_t value);
    void release_remote_keys() { send_option(prot::option_release_keys, 0); }
    void request_refresh() { send_option(prot::option_stream_reset, 0); }
    // Switch sides (service command 0), relative mouse let go first.
    void switch_sides();
    // The key menu's special keys by index (2 to 83), to a peer that takes
    // them; bit 3 of `flags` releases. False when nothing was sent.
    bool send_special_key(uint16_t index, uint16_t flags);
    // Option 13 with width × 65536 + height, when the peer takes it.
    bool request_viewport_size(uint32_t width, uint32_t height);
    // Option 15 when the peer reports its system (false else).
    bool request_sysinfo();
    // Tells the main window's entry that the session's actions are due
    // again (null once the session closes), then meets the lossless wish.
    void refresh_actions();
    // Stored for the peer; the window shows or hides its keyboard.
    void set_show_keyboard(bool on);
    // The session page's title: for a recording the playback tab's text,
    // else the address-book name of the peer, else its address.
    base::string_t tab_title();

    // i_status_popover_listener_t: the peer's answer (0x1e) reaches the
    // receiver once, on the GUI executor; a newer request replaces an
    // unanswered one. Nothing is asked while the session closes, without
    // a receiver or from a peer without system information (capability
    // 13). The teardown hides a receiver still waiting.
    void request_system_information(i_system_info_receiver_t* receiver) override;
    // Running with a window, capability 13 and the peer's "sysinfo"
    // permission allowed.
    bool system_information_allowed() override;
    uint64_t capabilities() override { return caps_.load(); }

    // i_session_controller_t
    void close(bool leave_page, bool final) override;
    void submit_password(const base::string_t& text, bool remember) override;
    void submit_two_factor_code(const base::string_t& text) override;
    // A new session to the same peer through the application's connect
    // operation (the channels kept), then this one closes.
    void reconnect() override;
    void wake_on_lan() override { actions_.send_wake_on_lan(); }
    // The wake road of this session's peer: a wake-up dialog's requests
    // and the service's answers.
    std::shared_ptr<i_wake_service_t> wake_service() override { return wake_road_; }
    // The window's answer to the message it shows: a start held for it
    // goes on.
    void message_action(uint32_t action) override;
    void set_comment_pending(bool) override {}
    // The rules the tunnel dialog ended with start the tunnels when all
    // are usable.
    void apply_tcp_tunnels(const tcp_tunnel_set_t& rules) override;
    void submit_comment(uint64_t, const base::string_t&) override {}
    bool is_playback() override { return road_ == road_playback; }
    void stream_marker(uint8_t stream, uint64_t flags) override;
    uint32_t feature_state(uint32_t index) override;
    void notice_backlog(bool) override {}
    void notice_decoder_problem() override { send_option(prot::option_stream_reset, 0); }
    void notice_display_changed() override {}
    void notice_first_frame() override { on_view_ready(); }
    void begin_drawing() override { drawing_ = true; }
    void end_drawing() override { drawing_ = false; }

    // What the page forwards to the controller; the window is handed it.
    i_session_window_delegate_t& window_delegate() { return window_delegate_; }
    peer_info_t peer_info();

private:
    static const base::logger_t& logger();
    frontend_session_t(i_frontend_app_t& app, const connect_request_t& request, session_road_t road,
                       ipc::ipc_channel_t* listener);
    // i_auth_sink_t
    void send_to_service(const prot::packet_t& packet) override;
    void ask_password(bool prompt_flag, uint32_t prompt_value) override;
    void ask_two_factor_code() override;
    void show_wait_for_accept() override;
    void submit_given_password(const base::string_t& password, bool remember);
    void submit_password_impl(const base::string_t& password, bool remember);

    void setup();
    void send_service_command(uint32_t command, const base::string_t& text_a = {},
                              const base::string_t& text_b = {});
    // Whether a key may go without force: the remote view has the keyboard
    // and the main window shows the session.
    bool key_focus_allows();
    // What the input part reads of the session.
    input_facts_t input_facts();
    // What the view's part is given.
    view_ops_context_t view_ops_context();
    void on_session_started();
    // Asks the control thread to close; `final` marks the last request
    // (later ones do nothing) and hands the controller back once closed.
    void request_close(bool final);
    // On "ctrl": closes with `flags` (bit 0: hand back when closed).
    void close_session(uint32_t flags);
    void teardown();
    // The main window's entry is refreshed once a second while the
    // session runs.
    void on_tick();
    // The "session_settings" usage event, once per session: at the final
    // result, else at the teardown.
    void log_session_settings();
    void log_usage(const char* name, const base::string_t& parameters);
    std::shared_ptr<i_session_window_t> window() const;
    // The peer as the transcript and the pages name it: alias, else client
    // ID, else "-".
    base::string_t peer_display_text();
    // The recent-sessions entry: the display text and the typed address's
    // "/..." part (a trailing "/np" left out).
    base::string_t recent_session_text();
    // A status line of the session's transcript (codes of chat_line_t).
    void add_chat_line(uint32_t code, uint32_t client_id, const base::string_t& text);
    // What the chat part reads of the session (peer, clock, VPN).
    chat_facts_t chat_facts();
    // A new global key-suppression choice reaches the window of a session
    // without a choice of its own.
    void on_suppress_keys_changed();
    // Session start: full screen and the on-screen keyboard as the
    // settings ask.
    void apply_start_presentation();

    // What the parts may ask of this host (in frontend_session.cpp).
    class link_t;
    // The packets of both channels (session_handlers.h).
    class handlers_t;
    i_frontend_app_t& app_;
    const std::unique_ptr<i_session_link_t> link_;
    // Before the channels, so it outlives their subscriptions.
    const std::unique_ptr<handlers_t> handlers_;
    // Handed to the window; early, so it outlives the window's hold on it.
    frontend_window_delegate_t window_delegate_{*this};
    const connect_request_t request_;
    const session_road_t road_;
    std::atomic<uint32_t> state_{state_connect};
    std::atomic<uint64_t> caps_{0};
    std::atomic<uint16_t> remote_os_kind_{0};
    std::atomic<uint32_t> teardowns_{0};
    std::atomic<bool> close_requested_{false};
    std::atomic<uint32_t> close_flags_{0};
    // The session ended because the sides were switched.
    std::atomic<bool> switched_sides_{false};
    // Ticks while the session runs (not in playback).
    std::unique_ptr<base::periodic_timer_t> ticker_;
    // Started at the construction and never restarted, so any thread
    // reads it without a lock; the session began to run at run_start_us_
    // on it.
    const std::unique_ptr<const base::stopwatch_t> session_clock_;
    std::atomic<int64_t> run_start_us_{0};
    std::atomic<uint32_t> conn_attr_{0};
    std::atomic<uint32_t> session_state_extra_{0};
    std::atomic<bool> settings_logged_{false};
    mutable std::mutex lock_;  // window, listener, results
    // The view; its calls run under it, never under lock_, so a view
    // may reach the window and the controller.
    mutable std::mutex view_lock_;
    result_t last_result_{0, 0};
    std::shared_ptr<i_session_window_t> window_;
    session_listener_t* listener_ = nullptr;
    std::unique_ptr<session_view_t> view_;
    // Shared with a wake-up dialog that may outlive the controller.
    std::shared_ptr<wake_road_t> wake_road_ =
        std::make_shared<wake_road_t>([this] { actions_.send_wake_on_lan(); });
    // Null on the playback road and in a process without one.
    i_clipboard_service_t* const app_service_;
    session_settings_t settings_;
    session_preferences_t preferences_;
    session_features_t features_;
    // The client configuration the service hands over on the channel.
    ipc::config_handover_t handover_;
    std::unique_ptr<ipc::ipc_channel_t> channel_;
    std::unique_ptr<prot::session_channel_t> session_channel_;
    auth_exchange_t auth_;
    // Over session_channel_, so they go before it.
    std::unique_ptr<file_transfer::channel_sender_t> file_sender_;
    std::unique_ptr<file_transfer::file_channel_t> files_;
    frontend_clipboard_t clipboard_{
        *link_,       settings_,         features_,
        app_service_, *session_channel_, [this] { return caps_.load(); }};
    frontend_sound_t sound_{app_, *link_};
    frontend_view_settings_t viewing_{settings_, *link_};
    frontend_input_t input_;
    frontend_reports_t reports_;
    frontend_playback_t playback_{*link_};
    frontend_tunnels_t tunnels_{app_, *link_};
    frontend_vpn_t vpn_{*link_, preferences_, features_};
    frontend_service_actions_t actions_{app_, *link_, auth_, request_, road_};
    base::string_t remote_alias_;
    // The popover waiting for the peer's system information; under lock_.
    i_system_info_receiver_t* sysinfo_receiver_ = nullptr;
    // Late: its time-outs' change callbacks reach the view, so they go
    // first.
    frontend_view_ops_t view_ops_;
    frontend_switches_t switches_;
    // The app's chat model, made in the constructor, takes it.
    frontend_chat_t chat_;
    std::atomic<bool> drawing_{false};
    frontend_restart_watch_t restart_{app_, settings_, auth_, [this] { reconnect(); }};
    frontend_inapp_t inapp_{app_, *link_, [this] { start(); }};
    // Last: their callbacks reach the window.
    std::unique_ptr<base::config_binding_t> show_keyboard_watch_;
    std::unique_ptr<base::config_binding_t> suppress_keys_watch_;
};

}  // namespace session
