// tests/frontend/session/frontend_fixture.h: the viewer's session
// controller against a service end in this process over real mailboxes:
// the service's listener accepts the controller's channel and records what
// arrives, IPC packets and the session packets unpacked from their frames.
// Every test file of the controller and its parts runs on this fixture;
// its stand-ins live in an unnamed namespace, one copy per test file.
#pragma once

#include "frontend/session/frontend_session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/telemetry.h"
#include "base/text/encoding.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/inapp_messages.h"
#include "frontend/session/session_view.h"
#include "frontend/session/tunnel_seam.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/session_channel.h"
#include "prot/transfer_packets.h"
#include "service/admission/authenticator.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/accept_item.h"
#include "service/sessions/session_components.h"
#include "session/audio/opus_codec.h"
#include "session/audio/playback_device.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/session.h"
#include "session/tunnel/tcp_tunnel_elements.h"
#include "tests/service/auth_vectors.h"
#include "tests/session/support/quiet_window.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace session {
namespace {

using service::test::hex;
using service::test::run;

base::process_handle_t self_handle(uint64_t tag) {
    base::process_handle_t h;
    h.pid = getpid();
    h.tag = tag;
    return h;
}

// Thread-safe list of what happened, one line each.
class journal_t {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    size_t count(const std::string& head) const {
        size_t n = 0;
        for (const std::string& l : lines())
            n += l.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }
    bool wait_for(const std::string& head, size_t n = 1) const {
        return ::test::wait_until([&] { return count(head) >= n; });
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class fake_window_t final : public ::test::quiet_session_window_t, public i_permission_listener_t {
public:
    explicit fake_window_t(journal_t& j) : j_(j) {}
    void dismiss_dialog() override { j_.add("window dismiss"); }
    bool has_dialog() override { return covered; }
    void set_delegate(i_session_window_delegate_t* d) override {
        delegate_ = d;
        j_.add(d ? "window attach" : "window detach");
    }
    i_session_window_delegate_t* delegate() override { return delegate_; }
    void show_state_dialog(int32_t kind, result_t r) override {
        j_.add("window state " + std::to_string(kind) + " " + std::to_string(r.category()) + " " +
               std::to_string(r.code()));
    }
    void show_failure_dialog(uint32_t kind, uint32_t value) override {
        j_.add("window failure " + std::to_string(kind) + " " + std::to_string(value));
    }
    void show_password_dialog(bool remember, uint32_t flags) override {
        j_.add("window password " + std::to_string(remember) + " " + std::to_string(flags));
    }
    void show_password_refused_dialog(bool remember, uint32_t flags) override {
        j_.add("window refused password " + std::to_string(remember) + " " + std::to_string(flags));
    }
    void show_two_factor_dialog() override { j_.add("window two-factor"); }
    void set_session_id(uint64_t id) override { session_id_ = id; }
    uint64_t session_id() override { return session_id_; }
    void permission_changed(uint32_t index, uint32_t state) override {
        j_.add("permission " + std::to_string(index) + " " + std::to_string(state));
    }
    void vpn_state(uint32_t state, uint32_t type, const base::string_t& detail) override {
        j_.add("window vpn state " + std::to_string(state) + " " + std::to_string(type) + " " +
               detail.c_str());
    }
    void vpn_traffic(uint64_t sent, uint64_t received) override {
        j_.add("window vpn traffic " + std::to_string(sent) + " " + std::to_string(received));
    }
    void vpn_addresses(const base::string_t& local, const base::string_t& peer) override {
        j_.add(std::string("window vpn addresses ") + local.c_str() + " " + peer.c_str());
    }
    void show_virtual_keyboard(bool show, bool at_start) override {
        j_.add("window keyboard " + std::to_string(show) + " " + std::to_string(at_start));
    }
    void drawing_event(uint32_t event) override {
        j_.add("window drawing " + std::to_string(event));
    }
    void set_keyboard_grab_allowed(bool allowed) override {
        j_.add("window grab " + std::to_string(allowed));
    }
    void show_playback_controls(i_playback_listener_t* listener) override {
        j_.add(listener ? "window playback controls" : "window no playback controls");
    }
    void playback_control(uint32_t kind, uint64_t value) override {
        j_.add("window playback " + std::to_string(kind) + " " + std::to_string(value));
    }
    void show_tcp_tunnel_dialog(const tcp_tunnel_set_t& rules) override {
        {
            std::lock_guard<std::mutex> hold(tunnels_lock_);
            tunnels_ = rules;
        }
        j_.add("window tunnel dialog");
    }
    tcp_tunnel_set_t tunnels() {
        std::lock_guard<std::mutex> hold(tunnels_lock_);
        return tunnels_;
    }
    void update_keyboard_layout(uint32_t layout) override {
        j_.add("window layout " + std::to_string(layout));
    }
    void release_view() override { j_.add("window release view"); }
    void show_terminal_dialog() override { j_.add("window terminal"); }
    void show() override { j_.add("window show"); }
    void show_message(const base::string_t& message, uint32_t type, uint32_t action,
                      bool in_main_window) override {
        j_.add(std::string("window message ") + message.c_str() + " " + std::to_string(type) + " " +
               std::to_string(action) + " " + std::to_string(in_main_window));
    }

    std::atomic<bool> covered{false};

private:
    journal_t& j_;
    std::atomic<i_session_window_delegate_t*> delegate_{nullptr};
    std::atomic<uint64_t> session_id_{0};
    std::mutex tunnels_lock_;
    tcp_tunnel_set_t tunnels_;
};

class fake_listener_t final : public session_listener_t {
public:
    explicit fake_listener_t(journal_t& j) : j_(j) {}
    void set_session(i_session_controller_t* c) override {
        j_.add(c ? "listener session" : "listener none");
    }
    void on_desktop_state(bool on) override { j_.add("listener desktop " + std::to_string(on)); }
    void on_pause_state(bool on) override { j_.add("listener paused " + std::to_string(on)); }
    void on_privacy_state(bool on) override { j_.add("listener privacy " + std::to_string(on)); }
    void on_monitor_report(uint8_t monitor) override {
        j_.add("listener monitor " + std::to_string(monitor));
    }
    void on_peer_record() override { j_.add("listener record"); }
    void refresh(i_session_controller_t* c) override {
        j_.add(c ? "listener refresh" : "listener closed");
    }
    void tick(i_session_controller_t&) override { j_.add("listener tick"); }

private:
    journal_t& j_;
};

class fake_main_window_t final : public frontend_main_window_t {
public:
    explicit fake_main_window_t(journal_t& j) : j_(j), listener_(j) {}
    std::shared_ptr<i_session_window_t> create_session_window(i_session_controller_t&) override {
        j_.add("main create");
        window = std::make_shared<fake_window_t>(j_);
        return window;
    }
    void add_page(i_session_window_t&, int32_t code, const base::string_t&) override {
        j_.add("page " + std::to_string(code));
    }
    session_listener_t* session_listener(i_session_controller_t&) override { return &listener_; }
    void remove_session_window(i_session_window_t&) override { j_.add("main remove"); }
    void show_panel(int32_t panel, i_session_controller_t&) override {
        j_.add("main panel " + std::to_string(panel));
    }
    int32_t mode() override { return mode_value.load(); }
    void select_panel_entry(int32_t entry) override {
        j_.add("main entry " + std::to_string(entry));
    }
    void set_local_pointer_free(bool free) override {
        j_.add("main pointer free " + std::to_string(free));
    }
    void set_local_pointer_confined(i_session_controller_t&, bool confined) override {
        j_.add("main pointer confined " + std::to_string(confined));
    }
    std::atomic<int32_t> mode_value{0};
    bool key_focus(int32_t& kind, int32_t& value) override {
        if (focus_kind < 0)
            return false;
        kind = focus_kind;
        value = focus_value;
        return true;
    }

    std::shared_ptr<fake_window_t> window;
    // The key-focus answer: a negative kind answers nothing.
    std::atomic<int32_t> focus_kind{-1};
    std::atomic<int32_t> focus_value{0};

private:
    journal_t& j_;
    fake_listener_t listener_;
};

class fake_view_t final : public ::test::quiet_session_view_t {
public:
    fake_view_t(journal_t& j, const std::atomic<bool>& focused) : j_(j), focused_(focused) {}
    bool has_key_focus() const override { return focused_.load(); }
    ~fake_view_t() override { j_.add("view gone"); }
    void start() override { j_.add("view start"); }
    void stop() override { j_.add("view stop"); }
    bool is_ready() const override { return true; }
    bool is_busy() const override { return busy.load(); }
    static inline std::atomic<bool> busy{false};
    void set_view_mode(uint32_t mode) override {
        mode_ = mode;
        j_.add("view mode " + std::to_string(mode));
    }
    uint32_t view_mode() const override { return mode_; }
    void set_follow_remote_cursor(bool on) override {
        j_.add("view follow cursor " + std::to_string(on));
    }
    void set_follow_remote_focus(bool on) override {
        j_.add("view follow focus " + std::to_string(on));
    }
    void set_monitor_switch_timeouts(uint64_t a, uint64_t b, uint64_t c) override {
        j_.add("view timeouts " + std::to_string(a) + " " + std::to_string(b) + " " +
               std::to_string(c));
    }
    bool request_full_screen(bool on) override {
        j_.add("view full screen " + std::to_string(on));
        return true;
    }
    int32_t current_monitor() const override { return 1; }
    void select_monitor(int32_t index) override { j_.add("view select " + std::to_string(index)); }
    void follow_monitor(int32_t index) override { j_.add("view follow " + std::to_string(index)); }
    void set_night_mode(bool on) override { j_.add("view night " + std::to_string(on)); }
    bool request_screenshot() override {
        j_.add("view screenshot");
        return true;
    }

private:
    journal_t& j_;
    const std::atomic<bool>& focused_;
    std::atomic<uint32_t> mode_{1};
};

class fake_usage_t final : public base::telemetry_t {
public:
    explicit fake_usage_t(journal_t& j) : j_(j) {}
    void log_event(uint16_t category, const base::string_t& name,
                   const base::string_t& parameters) override {
        j_.add("usage " + std::to_string(category) + " " + name.c_str() + " " + parameters.c_str());
    }

private:
    journal_t& j_;
};

// The session's transcript: its status lines only.
class fake_chat_t final : public service::session_chat_t {
public:
    explicit fake_chat_t(journal_t& j) : j_(j) {}
    void add_status_line(uint32_t code, uint32_t client_id, const base::string_t& name,
                         bool) override {
        j_.add("chat " + std::to_string(code) + " " + std::to_string(client_id) + " " +
               name.c_str());
    }
    void add_received(const base::string_t& text) override {
        j_.add(std::string("chat heard ") + text.c_str());
    }
    void add_sent(const base::string_t&) override {}
    void request(uint64_t, uint64_t) override {}
    base::string_t transcript() const override { return base::string_t(); }
    void bind(service::backend_session_t* session) override {
        if (!session)
            j_.add("transcript unbound");
    }
    void attach() override {}
    void detach() override {}

private:
    journal_t& j_;
};

// The account manager's online watch: one observer, reported by the test.
class fake_online_watch_t final : public i_online_watch_t {
public:
    explicit fake_online_watch_t(journal_t& j) : j_(j) {}
    void watch(uint32_t client_id, i_online_observer_t& observer) override {
        std::lock_guard<std::mutex> hold(lock_);
        observer_ = &observer;
        j_.add("watch " + std::to_string(client_id));
    }
    void unwatch(i_online_observer_t& observer) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (observer_ == &observer)
            observer_ = nullptr;
        j_.add("unwatch");
    }
    // False when nobody watches.
    bool report(uint32_t flags, uint32_t client_id) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!observer_)
            return false;
        observer_->on_peer_online(flags, client_id);
        return true;
    }

private:
    journal_t& j_;
    std::mutex lock_;
    i_online_observer_t* observer_ = nullptr;
};

// The in-app message store: holds one message per channel and records who
// subscribes; `publish` plays a new message of a channel to its sinks.
class fake_message_store_t final : public i_inapp_message_store_t {
public:
    explicit fake_message_store_t(journal_t& j) : j_(j) {}
    void put(const session_message_t& message) {
        std::lock_guard<std::mutex> hold(lock_);
        messages_[message.channel] = message;
    }
    void publish(const session_message_t& message) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [sink, channel] : sinks_)
            if (channel == message.channel)
                sink->send_inapp_message_state(message);
    }
    size_t sinks() {
        std::lock_guard<std::mutex> hold(lock_);
        return sinks_.size();
    }
    bool find_message(uint32_t channel, session_message_t& out) override {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = messages_.find(channel);
        if (found == messages_.end())
            return false;
        out = found->second;
        return true;
    }
    void subscribe(uint32_t channel, i_inapp_message_sink& sink) override {
        std::lock_guard<std::mutex> hold(lock_);
        sinks_.emplace_back(&sink, channel);
        j_.add("store subscribe " + std::to_string(channel));
    }
    void unsubscribe(i_inapp_message_sink& sink) override {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase_if(sinks_, [&](const auto& entry) { return entry.first == &sink; });
        j_.add("store unsubscribe");
    }

private:
    journal_t& j_;
    std::mutex lock_;
    std::map<uint32_t, session_message_t> messages_;
    std::vector<std::pair<i_inapp_message_sink*, uint32_t>> sinks_;
};

// The application's clipboard service: records the flags it is told and
// each session clipboard it makes and sees go.
class fake_clipboard_service_t final : public i_clipboard_service_t {
public:
    explicit fake_clipboard_service_t(journal_t& j) : j_(j) {}
    uint32_t flags() const override { return flags_.load(); }
    void set_text_flag(bool on) override { set(flag_text, on); }
    void set_file_flag(bool on) override { set(flag_files, on); }
    std::unique_ptr<i_session_clipboard_t> make_session_clipboard(
        prot::session_channel_t& channel) override {
        j_.add("clipboard made");
        return std::make_unique<clipboard_t>(j_, listening.load() ? &channel : nullptr, *this);
    }

    // Whether the clipboards made take the peer's texts (0x11), as the
    // real one does, each call lingering on the receiving thread.
    std::atomic<bool> listening{false};
    std::atomic<uint32_t> texts_heard{0};
    // Calls that found their clipboard gone when they ended.
    std::atomic<uint32_t> late_calls{0};

private:
    class clipboard_t final : public i_session_clipboard_t {
    public:
        clipboard_t(journal_t& j, prot::session_channel_t* channel,
                    fake_clipboard_service_t& service)
            : j_(j), channel_(channel), service_(service) {
            if (channel_)
                channel_->subscribe(base::prot::make_packet_handler(this, &clipboard_t::on_text));
        }
        ~clipboard_t() override {
            if (channel_)
                channel_->unsubscribe(base::prot::make_packet_handler(this, &clipboard_t::on_text));
            state_ = 0xdead;
            j_.add("clipboard ended");
        }

    private:
        void on_text(prot::sess_clipboard_pkt_t&) {
            service_.texts_heard.fetch_add(1);
            // Long enough for the clipboard's end to come meanwhile.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            if (state_ != alive)
                service_.late_calls.fetch_add(1);
        }
        static constexpr uint32_t alive = 0x600d;
        journal_t& j_;
        prot::session_channel_t* channel_;
        fake_clipboard_service_t& service_;
        volatile uint32_t state_ = alive;
    };
    void set(uint32_t bit, bool on) {
        const uint32_t now = on ? (flags_.fetch_or(bit) | bit) : (flags_.fetch_and(~bit) & ~bit);
        j_.add("clipboard flags " + std::to_string(now));
    }
    journal_t& j_;
    std::atomic<uint32_t> flags_{flag_text | flag_files};
};

class fake_app_t final : public i_frontend_app_t {
public:
    explicit fake_app_t(journal_t& j, const std::string& user_conf)
        : j_(j), gui_executor_(gui_), main_(j), usage_(j) {
        const std::string& defaults = app::config_default_table();
        store_.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        store_.add_file_layer(app::config_layer_user, base::string_t(user_conf.c_str()), true);
        pool_.start();
        gui_.start("gui");
    }
    ~fake_app_t() override {
        gui_.stop();
        pool_.stop();
    }
    base::config_store_t& config() override { return store_; }
    base::thread_pool_t& pool() override { return pool_; }
    base::executor_t& gui_executor() override { return gui_executor_; }
    prot::ipc_user_identity_t own_identity() override {
        prot::ipc_user_identity_t own;
        own.number = 111;
        own.name = "qxa";
        return own;
    }
    frontend_main_window_t* main_window() override { return &main_; }
    std::unique_ptr<session_view_t> make_view(prot::session_channel_t&,
                                              i_session_controller_t&) override {
        j_.add("view made");
        if (view_fails)
            throw base::out_of_memory_exception_t();
        return std::make_unique<fake_view_t>(j_, view_focused);
    }
    bool local_layout_changed(session::i_session_controller_t&, uint32_t& id) override {
        std::lock_guard<std::mutex> hold(layout_lock_);
        if (!next_layout_)
            return false;
        id = *next_layout_;
        next_layout_.reset();
        return true;
    }
    // The viewer's layout changes to `id` (seen at the next key).
    void change_layout(uint32_t id) {
        std::lock_guard<std::mutex> hold(layout_lock_);
        next_layout_ = id;
    }

    base::telemetry_t* telemetry() override { return &usage_; }
    base::string_t translate(const char* key) override {
        return std::string(key) == "qx.main_bar.session_playback_tab" ? "Playback" : "";
    }
    base::string_t address_book_name(const vexnet::address_t& address) override {
        std::lock_guard<std::mutex> hold(layout_lock_);
        const auto found = book_names.find(address.client_id());
        return found == book_names.end() ? base::string_t() : base::string_t(found->second.c_str());
    }
    // The address book's names by client ID (under layout_lock_).
    std::map<uint32_t, std::string> book_names;
    base::string_t recordings_dir() override { return "/home/u/recordings"; }
    std::shared_ptr<service::session_chat_t> make_chat(i_session_controller_t&) override {
        return std::make_shared<fake_chat_t>(j_);
    }
    i_online_watch_t* online_watch() override { return with_watch ? &watch_ : nullptr; }
    i_inapp_message_store_t* inapp_messages() override {
        return with_messages ? &messages_ : nullptr;
    }
    std::atomic<bool> with_messages{false};
    fake_message_store_t& messages() { return messages_; }
    i_clipboard_service_t* clipboard_service() override {
        return with_clipboard ? &clipboard_ : nullptr;
    }
    std::atomic<bool> with_clipboard{false};
    bool connect(const base::string_t& address, int32_t flags, int32_t start_flags) override {
        j_.add(std::string("app connect ") + address.c_str() + " " + std::to_string(flags) + " " +
               std::to_string(start_flags));
        return true;
    }
    void release_session(i_session_controller_t&) override { j_.add("app release"); }
    void add_recent_session(const base::string_t& address, uint32_t client_id) override {
        j_.add(std::string("recent ") + address.c_str() + " " + std::to_string(client_id));
    }
    base::shared_buffer_t account_record() override { return account; }
    base::shared_buffer_t account;
    // No sound server here unless a test plays one.
    std::unique_ptr<audio::i_audio_output_t> make_sound_output(
        const audio::audio_format_t& format, audio::i_frame_source_t& source) override {
        if (!sound_output)
            throw base::exception_t(base::string_t("no sound here"));
        return sound_output(format, source);
    }
    std::function<std::unique_ptr<audio::i_audio_output_t>(const audio::audio_format_t&,
                                                           audio::i_frame_source_t&)>
        sound_output;
    fake_online_watch_t& watch() { return watch_; }
    std::atomic<bool> with_watch{true};

    app::config_store_t store_;
    std::atomic<bool> view_fails{false};
    std::atomic<bool> view_focused{true};
    fake_main_window_t& main() { return main_; }
    fake_clipboard_service_t& clipboard() { return clipboard_; }

private:
    journal_t& j_;
    base::thread_pool_t pool_{2};
    base::job_thread_t gui_;
    base::job_thread_executor_t gui_executor_;
    std::mutex layout_lock_;
    std::optional<uint32_t> next_layout_;
    fake_main_window_t main_;
    fake_usage_t usage_;
    fake_online_watch_t watch_{j_};
    fake_clipboard_service_t clipboard_{j_};
    fake_message_store_t messages_{j_};
};

// The service: listens, accepts the controller's channel, records.
class service_end_t {
public:
    // `dial`: the service connects to the front end's listening channel
    // (the accept road) instead of listening itself.
    service_end_t(const ::test::name_scope_t& names, base::thread_pool_t& pool, journal_t& j,
                  bool dial = false)
        : pool_(pool), j_(j), listener_(pool), channel_(pool), peer_(channel_, -1, false) {
        using base::prot::make_packet_handler;
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_request));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_answer));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_credential));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_result));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_recording));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_code));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_event));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_command));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_wake));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_terminal));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_message_state));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_vpn));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_restart));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_playback));
        tunnel::register_tunnel_elements();
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_tunnels));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_option));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_pointer));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_text));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_tool));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_chat));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_begin));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_end));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_key));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_legacy_key));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_key_request));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_motion));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_file_request));
        channel_.set_disconnect_handler([this] { j_.add("service closed"); });
        if (dial) {
            EXPECT_TRUE(channel_.connect(names.prefix(), self_handle(2), self_handle(1)));
            pool_.ctrl_executor().invoke([this] { channel_.start(); });
            return;
        }
        listener_.set_request_handler([this] {
            if (channel_.accept(listener_))
                (void)pool_.ctrl_executor().post([this] { channel_.start(); }, this);
        });
        EXPECT_TRUE(listener_.listen(names.prefix(), self_handle(2)));
        pool_.ctrl_executor().invoke([this] { listener_.start(); });
    }
    ~service_end_t() {
        // No request handler runs after the listener's stop; then no
        // start it posted is left.
        pool_.ctrl_executor().invoke([this] { listener_.stop(); });
        pool_.ctrl_executor().cancel(this);
        pool_.ctrl_executor().invoke([this] { channel_.stop(); });
    }
    void send(const prot::packet_t& packet) { channel_.send(packet); }
    void send_to_session(const prot::packet_t& packet) { peer_.send(packet, 0, -1); }
    // Where the controller's file requests go; empty: only journaled.
    void set_file_server(std::function<void(const prot::file_request_pkt_t&)> server) {
        std::lock_guard<std::mutex> hold(lock_);
        file_server_ = std::move(server);
    }

    ipc::ipc_password_answer_pkt_t answer() const {
        std::lock_guard<std::mutex> hold(lock_);
        return answer_;
    }
    ipc::ipc_session_request_pkt_t request() const {
        std::lock_guard<std::mutex> hold(lock_);
        return request_;
    }

private:
    void on_request(ipc::ipc_session_request_pkt_t& p) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            request_.address = p.address;
            request_.flags = p.flags;
            request_.value = p.value;
            request_.identity = p.identity;
            request_.account_data = p.account_data;
        }
        j_.add("service request " + std::to_string(p.kind) + " " + std::to_string(p.value));
        if (!p.target_text.empty())
            j_.add(std::string("service target ") + p.target_text.c_str());
    }
    void on_playback(ipc::ipc_session_option_pkt_t& p) {
        j_.add("service playback " + std::to_string(p.kind) + " " + std::to_string(p.flag) + " " +
               std::to_string(p.value) + " " + std::to_string(p.value64));
    }
    void on_answer(ipc::ipc_password_answer_pkt_t& p) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            answer_.block_a = p.block_a;
            answer_.block_b = p.block_b;
            answer_.flag = p.flag;
        }
        j_.add("service answer");
    }
    void on_credential(ipc::ipc_auth_pkt_t& p) {
        j_.add("service credential " + std::to_string(p.kind) + " " +
               base::to_hex(p.block).c_str());
    }
    void on_result(ipc::ipc_result_pkt_t& p) {
        j_.add("service result " + std::to_string(p.result.category()) + " " +
               std::to_string(p.result.code()));
    }
    void on_recording(ipc::ipc_recording_outgoing_pkt_t& p) {
        j_.add("service recording " + std::to_string(p.auto_start) + " " + p.path.c_str());
    }
    void on_vpn(ipc::ipc_vpn_request_pkt_t& p) {
        std::string line = "service vpn " + std::to_string(p.kind);
        for (const vexnet::ip_address_t* a :
             {&p.address_a, &p.address_b, &p.address_c, &p.address_d})
            line += std::string(" ") + a->to_string().c_str();
        j_.add(line);
    }
    // The tunnel set by listen port: "listen" this side's, "connect" the
    // peer's.
    void on_tunnels(ipc::ipc_tunnel_rules_pkt_t& p) {
        const auto* set = dynamic_cast<const tunnel::tcp_tunnel_set_element_t*>(p.rules.get());
        std::string line = "service tunnels";
        if (!set) {
            j_.add(line + " without a set");
            return;
        }
        const auto add = [&](const char* what, const tunnel::tcp_tunnel_port_map_t& map) {
            std::map<uint16_t, std::string> sorted;
            for (const auto& [port, target] : map)
                sorted[port] = std::string(target.host.c_str()) + ":" + std::to_string(target.port);
            for (const auto& [port, target] : sorted)
                line += std::string(" ") + what + " " + std::to_string(port) + ">" + target;
        };
        add("listen", set->set.listen_map());
        add("connect", set->set.connect_map());
        j_.add(line);
    }
    void on_restart(ipc::ipc_pkt_1e_t& p) {
        j_.add("service restart " + std::to_string(p.code) + " " + p.text_a.c_str() + "|" +
               p.text_b.c_str());
    }
    void on_code(ipc::ipc_pkt_51_t& p) { j_.add(std::string("service code ") + p.text.c_str()); }
    void on_event(ipc::ipc_pkt_14_t& p) { j_.add("service event " + std::to_string(p.value)); }
    void on_command(ipc::ipc_pkt_17_t& p) {
        j_.add("service command " + std::to_string(p.command) + " " + std::to_string(p.flags) +
               " " + p.text_a.c_str() + "|" + p.text_b.c_str() + "|" + p.text_c.c_str());
    }
    void on_wake(ipc::ipc_wake_pkt_t&) { j_.add("service wake"); }
    void on_terminal(ipc::ipc_terminal_session_pkt_t& p) {
        j_.add("service terminal " + std::to_string(p.kind) + " " + p.user_name.c_str() + "|" +
               p.user_domain.c_str() + "|" + p.password.c_str() + " " +
               std::to_string(p.feature_bits));
    }
    void on_message_state(ipc::ipc_pkt_5a_t& p) {
        j_.add("service message " + std::to_string(p.value_a) + " " + std::to_string(p.value_b));
    }
    void on_option(prot::sess_option_pkt_t& p) {
        j_.add("option " + std::to_string(p.option) + "=" + std::to_string(p.value));
    }
    void on_pointer(prot::sess_pointer_pkt_t& p) {
        std::string line = "pointer " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                           std::to_string(p.buttons);
        if (p.extended)
            line += " by " + std::to_string(int32_t(p.scroll_a)) + " " +
                    std::to_string(int32_t(p.scroll_b));
        j_.add(line);
    }
    void on_tool(prot::sess_wb_tool_pkt_t& p) { j_.add("board tool " + std::to_string(p.tool)); }
    void on_chat(prot::sess_chat_pkt_t& p) { j_.add(std::string("peer chat ") + p.text.c_str()); }
    void on_begin(prot::sess_wb_begin_pkt_t& p) {
        j_.add("board begin " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
               std::to_string(p.colour.r));
    }
    void on_end(prot::sess_wb_end_pkt_t& p) {
        j_.add("board end " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
               std::to_string(p.alt));
    }
    void on_text(prot::sess_text_input_pkt_t& p) { j_.add(std::string("text ") + p.text.c_str()); }
    void on_key(prot::sess_key_event_pkt_t& p) {
        j_.add("key " + std::to_string(p.op) + " " + std::to_string(p.code) + " " +
               std::to_string(p.mods) + " " + std::to_string(p.ch) + " #" +
               std::to_string(p.sequence()));
    }
    void on_legacy_key(prot::sess_legacy_key_pkt_t& p) {
        j_.add("legacy " + std::to_string(p.key_op) + " " + std::to_string(p.key) + " " +
               std::to_string(p.key_mods));
    }
    void on_key_request(prot::sess_key_request_pkt_t& p) {
        j_.add("secure attention #" + std::to_string(p.sequence()));
    }
    void on_file_request(prot::file_request_pkt_t& p) {
        j_.add("file request " + std::to_string(p.request));
        std::lock_guard<std::mutex> hold(lock_);
        if (file_server_)
            file_server_(p);
    }
    void on_motion(prot::sess_pointer_event_pkt_t& p) {
        j_.add("motion " + std::to_string(p.event.kind) + " " +
               std::to_string(p.event.contacts.size()));
    }

    base::thread_pool_t& pool_;
    journal_t& j_;
    ipc::ipc_channel_t listener_;
    ipc::ipc_channel_t channel_;
    prot::session_channel_t peer_;
    mutable std::mutex lock_;
    ipc::ipc_password_answer_pkt_t answer_;
    ipc::ipc_session_request_pkt_t request_;
    std::function<void(const prot::file_request_pkt_t&)> file_server_;
};

class frontend_session_test : public testing::Test {
protected:
    frontend_session_test() : app(journal, dir.file("user.conf")) {}
    ~frontend_session_test() override {
        destroy();
        service.reset();
    }

    connect_request_t request(int32_t flags = 1, const char* password = "") {
        connect_request_t r;
        r.address = vexnet::address_t::from_client_id(123456789);
        r.prefix = names.prefix();
        r.own = self_handle(1);
        r.service = self_handle(2);
        r.feature_flags = flags;
        r.password = password;
        return r;
    }
    void make(const connect_request_t& r, bool with_service = true) {
        // One service end per controller: it accepts one channel.
        service.reset();
        if (with_service)
            service = std::make_unique<service_end_t>(names, app.pool(), journal);
        app.pool().ctrl_executor().invoke([&] {
            try {
                controller = std::make_unique<frontend_session_t>(app, r);
            } catch (const base::construct_exception_t& e) {
                failure = e.what();
            }
        });
    }
    void start() {
        app.pool().ctrl_executor().invoke([&] { controller->start(); });
        ASSERT_TRUE(journal.wait_for("service request"));
    }
    // A controller whose session runs with a peer of `caps`.
    void running(uint64_t caps = 0, int32_t flags = 1) {
        make(request(flags));
        start();
        run_session(caps);
    }
    void destroy() {
        if (controller)
            app.pool().ctrl_executor().invoke([&] { controller.reset(); });
    }
    // The peer as the service describes it, then the session runs.
    void run_session(uint64_t caps, uint32_t client = 7, uint32_t attributes = 0,
                     uint16_t os_kind = 2) {
        ipc::ipc_session_features_pkt_t info;
        info.identity.number = client;
        info.identity.name = "qxb";
        info.caps.caps = caps;
        info.caps.os_kind = os_kind;
        info.attributes.set(attributes);
        service->send(info);
        ipc::ipc_session_info_pkt_t connected;
        connected.identity.number = client;
        connected.identity.name = "qxb";
        connected.caps.caps = caps;
        connected.caps.os_kind = os_kind;
        connected.attributes.set(attributes);
        service->send(connected);
        ASSERT_TRUE(::test::wait_until(
            [&] { return controller->session_state() == frontend_session_t::state_running; }));
    }
    std::string user_text(const char* key) {
        base::string_t text;
        const base::config_store_t& store = app.store_;
        if (!store.get_from(uint32_t(app::config_layer_user), base::string_t(key), text, nullptr,
                            nullptr))
            return "<none>";
        return text.c_str();
    }
    // The start's options (the last is 10) went out; the journal starts
    // afresh.
    void start_options_sent() {
        ASSERT_TRUE(journal.wait_for("option 10=1"));
        journal.clear();
    }
    // The input permission as the peer reports it (wire id 4).
    void allow_input(uint32_t bits) {
        service->send_to_session(prot::sess_feature_state_pkt_t(4, bits));
        ASSERT_TRUE(journal.wait_for("permission 0 " + std::to_string(bits)));
    }
    std::vector<std::string> options() const {
        std::vector<std::string> out;
        for (const std::string& l : journal.lines())
            if (l.rfind("option ", 0) == 0)
                out.push_back(l.substr(7));
        return out;
    }

    // The options `act` sends, told apart from later ones by the refresh
    // ("18=0") asked for right after it; `count` of them are awaited.
    template <typename Act>
    std::vector<std::string> options_of(Act&& act, size_t count) {
        const size_t before = options().size();
        act();
        controller->request_refresh();
        EXPECT_TRUE(::test::wait_until([&] { return options().size() > before + count; }));
        const std::vector<std::string> all = options();
        if (all.size() <= before)
            return {};
        std::vector<std::string> sent(all.begin() + long(before), all.end());
        if (!sent.empty() && sent.back() == "18=0")
            sent.pop_back();
        return sent;
    }

    // The capability bit `n` of a peer's record.
    static constexpr uint64_t bit(uint32_t n) { return uint64_t(1) << n; }
    // The wire id under which the peer reports a feature kind.
    static uint32_t wire_id_of(uint32_t kind) {
        for (uint32_t id = 0; id < 64; ++id)
            if (session_features_t::kind_of_wire_id(id) == int32_t(kind))
                return id;
        ADD_FAILURE() << "no wire id for kind " << kind;
        return 0;
    }

    ::test::name_scope_t names{"qxf"};
    ::test::temp_dir_t dir;
    journal_t journal;
    fake_app_t app;
    std::unique_ptr<service_end_t> service;
    std::unique_ptr<frontend_session_t> controller;
    std::string failure;
};

}  // namespace
}  // namespace session
