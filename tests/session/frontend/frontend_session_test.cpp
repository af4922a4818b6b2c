// The viewer's session controller against a service end in this process
// over real mailboxes: the service's listener accepts the controller's
// channel and records what arrives, IPC packets and the session packets
// unpacked from their frames.
#include "session/frontend/frontend_session.h"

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

#include "app/config_defaults.h"
#include "app/config_store.h"
#include "base/errors/exception.h"
#include "base/log/telemetry.h"
#include "base/text/encoding.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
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
#include "session/frontend/frontend_app.h"
#include "session/frontend/inapp_messages.h"
#include "session/frontend/session_view.h"
#include "session/frontend/tunnel_seam.h"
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

    ::test::name_scope_t names{"qxf"};
    ::test::temp_dir_t dir;
    journal_t journal;
    fake_app_t app;
    std::unique_ptr<service_end_t> service;
    std::unique_ptr<frontend_session_t> controller;
    std::string failure;
};

TEST_F(frontend_session_test, without_a_service_no_controller_and_no_window) {
    connect_request_t r = request();
    r.service = base::process_handle_t();  // none registered
    make(r, false);
    EXPECT_EQ(failure, "Service connection failed.");
    EXPECT_EQ(controller, nullptr);
    EXPECT_EQ(journal.count("main create"), 0u);
}

TEST_F(frontend_session_test, feature_flags_choose_the_pages) {
    struct case_t {
        int32_t flags;
        std::vector<std::string> pages;
    };
    const case_t cases[] = {{10, {"page -2"}},
                            {125, {"page 0"}},
                            {200, {"page -5"}},
                            {0x83, {"page -2", "page 0", "page -5"}}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.flags);
        journal.clear();
        make(request(c.flags));
        ASSERT_NE(controller, nullptr) << failure;
        std::vector<std::string> pages;
        for (const std::string& l : journal.lines())
            if (l.rfind("page ", 0) == 0)
                pages.push_back(l);
        EXPECT_EQ(pages, c.pages);
        destroy();
    }
}

TEST_F(frontend_session_test, the_request_carries_address_flags_and_identity) {
    connect_request_t r = request(0x85);
    r.np_flag = 1;
    make(r);
    ASSERT_NE(controller, nullptr) << failure;
    start();
    const ipc::ipc_session_request_pkt_t sent = service->request();
    EXPECT_EQ(sent.address.to_string(), r.address.to_string());
    EXPECT_EQ(sent.value, 0x85u);
    EXPECT_EQ(sent.flags, ipc::ipc_session_request_pkt_t::flag_no_direct);
    EXPECT_EQ(sent.identity.number, 111u);
    EXPECT_EQ(sent.account_data.size(), 0u);
    EXPECT_TRUE(journal.wait_for("window attach"));
    destroy();

    // A signed-in user's record travels with the request.
    app.account = base::shared_buffer_t::from_bytes("record", 6);
    journal.clear();
    make(request());
    start();
    EXPECT_TRUE(service->request().account_data.equals(app.account));
}

// The service's authenticator judges what the prompt's answer sends.
TEST_F(frontend_session_test, a_typed_password_answers_the_challenge) {
    service::auth_setup_t setup;
    setup.config = &app.config();
    setup.auth_flags = 0x43;
    setup.profiles = {{"_default", hex(service::test::digest_hex), run(0, 16)}};
    setup.now_us = [] { return uint64_t(59000000); };
    setup.make_nonce = [] { return run(0x10, 8); };
    service::authenticator_t authenticator(setup);
    const auto challenge = authenticator.begin();

    make(request());
    ASSERT_NE(controller, nullptr) << failure;
    start();
    service->send(ipc::ipc_auth_request_pkt_t(0, 4, true, hex("a1b2"), challenge[0].nonce,
                                              challenge[0].salts));
    ASSERT_TRUE(journal.wait_for("window password 1 4"));
    EXPECT_EQ(controller->auth_state(), 3u);
    controller->submit_password("Sesame-Open-42", true);
    ASSERT_TRUE(journal.wait_for("service answer"));
    EXPECT_EQ(journal.count("window state 3"), 1u);
    const ipc::ipc_password_answer_pkt_t answer = service->answer();
    EXPECT_TRUE(answer.flag);
    const auto verdict = authenticator.on_proof(answer.block_a, answer.block_b, false);
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_EQ(verdict[0].kind, service::auth_action_t::send_accepted);

    // The service hands a logon token to remember: the next session uses it.
    service->send(ipc::ipc_auth_pkt_t(0, hex("70ca"), hex("a1b2")));
    ASSERT_TRUE(
        ::test::wait_until([&] { return user_text("qx.vexnet.auth_tokens") == "a1b2:70ca"; }));
    destroy();
    journal.clear();
    make(request());
    start();
    service->send(ipc::ipc_auth_request_pkt_t(0, 4, true, hex("a1b2"), challenge[0].nonce,
                                              challenge[0].salts));
    ASSERT_TRUE(journal.wait_for("service credential 0 70ca"));
    EXPECT_EQ(journal.count("window password"), 0u);
    EXPECT_EQ(controller->auth_state(), 4u);
}

TEST_F(frontend_session_test, the_connect_password_and_the_wait_for_accept) {
    make(request(1, "Sesame-Open-42"));
    start();
    service->send(ipc::ipc_auth_request_pkt_t(0, 0, false, hex("a1b2"), run(0x10, 8), run(0, 16)));
    ASSERT_TRUE(journal.wait_for("service answer"));
    EXPECT_EQ(base::to_hex(service->answer().block_b).length(), 64u);
    EXPECT_EQ(journal.count("window password"), 0u);

    service->send(ipc::ipc_auth_request_pkt_t(hex("a1b2"), false));
    ASSERT_TRUE(journal.wait_for("window state 5"));
    service->send(ipc::ipc_result_pkt_t(result_t{5, 3}));
    ASSERT_TRUE(journal.wait_for("window state 6 5 3"));
    EXPECT_EQ(controller->last_result(), (result_t{5, 3}));
}

TEST_F(frontend_session_test, the_start_builds_the_view_and_sends_the_start_options) {
    // Fixed quality and lossless wanted for client 7 in user.conf.
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.quality_adaptive", "7:false"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.quality_lossless", "7:true"));
    running(uint64_t(1) << 33 | uint64_t(1) << 37);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    ASSERT_TRUE(journal.wait_for("service recording"));
    EXPECT_EQ(options(), (std::vector<std::string>{"6=2", "4=0", "2=0", "7=0", "19=0", "1=9",
                                                   "8=45", "19=1", "10=1"}));
    EXPECT_EQ(journal.count("view start"), 1u);
    EXPECT_EQ(controller->remote_client_id(), 7u);
    EXPECT_TRUE(journal.wait_for("listener session"));

    // Settings written during the session belong to the peer.
    controller->settings().store_session_u32("qx.session.quality_preset", 2);
    EXPECT_EQ(user_text("qx.session.quality_preset"), "7:2");
}

TEST_F(frontend_session_test, a_view_without_memory_leaves_the_session_connecting) {
    app.view_fails = true;
    make(request(1));
    start();
    ipc::ipc_session_info_pkt_t connected;
    service->send(connected);
    ASSERT_TRUE(journal.wait_for("window failure 1 0"));
    EXPECT_EQ(controller->session_state(), 1u);
    EXPECT_EQ(options(), std::vector<std::string>{});
}

TEST_F(frontend_session_test, pointer_and_text_reach_the_peer) {
    running(uint64_t(1) << 36 | uint64_t(1) << 11);
    controller->send_pointer(1, 40, 50, 0);
    ASSERT_TRUE(journal.wait_for("pointer 40 50 1"));
    EXPECT_FALSE(controller->send_text("hello"));  // input not yet allowed
    service->send_to_session(prot::sess_feature_state_pkt_t(4, 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 0 11"));
    EXPECT_TRUE(controller->send_text("hello"));
    ASSERT_TRUE(journal.wait_for("text hello"));
    EXPECT_TRUE(controller->request_viewport_size(800, 600));
    ASSERT_TRUE(journal.wait_for("option 13=" + std::to_string(800 * 65536 + 600)));
}

TEST_F(frontend_session_test, every_close_tears_down_once) {
    struct case_t {
        const char* name;
        int stage;  // 0 before start, 1 authenticating, 2 after the result, 3 running
    };
    const case_t cases[] = {
        {"before start", 0}, {"authenticating", 1}, {"after result", 2}, {"running", 3}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        make(request(1));
        ASSERT_NE(controller, nullptr);
        if (c.stage >= 1) {
            start();
            service->send(
                ipc::ipc_auth_request_pkt_t(0, 0, false, hex("a1b2"), run(0x10, 8), run(0, 16)));
            ASSERT_TRUE(journal.wait_for("window password"));
        }
        if (c.stage == 2) {
            service->send(ipc::ipc_result_pkt_t(result_t{5, 3}));
            ASSERT_TRUE(journal.wait_for("window state 6 5 3"));
        }
        if (c.stage == 3)
            run_session(0);
        controller->disconnect(true, true);
        controller->close(true, true);
        ASSERT_TRUE(::test::wait_until(
            [&] { return controller->session_state() == frontend_session_t::state_closed; }));
        EXPECT_EQ(controller->teardown_count(), 1u);
        EXPECT_FALSE(controller->has_view());
        if (c.stage >= 1) {
            EXPECT_EQ(journal.count("window detach"), 1u);
            EXPECT_TRUE(journal.wait_for("service closed"));
        }
        if (c.stage == 3) {
            EXPECT_EQ(journal.count("view stop"), 1u);
        }
        destroy();
        // The destruction after the close detaches nothing again.
        EXPECT_EQ(journal.count("window detach"), 1u);
        service.reset();
    }
}

// The service's events while the session runs: each shows its notice or
// page; an unknown code changes nothing.
TEST_F(frontend_session_test, service_events_show_their_notice_or_page) {
    struct case_t {
        uint8_t code;
        const char* shown;
    };
    const case_t cases[] = {
        {3, "window failure 4 0"},   {8, "window failure 2 0"},   {9, "window dismiss"},
        {11, "window failure 8 0"},  {12, "window failure 10 0"}, {13, "window failure 9 0"},
        {14, "window failure 12 0"}, {15, "window state 4 0 0"},  {17, "window failure 17 0"},
    };
    running();
    // The start's own lines first: the last packet of the start, then the
    // listener told.
    ASSERT_TRUE(journal.wait_for("service recording"));
    ASSERT_TRUE(journal.wait_for("listener session"));
    for (const case_t& c : cases) {
        SCOPED_TRACE(int(c.code));
        journal.clear();
        service->send(ipc::ipc_pkt_14_t(c.code));
        ASSERT_TRUE(journal.wait_for(c.shown));
        EXPECT_EQ(journal.lines().size(), 1u);
    }
    // Unknown codes and the plain ones: nothing, and the session runs on.
    journal.clear();
    for (uint8_t code : {5, 7, 16, 200})
        service->send(ipc::ipc_pkt_14_t(code));
    service->send(ipc::ipc_pkt_14_t(9));
    ASSERT_TRUE(journal.wait_for("window dismiss"));
    EXPECT_EQ(journal.lines(), std::vector<std::string>{"window dismiss"});
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_running);
}

// The remote computer restarts: page 6 with "restarting"; a later event
// ends the wait, and a close during the wait shows the restart's page 7.
TEST_F(frontend_session_test, a_remote_restart_waits_until_an_event_ends_it) {
    running();
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(journal.wait_for("window state 6 5 13"));
    EXPECT_TRUE(controller->restart_pending());
    service->send(ipc::ipc_pkt_14_t(12));
    ASSERT_TRUE(journal.wait_for("window failure 10 0"));
    EXPECT_FALSE(controller->restart_pending());

    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(::test::wait_until([&] { return controller->restart_pending(); }));
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    // The closed page comes last in the teardown.
    EXPECT_TRUE(journal.wait_for("window state 7 0 1"));
    EXPECT_EQ(journal.count("window state 6 0 1"), 0u);
}

// The peer's backend restarts: the view goes, input numbering starts
// again, and the service hears that the controller is back (event 5).
TEST_F(frontend_session_test, a_restarting_backend_drops_the_view_and_answers) {
    running();
    ASSERT_TRUE(journal.wait_for("view start"));
    controller->send_pointer(1, 10, 10, 0);
    ASSERT_TRUE(journal.wait_for("pointer 10 10 1"));
    app.main().window->covered = true;
    service->send(ipc::ipc_pkt_14_t(4));
    ASSERT_TRUE(journal.wait_for("service event 5"));
    EXPECT_EQ(journal.count("view stop"), 1u);
    EXPECT_EQ(journal.count("window dismiss"), 1u);
    EXPECT_FALSE(controller->has_view());
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_running);
}

// The result notice names the peer it concerns; the service's commands
// 1, 7, 8 and 9 show the pages 3, 5, 6 and 7.
TEST_F(frontend_session_test, the_result_notice_and_the_service_commands) {
    running();
    service->send(ipc::ipc_session_end_pkt_t(desk_rt_rejected, 4242));
    ASSERT_TRUE(journal.wait_for("window state 6 5 6"));
    EXPECT_EQ(controller->remote_client_id(), 4242u);
    EXPECT_EQ(controller->last_result(), desk_rt_rejected);

    const std::pair<uint32_t, const char*> commands[] = {{1, "window state 3 0 0"},
                                                         {7, "window state 5 0 0"},
                                                         {8, "window state 6 5 6"},
                                                         {9, "window state 7 5 6"}};
    for (const auto& [command, shown] : commands) {
        SCOPED_TRACE(command);
        journal.clear();
        service->send(ipc::ipc_pkt_17_t(command));
        ASSERT_TRUE(journal.wait_for(shown));
    }
}

// A session without a screen (files only) leaves its connecting page when
// the service says the session runs; one with a screen keeps it for the
// first picture.
TEST_F(frontend_session_test, a_session_without_a_screen_leaves_the_connecting_page) {
    for (const int32_t flags : {2, 1}) {
        SCOPED_TRACE(flags);
        journal.clear();
        running(0, flags);
        service->send(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_running));
        service->send(ipc::ipc_pkt_14_t(3));
        ASSERT_TRUE(journal.wait_for("window failure 4 0"));
        EXPECT_EQ(journal.count("window dismiss"), flags == 2 ? 1u : 0u);
        destroy();
    }
}

// The service's record of the peer names the kind of connection (1 makes
// it 2, 2 makes it 1, others keep it) and its text and bytes are kept for
// the page; the main window's entry is told each time.
TEST_F(frontend_session_test, the_peer_record_notice_is_kept_and_told) {
    running();
    const struct {
        uint8_t code;
        const char* text;
        uint32_t kind;
    } cases[] = {{1, "relay", 2}, {2, "direct", 1}, {7, "other", 1}};
    size_t told = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        service->send(service::ipc_pkt_10_t(c.code, 0, c.text, hex("c0ffee")));
        ASSERT_TRUE(journal.wait_for("listener record", ++told));
        EXPECT_EQ(controller->connection_kind(), c.kind);
        const frontend_session_t::peer_reports_t r = controller->peer_reports();
        EXPECT_STREQ(r.text.c_str(), c.text);
        EXPECT_EQ(base::to_hex(r.data), base::string_t("c0ffee"));
    }
}

// The session's settings are reported once, with the connection of the
// session that ends: at the result, not again at the teardown; a session
// closed without a result reports at the teardown. 259 is 0x0103.
TEST_F(frontend_session_test, the_session_settings_are_reported_once) {
    make(request(3));
    start();
    run_session(uint64_t(1) << 33, 7, vexnet::conn_attr_t::direct);
    service->send(service::ipc_pkt_10_t(1, 0, "", {}));
    controller->set_quality_preset(1);
    controller->set_quality_lossless(true);
    controller->set_audio_playback(true);
    ASSERT_TRUE(journal.wait_for("usage 259 audio enabled=1"));
    service->send(ipc::ipc_result_pkt_t(desk_rt_rejected));
    ASSERT_TRUE(journal.wait_for("window state 6 5 6"));
    EXPECT_EQ(journal.count("usage 259 session_settings "), 1u);
    EXPECT_EQ(journal.count("usage 259 session_settings conflag=1;contype=2;featflag=3;"
                            "qmode=lossless;quality=1"),
              1u)
        << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(controller->connection_kind(), 0u);
    controller->disconnect(true, true);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    EXPECT_EQ(journal.count("usage 259 session_settings "), 1u);

    // Closed while connecting: reported at the teardown.
    journal.clear();
    make(request(1));
    start();
    controller->disconnect(true, true);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    EXPECT_EQ(journal.count("usage 259 session_settings "), 1u);
    EXPECT_EQ(journal.count("usage 259 session_settings conflag=0;contype=0;featflag=1;quality=0"),
              1u)
        << ::testing::PrintToString(journal.lines());
}

// The accept road: the service connects to the front end's listening
// channel; the controller takes it, names this side once the service
// announced the session, and runs with channels 125. A handed-over
// session offers no remote restart. Without a pending request there is no
// controller.
TEST_F(frontend_session_test, the_accept_road_takes_the_services_channel) {
    ipc::ipc_channel_t listener(app.pool());
    std::atomic<int> requests{0};
    listener.set_request_handler([&] { ++requests; });
    ASSERT_TRUE(listener.listen(names.prefix(), self_handle(1)));
    app.pool().ctrl_executor().invoke([&] { listener.start(); });
    service = std::make_unique<service_end_t>(names, app.pool(), journal, true);
    ASSERT_TRUE(::test::wait_until([&] { return requests.load() == 1; }));
    app.pool().ctrl_executor().invoke([&] {
        controller = std::make_unique<frontend_session_t>(app, listener);
        controller->start();
    });
    EXPECT_EQ(controller->road(), road_accept);
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_accept);
    EXPECT_EQ(journal.count("page 0"), 1u);  // 125: the screen, no files or VPN page
    ipc::ipc_session_info_pkt_t connected;
    connected.identity.number = 7;
    connected.caps.caps = uint64_t(1) << cap_remote_restart | uint64_t(1) << cap_volatile_token;
    service->send(connected);
    ASSERT_TRUE(journal.wait_for("service request 1 125"));
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_running; }));
    EXPECT_TRUE(journal.wait_for("option 10=1"));
    EXPECT_EQ(journal.count("service request "), 1u);
    EXPECT_FALSE(session_features_t::can_remote_restart(controller->facts()));
    destroy();

    // No request left: "Unable to accept."
    app.pool().ctrl_executor().invoke([&] {
        try {
            controller = std::make_unique<frontend_session_t>(app, listener);
        } catch (const base::construct_exception_t& e) {
            failure = e.what();
        }
    });
    EXPECT_EQ(controller, nullptr);
    EXPECT_EQ(failure, "Unable to accept.");
    service.reset();
    app.pool().ctrl_executor().invoke([&] { listener.stop(); });
}

// The wire id under which the peer reports a feature kind.
uint32_t wire_id_of(uint32_t kind) {
    for (uint32_t id = 0; id < 64; ++id)
        if (session_features_t::kind_of_wire_id(id) == int32_t(kind))
            return id;
    ADD_FAILURE() << "no wire id for kind " << kind;
    return 0;
}

// The view's settings at the start come from the peer's entries: the view
// mode as the view counts it (7 is no mode: 2), the follow-focus flag, the
// remote cursor (mode 0 also stops following it) and the time-outs.
TEST_F(frontend_session_test, the_start_applies_the_peers_view_settings) {
    const std::pair<const char*, uint32_t> modes[] = {{"0", 0}, {"2", 1}, {"3", 3}, {"7", 2}};
    for (const auto& [stored, shown] : modes) {
        SCOPED_TRACE(stored);
        journal.clear();
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.viewmode",
                                        (std::string("7:") + stored).c_str()));
        ASSERT_TRUE(
            app.store_.set_text(app::config_layer_user, "qx.session.follow_remote_focus", "7:1"));
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user,
                                        "qx.session.show_remote_cursor_option", "7:0"));
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.timeout.monitor_switch",
                                        "100"));
        running();
        ASSERT_TRUE(journal.wait_for("option 10=1"));
        EXPECT_EQ(journal.count("view mode " + std::to_string(shown)), 1u);
        EXPECT_EQ(journal.count("view follow focus 1"), 1u);
        EXPECT_EQ(journal.count("view follow cursor 0"), 2u);  // mode 0, then the flag
        EXPECT_EQ(journal.count("view timeouts 100 5000 3000"), 1u);
        EXPECT_EQ(options().front(), "6=0");
        EXPECT_EQ(controller->view_settings().remote_cursor_mode, 0u);
        destroy();
    }
    // A changed time-out reaches the running view.
    journal.clear();
    running();
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user,
                                    "qx.session.timeout.monitor_switch.after_focus", "42"));
    EXPECT_TRUE(journal.wait_for("view timeouts 100 5000 42"));
}

// The touch mode follows the peer's entry; a peer with motion input and
// no entry gets 0.
TEST_F(frontend_session_test, the_touch_mode_depends_on_motion_input) {
    const uint64_t motion = uint64_t(1) << 27;
    struct case_t {
        uint64_t caps;
        const char* entry;
        uint32_t mode;
    } const cases[] = {{0, nullptr, 2}, {motion, nullptr, 0}, {motion, "7:3", 3}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.entry) {
            ASSERT_TRUE(
                app.store_.set_text(app::config_layer_user, "qx.session.touch_mode", c.entry));
        }
        running(c.caps);
        EXPECT_EQ(controller->view_settings().touch_mode, c.mode);
        destroy();
    }
}

// The cursor switches store both settings for the peer; following the
// cursor while it is hidden shows it first, and is a usage event.
TEST_F(frontend_session_test, remote_cursor_switches_store_both_settings) {
    running();
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    journal.clear();
    controller->set_show_remote_cursor_option(0);
    controller->set_follow_remote_cursor(true);
    controller->set_move_size_hlp(true);
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    EXPECT_EQ(options(), (std::vector<std::string>{"6=0", "6=2", "4=1", "18=0"}));
    EXPECT_EQ(journal.count("usage 259 follow_rem_mouse state=enabled"), 1u);
    EXPECT_EQ(user_text("qx.session.show_remote_cursor_option"), "7:2");
    EXPECT_EQ(user_text("qx.session.follow_remote_cursor"), "7:true");
    EXPECT_EQ(user_text("qx.session.move_size_hlp"), "7:true");
}

// System information and the viewport reset need the peer's abilities.
TEST_F(frontend_session_test, sysinfo_and_viewport_reset_need_the_peer) {
    running();
    EXPECT_FALSE(controller->request_sysinfo());
    EXPECT_FALSE(controller->reset_viewport());
    destroy();
    journal.clear();
    running(uint64_t(1) << 13 | uint64_t(1) << 35);
    EXPECT_TRUE(controller->request_sysinfo());
    EXPECT_TRUE(controller->reset_viewport());
    ASSERT_TRUE(journal.wait_for("option 20=0"));
    EXPECT_EQ(journal.count("option 15=0"), 1u);
    EXPECT_EQ(journal.count("view select 1"), 1u);
}

// With a whiteboard tool, a left press begins a stroke and a release ends
// it; other events go on without buttons; a right press without a stroke
// picks mode 11 (sent as 0); a stroke ends when the whiteboard goes.
TEST_F(frontend_session_test, the_pen_turns_pointer_events_into_strokes) {
    running();
    const uint32_t board = wire_id_of(feature_whiteboard);
    service->send_to_session(prot::sess_feature_state_pkt_t(board, 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 8 11"));
    controller->select_whiteboard_tool(3);
    controller->set_whiteboard_colour(base::color_t::make(9, 8, 7, 255));
    controller->send_pointer(1, 10, 20, 0);  // begins
    controller->send_pointer(8, 15, 25, 0);  // goes on, buttons cleared
    controller->send_pointer(2, 30, 40, 0);  // ends
    controller->send_pointer(4, 31, 41, 0);  // mode 11
    controller->send_pointer(1, 32, 42, 0);  // mode 11: a plain click
    ASSERT_TRUE(journal.wait_for("pointer 32 42 1"));
    std::vector<std::string> seen;
    for (const std::string& l : journal.lines())
        if (l.rfind("board ", 0) == 0 || l.rfind("pointer ", 0) == 0)
            seen.push_back(l);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"board tool 3", "board begin 10 20 9", "pointer 15 25 0",
                                        "board end 30 40 0", "board tool 0", "pointer 32 42 1"}));
    EXPECT_EQ(controller->view_input_mode(), 11u);

    // Mid-stroke the whiteboard is taken away: the stroke ends, the event
    // goes on.
    journal.clear();
    controller->select_whiteboard_tool(3);
    controller->send_pointer(1, 50, 50, 0);
    ASSERT_TRUE(journal.wait_for("board begin 50 50"));
    service->send_to_session(prot::sess_feature_state_pkt_t(board, 0x0a));
    ASSERT_TRUE(journal.wait_for("permission 8 10"));
    controller->send_pointer(2, 60, 60, 0);
    ASSERT_TRUE(journal.wait_for("pointer 60 60 2"));
    EXPECT_EQ(journal.count("board end 60 60 0"), 1u);
}

// The user's chat texts reach the peer as chat records (an empty one
// sends nothing; the usage event once) and the peer's reach the session's
// chat; the chat names the peer by its client ID and alias.
TEST_F(frontend_session_test, chat_texts_cross_in_both_directions) {
    running();
    controller->chat_link().send_text("hello B");
    controller->chat_link().send_text("");
    controller->chat_link().send_text("again");
    ASSERT_TRUE(journal.wait_for("peer chat again"));
    EXPECT_EQ(journal.count("peer chat "), 2u);
    EXPECT_EQ(journal.count("peer chat hello B"), 1u);
    EXPECT_EQ(journal.count("usage 259 chat"), 1u);

    service->send_to_session(prot::sess_chat_pkt_t("hello A"));
    ASSERT_TRUE(journal.wait_for("chat heard hello A"));
    const session::chat_peer_t peer = controller->chat_link().peer_info();
    EXPECT_EQ(peer.client_id, 7u);
    EXPECT_EQ(std::string(peer.alias.c_str()), "qxb");
    EXPECT_GT(controller->chat_link().running_time(), 0u);
    EXPECT_TRUE(controller->chat_link().vpn_local_address().empty()) << "no VPN runs";
}

// Relative mouse: only with the peer's ability, input allowed and the
// user's confirmation; on captures the pointer (cursor hidden) and sends
// deltas, off releases it and restores the cursor and the view mode.
TEST_F(frontend_session_test, relative_mouse_captures_and_sends_deltas) {
    running();
    EXPECT_FALSE(controller->switch_relative_mouse(true, true));  // no ability
    destroy();

    journal.clear();
    running(uint64_t(1) << 41);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(wire_id_of(feature_input), 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 0 11"));
    EXPECT_FALSE(controller->send_relative_pointer(0, 5, -3, 0));
    EXPECT_FALSE(controller->switch_relative_mouse(true, false));  // not confirmed
    journal.clear();
    ASSERT_TRUE(controller->switch_relative_mouse(true, true));
    EXPECT_TRUE(controller->relative_mouse());
    EXPECT_TRUE(controller->pointer_captured());
    EXPECT_FALSE(controller->send_relative_pointer(0, 0, 0, 0));  // empty
    EXPECT_TRUE(controller->send_relative_pointer(1, 5, -3, 0));
    ASSERT_TRUE(journal.wait_for("pointer 0 0 1 by 5 -3"));
    EXPECT_FALSE(controller->switch_relative_mouse(true, true));  // already on

    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.viewmode", "7:3"));
    ASSERT_TRUE(controller->switch_relative_mouse(false, false));
    EXPECT_FALSE(controller->pointer_captured());
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    EXPECT_EQ(options(), (std::vector<std::string>{"23=1", "6=0", "23=0", "6=2", "18=0"}));
    // The view mode comes back from the peer's entry.
    EXPECT_EQ(journal.count("view mode 3"), 1u);
}

// Each switch sends its option, and the features it names follow the wish;
// an option that is not a feature (kind 4) sends nothing. Request_refresh
// closes every case, so the options of one case are exactly those before
// its "18=0".
TEST_F(frontend_session_test, switches_send_their_option_and_record_the_feature) {
    running(uint64_t(1) << 43);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    struct case_t {
        const char* name;
        std::function<void(frontend_session_t&)> act;
        std::vector<std::string> sent;
        int32_t kind;  // -1: no feature changes
        bool enabled;
    };
    const case_t cases[] = {
        {"input on", [](auto& c) { c.set_feature(0, true); }, {"5=1"}, 0, true},
        {"input off", [](auto& c) { c.set_remote_input(false); }, {"5=0"}, 0, false},
        {"block input", [](auto& c) { c.set_feature(3, true); }, {"12=1"}, 3, true},
        {"audio on", [](auto& c) { c.set_feature(1, true); }, {"2=1"}, 1, true},
        {"privacy on", [](auto& c) { c.set_feature(11, true); }, {"17=1"}, 11, true},
        {"privacy off", [](auto& c) { c.set_feature(11, false); }, {"17=0"}, 11, false},
        {"kind 4 is no switch", [](auto& c) { c.set_feature(4, true); }, {}, 4, false},
        {"release keys", [](auto& c) { c.release_remote_keys(); }, {"14=0"}, -1, false},
        {"retransmit", [](auto& c) { EXPECT_TRUE(c.request_retransmit()); }, {"25=0"}, -1, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = options().size();
        c.act(*controller);
        controller->request_refresh();
        ASSERT_TRUE(::test::wait_until([&] { return options().size() > before + c.sent.size(); }));
        const std::vector<std::string> all = options();
        std::vector<std::string> expected = c.sent;
        expected.push_back("18=0");
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), expected);
        if (c.kind >= 0) {
            EXPECT_EQ(controller->features().feature_state(uint32_t(c.kind)).is_enabled(),
                      c.enabled);
        }
    }
    // The per-peer switches are stored for the peer.
    EXPECT_EQ(user_text("qx.session.audio.playback"), "7:1");
    EXPECT_EQ(user_text("qx.session.privacy_feature"), "7:false");
}

TEST_F(frontend_session_test, a_peer_without_the_abilities_gets_no_option) {
    make(request(1));
    start();
    run_session(0);  // no retransmit, no lossless, no adaptive quality
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    const size_t before = options().size();
    EXPECT_FALSE(controller->request_retransmit());
    EXPECT_FALSE(controller->request_viewport_size(800, 600));
    controller->set_quality_lossless(true);
    controller->set_quality_adaptive(false);
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    const std::vector<std::string> all = options();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()),
              std::vector<std::string>{"18=0"});
    EXPECT_FALSE(controller->quality().lossless_wanted);
    EXPECT_EQ(user_text("qx.session.quality_lossless"), "<none>");
    EXPECT_EQ(user_text("qx.session.quality_adaptive"), "<none>");
}

// Quality changes store the peer's key and send the whole rule set of the
// new state; video mode (encoding 1) takes the lossless wish back.
TEST_F(frontend_session_test, quality_changes_store_and_send_the_rules) {
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.quality_adaptive", "7:false"));
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.encoding_mode", "7:3"));
    running(uint64_t(1) << 33 | uint64_t(1) << 37);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    struct case_t {
        const char* name;
        std::function<void(frontend_session_t&)> act;
        std::vector<std::string> sent;
    };
    const case_t cases[] = {
        {"preset 2 in encoding mode 3",
         [](auto& c) { c.set_quality_preset(2); },
         {"7=0", "19=0", "1=4", "8=10"}},
        {"lossless on", [](auto& c) { c.set_quality_lossless(true); }, {"19=1"}},
        {"lossless again", [](auto& c) { c.set_quality_lossless(true); }, {}},
        {"adaptive", [](auto& c) { c.set_quality_adaptive(true); }, {"19=1", "7=3"}},
        {"preset 0 adaptive", [](auto& c) { c.set_quality_preset(0); }, {"19=1", "7=1"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = options().size();
        c.act(*controller);
        controller->request_refresh();
        ASSERT_TRUE(::test::wait_until([&] { return options().size() > before + c.sent.size(); }));
        const std::vector<std::string> all = options();
        std::vector<std::string> expected = c.sent;
        expected.push_back("18=0");
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), expected);
    }
    EXPECT_EQ(user_text("qx.session.quality_preset"), "7:0");
    EXPECT_EQ(user_text("qx.session.quality_adaptive"), "7:true");
    EXPECT_EQ(user_text("qx.session.quality_lossless"), "7:true");
}

// The peer's own entries decide the account lock and the clipboard once
// its information names it; the globals hold before.
TEST_F(frontend_session_test, the_peer_entries_decide_account_lock_and_clipboard) {
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.lock_remote_account", "7:true"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.sync_clipbrd_files", "7:false"));
    make(request(1));
    auto enabled = [&](uint32_t kind) {
        return controller->features().feature_state(kind).is_enabled();
    };
    EXPECT_FALSE(enabled(6));
    EXPECT_TRUE(enabled(2));
    EXPECT_TRUE(enabled(12));
    start();
    run_session(0);
    EXPECT_TRUE(enabled(6));
    EXPECT_TRUE(enabled(2));
    EXPECT_FALSE(enabled(12));

    // Clipboard off for the peer takes the files with it.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.sync_clipbrd", "7:false"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.sync_clipbrd_files", "7:true"));
    controller->apply_clipboard_sync();
    EXPECT_FALSE(enabled(2));
    EXPECT_FALSE(enabled(12));
}

// --- Keys ---------------------------------------------------------------------

constexpr uint64_t bit(uint32_t n) { return uint64_t(1) << n; }

input::key_event_t key_of(uint8_t op, uint16_t code, uint16_t flags, uint32_t value = 0,
                          uint8_t extended = 0) {
    input::key_event_t e(op, code, flags, 0, extended);
    e.value = value;
    return e;
}

// A peer with "keyboard2" gets the key event itself; an older one the
// legacy form by virtual key, and a key without one is dropped.
TEST_F(frontend_session_test, keys_travel_in_the_form_the_peer_takes) {
    struct case_t {
        uint64_t caps;
        input::key_event_t event;
        const char* line;  // null: refused
    };
    const case_t cases[] = {
        {bit(cap_keyboard2), key_of(input::op_key, input::KC_A, 0x01), "key 0 47 1 0"},
        {bit(cap_keyboard2), key_of(input::op_char, input::KC_UNICODE, 0x08, 0xe9),
         "key 2 1 8 233"},
        {bit(cap_keyboard2), key_of(input::op_key, input::KC_BREAK, 0), "key 0 122 0 0"},
        {0, key_of(input::op_key, input::KC_A, 0x01), "legacy 1 65 2"},
        {0, key_of(input::op_key, input::KC_A, 0x08 | 0x02, 0, 1), "legacy 0 65 5"},
        {0, key_of(input::op_key, input::KC_BREAK, 0), nullptr},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "refused");
        destroy();
        journal.clear();
        running(c.caps);
        allow_input(0x0b);
        EXPECT_EQ(controller->send_key_event(c.event, false), c.line != nullptr);
        // A marker behind the case: what the case sent arrived before it.
        ASSERT_TRUE(controller->send_secure_attention());
        ASSERT_TRUE(journal.wait_for("secure attention"));
        if (c.line) {
            EXPECT_EQ(journal.count(c.line), 1u);
        }
        EXPECT_EQ(journal.count("key ") + journal.count("legacy "), c.line ? 1u : 0u);
    }
}

// Without force a key goes only while the remote view has the keyboard and
// the main window shows the session panel (not one of its own pages);
// input allowed but disabled stops every key.
TEST_F(frontend_session_test, keys_need_input_and_the_keyboard_focus) {
    running(bit(cap_keyboard2));
    allow_input(0x0d);  // allowed, disabled
    EXPECT_FALSE(controller->send_key_event(key_of(input::op_key, input::KC_A, 0), true));
    allow_input(0x0b);
    struct case_t {
        bool view_focused;
        int32_t kind;  // -1: the main window answers nothing
        int32_t value;
        bool without_force;
    };
    const case_t cases[] = {
        {true, -1, 0, true},   {true, 10, 0, true},   {true, 10, -3, false},
        {true, 10, -5, false}, {true, 10, -6, true},  {true, 10, -1, true},
        {true, 3, 0, false},   {false, -1, 0, false}, {false, 10, 0, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.view_focused) + " " + std::to_string(c.kind) + " " +
                     std::to_string(c.value));
        app.view_focused = c.view_focused;
        app.main().focus_kind = c.kind;
        app.main().focus_value = c.value;
        EXPECT_EQ(controller->send_key_event(key_of(input::op_key, input::KC_A, 0), false),
                  c.without_force);
        EXPECT_TRUE(controller->send_key_event(key_of(input::op_key, input::KC_B, 8), true));
    }
    size_t expected = 0;
    for (const case_t& c : cases)
        expected += c.without_force;
    ASSERT_TRUE(journal.wait_for("key 0 64 8", std::size(cases)));
    EXPECT_EQ(journal.count("key 0 47 0"), expected);
}

// A release goes whatever changed since its press: the peer's input report
// (a new backend announcing itself first without input), input switched
// off, the keyboard focus gone. Presses stay refused then. The page
// forgets a key at its release, so a refused release would leave the key
// down on the peer for good.
TEST_F(frontend_session_test, a_keys_release_reaches_the_peer_after_input_stopped) {
    running(bit(cap_keyboard2));
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"the peer's report", [&] { allow_input(0x08); }},
        {"input switched off", [&] { allow_input(0x0d); }},
        {"the focus gone", [&] { app.view_focused = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first: a report's line from before must not stand for
        // this one.
        journal.clear();
        allow_input(0x0b);
        app.view_focused = true;
        ASSERT_TRUE(controller->send_key_event(key_of(input::op_key, input::KC_A, 0), false));
        c.change();
        EXPECT_FALSE(controller->send_key_event(key_of(input::op_key, input::KC_B, 0), false));
        EXPECT_TRUE(controller->send_key_event(key_of(input::op_key, input::KC_A, 8), false));
        ASSERT_TRUE(journal.wait_for("key 0 47 8"));
        EXPECT_EQ(journal.count("key 0 64 0"), 0u);
    }
}

// Escape while drawing ends the stroke, or else the drawing mode; the peer
// never sees it.
TEST_F(frontend_session_test, escape_ends_the_drawing_instead_of_reaching_the_peer) {
    running(bit(cap_keyboard2));
    allow_input(0x0b);
    service->send_to_session(prot::sess_feature_state_pkt_t(wire_id_of(feature_whiteboard), 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 8 11"));
    controller->select_whiteboard_tool(3);
    controller->send_pointer(1, 10, 20, 0);
    ASSERT_TRUE(journal.wait_for("board begin 10 20"));
    const input::key_event_t escape = key_of(input::op_key, input::KC_ESCAPE, 0);
    EXPECT_FALSE(controller->send_key_event(escape, false));
    ASSERT_TRUE(journal.wait_for("board end 0 0 1"));
    EXPECT_EQ(controller->view_input_mode(), 3u);
    EXPECT_FALSE(controller->send_key_event(escape, false));
    ASSERT_TRUE(journal.wait_for("board tool 0"));
    EXPECT_EQ(controller->view_input_mode(), 11u);
    // Out of the drawing modes Escape is a key like any other.
    EXPECT_TRUE(controller->send_key_event(escape, false));
    ASSERT_TRUE(journal.wait_for("key 0 2 0"));
    EXPECT_EQ(journal.count("key "), 1u);
}

// Keys travel as characters while the two layouts differ (keyboard mode
// 0), always in mode 2, never in mode 1; a local layout change makes the
// peer release its keys before the next key goes.
TEST_F(frontend_session_test, the_two_layouts_decide_whether_keys_are_translated) {
    running(bit(cap_keyboard2) | bit(cap_keyboard_unicode));
    allow_input(0x0b);
    constexpr uint32_t layout_one = 31, layout_two = 32;
    app.change_layout(layout_one);
    EXPECT_TRUE(controller->send_key_event(key_of(input::op_key, input::KC_A, 0), false));
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(layout_two));
    ASSERT_TRUE(::test::wait_until([&] { return controller->translates_keys(); }));
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(layout_one));
    ASSERT_TRUE(::test::wait_until([&] { return !controller->translates_keys(); }));
    // The page hears of the layout last.
    ASSERT_TRUE(journal.wait_for("window layout 31"));

    journal.clear();
    app.change_layout(layout_two);
    EXPECT_TRUE(controller->send_key_event(key_of(input::op_key, input::KC_S, 0), false));
    ASSERT_TRUE(journal.wait_for("key 0 48 0"));
    EXPECT_TRUE(controller->translates_keys());
    // The release before the key (other reports may come in between).
    const std::vector<std::string> lines = journal.lines();
    const auto release = std::find(lines.begin(), lines.end(), "option 14=0");
    EXPECT_LT(release - lines.begin(),
              std::find(lines.begin(), lines.end(), "key 0 48 0") - lines.begin());

    controller->set_keyboard_mode(kbd_as_is);
    EXPECT_FALSE(controller->translates_keys());
    controller->set_keyboard_mode(kbd_translated);
    EXPECT_TRUE(controller->translates_keys());
}

// Special keys go (with force) only to a peer with shortcuts of its own;
// the secure attention request and motion input carry their sequences.
TEST_F(frontend_session_test, special_keys_secure_attention_and_motion_input) {
    for (const bool android : {false, true}) {
        SCOPED_TRACE(android);
        destroy();
        journal.clear();
        running(bit(cap_keyboard2) | (android ? bit(cap_android_keys) : 0));
        allow_input(0x0b);
        app.view_focused = false;  // force decides
        EXPECT_EQ(controller->send_special_key(key_of(input::op_key, input::KC_C, 0)), android);
        ASSERT_TRUE(controller->send_secure_attention());
        ASSERT_TRUE(controller->send_secure_attention());
        prot::pointer_event_t motion;
        motion.kind = 2;
        motion.contacts.resize(2);
        motion.contacts[1].id = 1;
        ASSERT_TRUE(controller->send_motion_input(motion));
        ASSERT_TRUE(journal.wait_for("motion 2 2"));
        EXPECT_EQ(journal.count("key 0 62 0"), android ? 1u : 0u);
        // The key used the first number of the key sequence.
        EXPECT_EQ(journal.count(android ? "secure attention #1" : "secure attention #0"), 1u);
        app.view_focused = true;
    }
}

// --- Feature actions and the peer's reports ----------------------------------

// The clipboard wish meets the peer's first report only: with the text
// clipboard off for this user, a peer that has it on is told once.
TEST_F(frontend_session_test, the_first_clipboard_report_meets_the_wish_once) {
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.security.frontend_clipboard", "0"));
    running();
    start_options_sent();
    service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 2 13"));  // allowed, disabled
    service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 2 13", 2));
    // A marker behind both reports' options.
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    EXPECT_EQ(options(), (std::vector<std::string>{"3=0", "18=0"}));
    // Without a clipboard object of its own the service learns the
    // directions: none while the text is off.
    ASSERT_TRUE(journal.wait_for("service command 3 0", 2));
    controller->set_sync_clipboard(true);
    ASSERT_TRUE(journal.wait_for("service command 3 3"));
}

// With the application's clipboard service a session with the clipboard
// channel keeps a clipboard of its own over its session channel from its
// start until the user turns the clipboard off (made again when turned on)
// or the session ends; the service hears which contents may travel, and
// the front end's service is told nothing of the clipboard. Without the
// clipboard channel no clipboard is made.
TEST_F(frontend_session_test, the_applications_clipboard_service_keeps_the_sessions_clipboard) {
    app.with_clipboard = true;
    const struct {
        int32_t channels;
        bool made;
    } cases[] = {{1 | 4, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        destroy();
        (void)app.store_.unset_in(app::config_layer_user, "qx.session.sync_clipbrd");
        (void)app.store_.unset_in(app::config_layer_user, "qx.session.sync_clipbrd_files");
        journal.clear();
        running(0, c.channels);
        // The peer allows the clipboard: texts and, without its split,
        // file lists may travel.
        service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b));
        ASSERT_TRUE(journal.wait_for("permission 2 11"));
        ASSERT_TRUE(journal.wait_for("clipboard flags 3", 2));
        controller->set_sync_clipboard(false);
        EXPECT_TRUE(journal.wait_for("clipboard flags 0"));
        controller->set_sync_clipboard(true);
        ASSERT_TRUE(journal.wait_for("option 3=1"));
        destroy();
        EXPECT_EQ(journal.count("clipboard made"), c.made ? 2u : 0u);
        EXPECT_EQ(journal.count("clipboard ended"), c.made ? 2u : 0u);
        EXPECT_EQ(journal.count("service command 3 "), 0u);
    }
}

// The user turns the session's clipboard off and on while the peer's
// texts keep arriving: each clipboard's end waits for its text handler
// still running on the receiving thread, and no text reaches a clipboard
// that went.
TEST_F(frontend_session_test, a_clipboard_dropped_while_texts_arrive_is_never_reached_after) {
    app.with_clipboard = true;
    app.clipboard().listening = true;
    running(0, 1 | 4);
    service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b));
    ASSERT_TRUE(journal.wait_for("clipboard made"));
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        prot::clipboard_item_t item;
        item.format = 1;
        item.data = base::shared_buffer_t::from_bytes("x", 1);
        while (!stop.load()) {
            service->send_to_session(prot::sess_clipboard_pkt_t(item));
            // Paced by what arrives: the mailbox never fills.
            const uint32_t heard = app.clipboard().texts_heard.load();
            (void)::test::wait_until(
                [&] { return stop.load() || app.clipboard().texts_heard.load() != heard; }, 50);
        }
    });
    ::test::trace_capture_t quiet;  // texts between two clipboards are logged and dropped
    constexpr size_t rounds = 30;
    for (size_t round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        const uint32_t heard = app.clipboard().texts_heard.load();
        if (!::test::wait_until([&] { return app.clipboard().texts_heard.load() > heard; })) {
            ADD_FAILURE() << "no text reached the clipboard";
            break;
        }
        controller->set_sync_clipboard(false);
        EXPECT_TRUE(journal.wait_for("clipboard ended", round));
        controller->set_sync_clipboard(true);
        EXPECT_TRUE(journal.wait_for("clipboard made", round + 1));
    }
    stop.store(true);
    peer.join();
    destroy();
    EXPECT_EQ(app.clipboard().late_calls.load(), 0u);
}

// Without "clipboard_split" the files follow the text (option 21 before 3,
// both stored for the peer); with it the text has an option of its own.
TEST_F(frontend_session_test, clipboard_switches_follow_the_peers_split) {
    struct case_t {
        bool split;
        std::vector<std::string> options;
        const char* files_entry;
    };
    const case_t cases[] = {
        {false, {"21=1", "3=1"}, "7:true"},
        {true, {"22=1"}, "<none>"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.split);
        destroy();
        (void)app.store_.unset_in(app::config_layer_user, "qx.session.sync_clipbrd_files");
        journal.clear();
        running(c.split ? bit(38) : 0);
        start_options_sent();
        controller->set_sync_clipboard(true);
        ASSERT_TRUE(journal.wait_for("option " + c.options.back()));
        EXPECT_EQ(options(), c.options);
        EXPECT_EQ(user_text("qx.session.sync_clipbrd"), "7:true");
        EXPECT_EQ(user_text("qx.session.sync_clipbrd_files"), c.files_entry);
    }
}

// The account lock and privacy wishes kept for the peer are applied to its
// reports (privacy to the first one only); the lock setting's watch sends
// the new choice and records its usage event once.
TEST_F(frontend_session_test, lock_and_privacy_wishes_meet_the_peers_reports) {
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.lock_remote_account", "7:true"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.privacy_feature", "7:true"));
    running();
    service->send_to_session(prot::sess_feature_state_pkt_t(10, 0x09));
    ASSERT_TRUE(journal.wait_for("option 16=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(14, 0x09));
    ASSERT_TRUE(journal.wait_for("option 17=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(14, 0x09));
    ASSERT_TRUE(journal.wait_for("permission 11 9", 2));
    EXPECT_EQ(journal.count("option 17="), 1u);
    EXPECT_FALSE(controller->features().feature_state(feature_privacy).is_enabled());

    controller->set_lock_remote_account(false);
    ASSERT_TRUE(journal.wait_for("option 16=0"));
    EXPECT_EQ(user_text("qx.session.lock_remote_account"), "7:false");

    for (const char* value : {"1", "0"})
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user,
                                        "qx.security.sess.lock_remote_account", value));
    ASSERT_TRUE(journal.wait_for("option 16=0", 2));
    EXPECT_EQ(journal.count("usage 259 lock "), 1u);
    EXPECT_EQ(journal.count("usage 259 lock lock=1"), 1u);
}

// Replies to the privacy switch show their notice (the not-possible one
// only in a session with the screen) and tell the listener; the peer's
// on/off reports and its monitor reach the listener and the view.
TEST_F(frontend_session_test, privacy_replies_and_the_peers_reports_reach_the_windows) {
    running();
    using reply_t = prot::sess_option_reply_pkt_t;
    struct reply_case_t {
        reply_t reply;
        const char* shown;  // null: no notice
    };
    const reply_case_t replies[] = {
        {reply_t(17, 1, reply_t::failed, 5), "window failure 14 5"},
        {reply_t(17, 1, reply_t::not_permitted, 0), "window failure 15 0"},
        {reply_t(17, 1, reply_t::not_possible, 6), "window failure 16 6"},
        {reply_t(17, 1, reply_t::done, 0), nullptr},
    };
    size_t told = 0;
    for (const reply_case_t& c : replies) {
        service->send_to_session(c.reply);
        ASSERT_TRUE(journal.wait_for("listener privacy 0", ++told));
        if (c.shown) {
            EXPECT_EQ(journal.count(c.shown), 1u);
        }
    }
    EXPECT_EQ(journal.count("window failure"), 3u);
    // Replies to other switches tell nobody.
    service->send_to_session(reply_t(17, 0, reply_t::failed, 5));

    journal.clear();
    using notice_t = prot::sess_state_notice_pkt_t;
    for (const notice_t& n : {notice_t(0, true), notice_t(1, true), notice_t(4, true),
                              notice_t(4, true), notice_t(5, true), notice_t(3, true)})
        service->send_to_session(n);
    service->send_to_session(prot::sess_monitor_index_pkt_t(2));
    ASSERT_TRUE(journal.wait_for("view follow 2"));
    const std::vector<std::string> expected = {"listener desktop 1", "listener paused 1",
                                               "listener privacy 1", "listener privacy 1",
                                               "listener monitor 2", "view follow 2"};
    // Start-up reports (the chat link's peer line, a refresh) may still
    // arrive after the clear on a loaded machine: keep only the notices'.
    std::vector<std::string> seen;
    for (const std::string& line : journal.lines())
        for (const char* prefix : {"listener desktop", "listener paused", "listener privacy",
                                   "listener monitor", "view follow"})
            if (line.starts_with(prefix))
                seen.push_back(line);
    EXPECT_EQ(seen, expected);
    const frontend_session_t::peer_reports_t r = controller->peer_reports();
    EXPECT_TRUE(r.desktop_state && r.paused && r.privacy && r.vpn_ready);
    EXPECT_EQ(r.monitor, 2u);
}

// Video mode needs the peer's "video_mode" and turns lossless off first.
TEST_F(frontend_session_test, the_encoding_mode_needs_the_peers_video_mode) {
    running(bit(cap_lossless_codec));
    EXPECT_FALSE(controller->set_encoding_mode(1));
    destroy();
    journal.clear();
    running(bit(cap_lossless_codec) | bit(cap_video_mode));
    controller->set_quality_lossless(true);
    ASSERT_TRUE(::test::wait_until([&] { return controller->quality().lossless_active; }));
    journal.clear();
    EXPECT_TRUE(controller->set_encoding_mode(1));
    ASSERT_TRUE(journal.wait_for("option 24=1"));
    EXPECT_FALSE(controller->quality().lossless_active);
    EXPECT_EQ(controller->encoding_mode(), 1u);
    EXPECT_EQ(user_text("qx.session.encoding_mode"), "7:1");
    // Lossless went off before the mode changed.
    const std::vector<std::string> sent = options();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "24=1");
    EXPECT_GT(sent.size(), 1u);
}

// Service commands with their usage events: switching sides recorded once,
// recording only while allowed, elevation with its texts, Wake-on-LAN,
// the message state and the service text.
TEST_F(frontend_session_test, service_commands_and_their_usage_events) {
    running();
    controller->request_switch_sides();
    controller->request_switch_sides();
    EXPECT_TRUE(controller->start_recording());
    controller->stop_recording();
    controller->request_elevation_with("jane", "secret");
    controller->send_wake_on_lan();
    controller->send_message_state(1, 2);
    controller->send_service_text("hello");
    ASSERT_TRUE(journal.wait_for("service command 15 0 ||hello"));
    ASSERT_TRUE(journal.wait_for("service message 1 2"));
    ASSERT_TRUE(journal.wait_for("service wake"));
    EXPECT_EQ(journal.count("service command 0 "), 2u);
    EXPECT_EQ(journal.count("service command 10 "), 1u);
    EXPECT_EQ(journal.count("service command 11 "), 1u);
    EXPECT_EQ(journal.count("service command 6 0 jane|secret|"), 1u);
    EXPECT_EQ(journal.count("usage 259 switch_sides"), 1u);
    EXPECT_EQ(journal.count("usage 259 recording state=start"), 1u);
    EXPECT_EQ(journal.count("usage 259 recording state=stop"), 1u);
    EXPECT_EQ(journal.count("usage 259 wol"), 1u);

    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.features.sess_record", "false"));
    EXPECT_FALSE(controller->start_recording());
    controller->send_service_text("marker");
    ASSERT_TRUE(journal.wait_for("service command 15 0 ||marker"));
    EXPECT_EQ(journal.count("service command 10 "), 1u);
    EXPECT_EQ(journal.count("usage 259 recording state=start"), 1u);
}

// The VPN starts with the addresses kept for the peer, automatic or by
// hand, and stops; what the service reports of it reaches the window, and
// the controller keeps the traffic and both ends' addresses while it stands.
TEST_F(frontend_session_test, the_vpn_starts_stops_and_its_reports_reach_the_window) {
    running();
    session_preferences_t& p = controller->preferences();
    p.set_vpn_address(vpn_start_ip, vexnet::ip_address_t::v4(10, 9, 0, 1));
    p.set_vpn_address(vpn_server_ip, vexnet::ip_address_t::v4(10, 9, 0, 2));
    p.set_vpn_address(vpn_client_ip, vexnet::ip_address_t::v4(10, 9, 0, 3));
    p.set_vpn_address(vpn_netmask, vexnet::ip_address_t::v4(255, 255, 0, 0));
    p.set_vpn_auto_config(true);
    controller->configure_vpn();
    ASSERT_TRUE(journal.wait_for("service vpn 0 "));
    p.set_vpn_auto_config(false);
    controller->configure_vpn();
    controller->stop_vpn();
    ASSERT_TRUE(journal.wait_for("service vpn 3"));
    std::vector<std::string> sent;
    for (const std::string& l : journal.lines())
        if (l.rfind("service vpn", 0) == 0 || l.rfind("usage 259 vpn", 0) == 0)
            sent.push_back(l);
    const std::vector<std::string> expected = {
        "usage 259 vpn conf=autoconf",
        "service vpn 0 10.9.0.1 0.0.0.0 0.0.0.0 255.255.0.0",
        "usage 259 vpn conf=manconf",
        "service vpn 1 0.0.0.0 10.9.0.2 10.9.0.3 255.255.0.0",
        "service vpn 3 0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0",
    };
    EXPECT_EQ(sent, expected);

    // The peer's address comes first in the report, this side's second.
    ipc::ipc_vpn_state_pkt_t addresses(ipc::ipc_vpn_state_pkt_t::kind_addresses);
    addresses.address_a = vexnet::ip_address_t::v4(10, 9, 0, 2);
    addresses.address_b = vexnet::ip_address_t::v4(10, 9, 0, 3);
    service->send(addresses);
    ASSERT_TRUE(journal.wait_for("window vpn addresses 10.9.0.3 10.9.0.2"));
    ipc::ipc_vpn_state_pkt_t traffic(ipc::ipc_vpn_state_pkt_t::kind_counters);
    traffic.count_a = 5000000000ull;
    traffic.count_b = 7;
    service->send(traffic);
    service->send(traffic);
    ipc::ipc_vpn_state_pkt_t state(ipc::ipc_vpn_state_pkt_t::kind_state);
    state.state = 2;
    state.detail = 1;
    state.flag = true;
    service->send(state);
    ASSERT_TRUE(journal.wait_for("window vpn state 2 1 1"));
    EXPECT_EQ(journal.count("window vpn traffic 5000000000 7"), 2u);
    vpn_status_t v = controller->vpn_status();
    EXPECT_EQ(v.sent, 10000000000ull);
    EXPECT_EQ(v.received, 14u);
    EXPECT_EQ(v.local, vexnet::ip_address_t::v4(10, 9, 0, 3));
    EXPECT_EQ(v.remote, vexnet::ip_address_t::v4(10, 9, 0, 2));
    EXPECT_TRUE(controller->peer_reports().vpn_ready);

    // Dropped addresses leave the traffic; a stop clears everything.
    state.state = 3;
    state.flag = false;
    service->send(state);
    ASSERT_TRUE(journal.wait_for("window vpn state 3 1 0"));
    v = controller->vpn_status();
    EXPECT_FALSE(v.local.is_set());
    EXPECT_FALSE(v.remote.is_set());
    EXPECT_EQ(v.sent, 10000000000ull);
    EXPECT_FALSE(controller->peer_reports().vpn_ready);
    state.state = 0;
    service->send(state);
    ASSERT_TRUE(journal.wait_for("window vpn state 0 1 0"));
    v = controller->vpn_status();
    EXPECT_EQ(v.sent, 0u);
    EXPECT_EQ(v.received, 0u);
}

// A restart first asks the service for a volatile token; the token
// arriving sends the restart in the mode asked for, with the log-in
// credentials once for mode 3. Unknown modes send nothing.
TEST_F(frontend_session_test, a_remote_restart_asks_for_a_token_then_restarts) {
    running();
    EXPECT_FALSE(controller->request_remote_restart(0));
    EXPECT_FALSE(controller->request_remote_restart(4));
    const struct {
        uint32_t mode;
        const char* user;
        const char* password;
        const char* restart;
    } cases[] = {
        {1, "", "", "service restart 1 |"},
        {2, "", "", "service restart 2 |"},
        {3, "jane", "Pass-Word-9", "service restart 4 jane|Pass-Word-9"},
    };
    uint8_t token = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        journal.clear();
        if (c.mode == 3)
            EXPECT_TRUE(controller->request_remote_restart_as(c.mode, c.user, c.password));
        else
            controller->restart_remote(c.mode);
        ASSERT_TRUE(journal.wait_for("service restart 0 |"));
        service->send(ipc::ipc_auth_pkt_t(1, hex("70ca"), run(token++, 4)));
        ASSERT_TRUE(journal.wait_for("service restart ", 2));
        EXPECT_EQ(journal.count(c.restart), 1u) << ::testing::PrintToString(journal.lines());
    }
    // The credentials went with the restart and are not kept: a second
    // token restarts without them.
    journal.clear();
    service->send(ipc::ipc_auth_pkt_t(1, hex("70ca"), run(token, 4)));
    ASSERT_TRUE(journal.wait_for("service restart "));
    EXPECT_EQ(journal.count("service restart 4 |"), 1u)
        << ::testing::PrintToString(journal.lines());
}

// Once the remote view exists the peer's tunnel rules go to the service,
// unless tunnels are off or a rule is unusable; a session asked for with
// the VPN starts it when the peer's VPN configures itself. A session
// without a screen is ready when the service says it runs.
TEST_F(frontend_session_test, the_ready_view_starts_the_tunnels_and_the_vpn) {
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.tcp_tunneling.fwd.local.7",
                                    "8080@localhost:80,"));
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.tcp_tunneling.bwd.local.7",
                                    "7000@127.0.0.1:22"));
    running();
    start_options_sent();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("service tunnels"));
    EXPECT_EQ(journal.count("service tunnels listen 8080>localhost:80 connect 7000>127.0.0.1:22"),
              1u)
        << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(journal.count("usage 259 tcp_tunnel"), 1u);
    // Sent again for a new picture, counted once per session; no VPN was
    // asked for.
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("service tunnels", 2));
    EXPECT_EQ(journal.count("usage 259 tcp_tunnel"), 1u);
    EXPECT_EQ(journal.count("service vpn"), 0u);

    // An unusable rule, or tunnels switched off: nothing goes.
    const struct {
        const char* key;
        const char* value;
    } blocked[] = {
        {"qx.session.tcp_tunneling.fwd.local.7", "8080@localhost:80,99999@host:1"},
        {"qx.features.tcp_tun", "false"},
    };
    for (const auto& b : blocked) {
        SCOPED_TRACE(b.key);
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, b.key, b.value));
        journal.clear();
        controller->notice_first_frame();
        controller->send_service_text("marker");
        ASSERT_TRUE(journal.wait_for("service command 15"));
        EXPECT_EQ(journal.count("service tunnels"), 0u);
    }

    // No rules at all still send the (empty) set, without a usage event;
    // the VPN page's session starts its VPN.
    for (const char* key : {"qx.session.tcp_tunneling.fwd.local.7",
                            "qx.session.tcp_tunneling.bwd.local.7", "qx.features.tcp_tun"})
        (void)app.store_.unset_in(app::config_layer_user, key);
    destroy();
    journal.clear();
    make(request(0x82));
    start();
    run_session(0);
    controller->preferences().set_vpn_auto_config(true);
    service->send(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_running));
    ASSERT_TRUE(journal.wait_for("service vpn 0"));
    ASSERT_TRUE(journal.wait_for("service tunnels"));
    EXPECT_EQ(journal.count("service tunnels"), 1u);
    EXPECT_EQ(journal.count("service tunnels "), 0u) << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(journal.count("usage 259 tcp_tunnel"), 0u);
}

// The first ready view arms the store's delayed message once and shows it
// over the running session's window when its time comes; from then on the
// session-state messages go to the service while they carry both values.
// The teardown unsubscribes, and a view ready after it subscribes nothing.
TEST_F(frontend_session_test, the_ready_view_arms_the_delayed_message_and_hears_session_states) {
    app.with_messages = true;
    session_message_t delayed;
    delayed.channel = i_inapp_message_store_t::channel_delayed;
    delayed.text = "Try the new viewer";
    delayed.delay_s = 1;
    app.messages().put(delayed);
    running();
    start_options_sent();
    EXPECT_FALSE(controller->message_armed());
    controller->notice_first_frame();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("window message Try the new viewer 101 3 0"))
        << ::testing::PrintToString(journal.lines());
    EXPECT_TRUE(controller->message_armed());
    EXPECT_EQ(journal.count("store subscribe 104"), 1u);
    EXPECT_EQ(app.messages().sinks(), 1u);

    const struct {
        const char* name;
        bool has_state;
        uint32_t a, b;
        const char* sent;  // null: nothing goes
    } cases[] = {
        {"both values", true, 1, 300, "service message 1 300"},
        {"off", true, 0, 0, "service message 0 0"},
        {"not readable", false, 7, 7, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        session_message_t state;
        state.channel = i_inapp_message_store_t::channel_session_state;
        state.has_state = c.has_state;
        state.state_a = c.a;
        state.state_b = c.b;
        app.messages().publish(state);
        controller->send_service_text("marker");
        ASSERT_TRUE(journal.wait_for("service command 15"));
        if (c.sent)
            EXPECT_EQ(journal.count(c.sent), 1u) << ::testing::PrintToString(journal.lines());
        else
            EXPECT_EQ(journal.count("service message"), 0u);
    }

    journal.clear();
    controller->disconnect(false, false);
    ASSERT_TRUE(journal.wait_for("store unsubscribe"));
    EXPECT_EQ(app.messages().sinks(), 0u);
    controller->notice_first_frame();
    EXPECT_EQ(app.messages().sinks(), 0u);
    EXPECT_EQ(journal.count("store subscribe"), 0u);
}

// Without a delayed message nothing is armed, and a playback arms none
// either; both still hear the session-state messages.
TEST_F(frontend_session_test, no_delayed_message_without_one_in_the_store_or_in_playback) {
    app.with_messages = true;
    running();
    start_options_sent();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("store subscribe 104"));
    EXPECT_FALSE(controller->message_armed());
    destroy();

    session_message_t delayed;
    delayed.channel = i_inapp_message_store_t::channel_delayed;
    delayed.text = "Later";
    app.messages().put(delayed);
    connect_request_t r = request();
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("store subscribe 104", 2));
    EXPECT_FALSE(controller->message_armed());
}

// A start message in the store is shown over the window before the
// session request goes: the request waits for the window's answer (or the
// page's start request), and for the time limit when the window never
// answers. Either way it goes once; a close while waiting sends none.
TEST_F(frontend_session_test, a_start_message_holds_the_request_until_the_window_answers) {
    app.with_messages = true;
    session_message_t first;
    first.channel = i_inapp_message_store_t::channel_start;
    first.text = "Read this first";
    app.messages().put(first);
    enum answer_t { by_message, by_page, none, closed };
    const struct {
        const char* name;
        answer_t answer;
        uint32_t limit_ms;
    } cases[] = {
        {"the window answers", by_message, 120000},
        {"the page asks to start", by_page, 120000},
        {"no answer: the limit", none, 400},
        {"closed while waiting", closed, 120000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        journal.clear();
        make(request());
        ASSERT_TRUE(controller);
        controller->set_start_banner_limit_ms(c.limit_ms);
        const auto began = std::chrono::steady_clock::now();
        app.pool().ctrl_executor().invoke([&] { controller->start(); });
        ASSERT_TRUE(journal.wait_for("window message Read this first 100 3 0"))
            << ::testing::PrintToString(journal.lines());
        if (c.answer != none) {
            // start() has returned on "ctrl": a request would be there.
            EXPECT_TRUE(controller->start_held());
            EXPECT_EQ(journal.count("service request"), 0u);
        }
        switch (c.answer) {
        case by_message: controller->message_action(1); break;
        case by_page: controller->on_page_request(100); break;
        case none: break;
        case closed: controller->disconnect(false, false); break;
        }
        if (c.answer == closed) {
            ASSERT_TRUE(::test::wait_until(
                [&] { return controller->session_state() == frontend_session_t::state_closed; }));
            app.pool().ctrl_executor().invoke([&] { controller->start(); });
            EXPECT_EQ(journal.count("service request"), 0u);
            continue;
        }
        ASSERT_TRUE(journal.wait_for("service request"));
        if (c.answer == none) {
            EXPECT_GE(std::chrono::steady_clock::now() - began,
                      std::chrono::milliseconds(c.limit_ms));
        }
        EXPECT_FALSE(controller->start_held());
        // Start requests before the session runs start nothing again.
        controller->message_action(1);
        controller->on_page_request(100);
        app.pool().ctrl_executor().invoke([&] { controller->start(); });
        app.pool().ctrl_executor().invoke([] {});
        run_session(0);
        controller->send_service_text("marker");
        ASSERT_TRUE(journal.wait_for("service command 15"));
        EXPECT_EQ(journal.count("service request"), 1u);
        EXPECT_EQ(journal.count("window message"), 1u);
    }

    // A playback shows no start message and starts at once.
    destroy();
    journal.clear();
    connect_request_t r = request();
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    EXPECT_EQ(journal.count("window message"), 0u);
}

// An unusable rule opens the tunnel dialog with the peer's lists instead of
// starting anything; what the dialog ends with starts the tunnels, and so
// does a later change of the rule keys, until the session closes.
TEST_F(frontend_session_test, unusable_tunnel_rules_open_the_dialog_and_changed_rules_are_sent) {
    const char* const fwd = "qx.session.tcp_tunneling.fwd.local.7";
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, fwd, "8080@localhost:80,99999@host:1"));
    running();
    start_options_sent();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("window tunnel dialog"));
    const tcp_tunnel_set_t shown = app.main().window->tunnels();
    ASSERT_TRUE(shown.forward && shown.backward && shown.script);
    EXPECT_TRUE(shown.forward->has_invalid());
    EXPECT_EQ(shown.forward->client_id(), 7u);
    EXPECT_EQ(journal.count("service tunnels"), 0u);

    // The dialog ends with the rules as they were: still nothing.
    controller->apply_tcp_tunnels(shown);
    // The user mends the rule: the watch sends the new set.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, fwd, "8080@localhost:80"));
    ASSERT_TRUE(journal.wait_for("service tunnels"));
    EXPECT_EQ(journal.count("service tunnels listen 8080>localhost:80"), 1u)
        << ::testing::PrintToString(journal.lines());
    // The dialog's own, now usable, lists go too.
    controller->apply_tcp_tunnels(load_tcp_tunnels(app.store_, 7, base::string_t()));
    ASSERT_TRUE(journal.wait_for("service tunnels", 2));
    // A rule broken again is not sent.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, fwd, "99999@host:1"));
    controller->send_service_text("marker");
    ASSERT_TRUE(journal.wait_for("service command 15"));
    EXPECT_EQ(journal.count("service tunnels"), 2u);

    // Closed: changes no longer reach the service.
    controller->disconnect(true, true);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    journal.clear();
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, fwd, "8081@localhost:81"));
    controller->apply_tcp_tunnels(load_tcp_tunnels(app.store_, 7, base::string_t()));
    EXPECT_EQ(journal.count("service tunnels"), 0u);
    (void)app.store_.unset_in(app::config_layer_user, fwd);
}

// A recording plays through the service's player: the request names the
// file, the session starts at once with its page and player controls, the
// player's reports reach the page, and the viewer's commands reach the
// player with their values held to what they can mean.
TEST_F(frontend_session_test, a_recording_plays_through_the_services_player) {
    connect_request_t r = request(1);
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    ASSERT_TRUE(journal.wait_for("service target /records/one.quenlix"));
    EXPECT_EQ(journal.count("service request 3 "), 1u);
    EXPECT_TRUE(controller->is_playback());
    ASSERT_TRUE(journal.wait_for("service recording 0 "));
    ASSERT_TRUE(journal.wait_for("view start"));
    EXPECT_EQ(journal.count("page -3"), 1u);
    EXPECT_EQ(journal.count("window playback controls"), 1u);

    // Reports: ready (playing, length 1000), time, a seek done and one
    // that failed, the player asking whether the view can take more.
    fake_view_t::busy = false;
    service->send(ipc::ipc_session_option_pkt_t(0, true, 10000, 1000));
    service->send(ipc::ipc_session_option_pkt_t(3, false, 0, 250));
    service->send(ipc::ipc_session_option_pkt_t(8, false, 0, 999));
    service->send(ipc::ipc_session_option_pkt_t(8, true, 0, 400));
    service->send(ipc::ipc_session_option_pkt_t(7, false, 0, 0));
    ASSERT_TRUE(journal.wait_for("service playback 6 1 0 0"));
    EXPECT_EQ(journal.count("window playback 1 1000"), 1u);
    EXPECT_EQ(journal.count("window playback 3 1"), 1u);
    EXPECT_EQ(journal.count("window playback 0 250"), 1u);
    EXPECT_EQ(journal.count("window playback 0 400"), 1u);
    EXPECT_EQ(journal.count("window playback 0 999"), 0u);
    EXPECT_EQ(controller->playback_length(), 1000u);
    fake_view_t::busy = true;
    service->send(ipc::ipc_session_option_pkt_t(7, false, 0, 0));
    ASSERT_TRUE(journal.wait_for("service playback 6 0 0 0"));
    fake_view_t::busy = false;

    // Commands, in order; what is no number sends nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    controller->playback_seek(0.5);
    controller->playback_seek(nan);
    controller->playback_seek(7.0);
    controller->playback_seek(-1.0);
    controller->playback_set_speed(1.5);
    controller->playback_set_speed(nan);
    controller->playback_set_speed(-2.0);
    controller->playback_set_speed(1e12);
    controller->playback_set_paused(true);
    controller->playback_reset();
    controller->seek(1234);
    controller->set_playing(true);
    const std::vector<std::string> commands = {
        "service playback 5 0 0 500",  "service playback 5 0 0 1000",
        "service playback 5 0 0 0",    "service playback 2 0 15000 0",
        "service playback 2 0 0 0",    "service playback 2 0 4294967295 0",
        "service playback 1 1 0 0",    "service playback 4 0 0 0",
        "service playback 5 0 0 1234", "service playback 1 0 0 0",
    };
    ASSERT_TRUE(journal.wait_for("service playback ", 2 + commands.size()));
    std::vector<std::string> sent;
    for (const std::string& line : journal.lines())
        if (line.rfind("service playback ", 0) == 0 && line.rfind("service playback 6", 0) != 0)
            sent.push_back(line);
    EXPECT_EQ(sent, commands);

    // Nothing of a peer session travels in playback.
    EXPECT_FALSE(controller->send_key_event(input::key_event_t(input::op_key, 47, 0, 0, 0), true));
    EXPECT_FALSE(controller->send_secure_attention());
}

// A session with a peer has no player: commands send nothing.
TEST_F(frontend_session_test, a_session_with_a_peer_sends_no_playback_commands) {
    running();
    EXPECT_FALSE(controller->is_playback());
    controller->playback_seek(0.5);
    controller->playback_set_paused(true);
    service->send(ipc::ipc_session_option_pkt_t(7, false, 0, 0));
    controller->send_service_text("marker");
    ASSERT_TRUE(journal.wait_for("service command 15"));
    EXPECT_EQ(journal.count("service playback "), 0u);
}

// The start tells the service whether to record this session at once and
// where: the automatic start needs recording allowed, the outgoing
// automatic start chosen and a peer that is not an iOS device refusing it;
// the folder is the user's own unless the settings name one.
TEST_F(frontend_session_test, the_start_sends_the_recording_wishes) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        uint16_t os_kind;
        uint64_t caps;
        const char* sent;
    } cases[] = {
        {"defaults", {}, 2, 0, "service recording 0 /home/u/recordings"},
        {"automatic start",
         {{"qx.recording.auto_start.outgoing", "1"}},
         2,
         0,
         "service recording 1 /home/u/recordings"},
        {"a folder of the settings",
         {{"qx.recording.auto_start.outgoing", "1"},
          {"qx.recording.path_cfg", "2"},
          {"qx.recording.path", "/srv/rec"}},
         2,
         0,
         "service recording 1 /srv/rec"},
        {"recording not allowed",
         {{"qx.recording.auto_start.outgoing", "1"}, {"qx.features.sess_record", "false"}},
         2,
         0,
         "service recording 0 /home/u/recordings"},
        {"an iOS peer refusing it",
         {{"qx.recording.auto_start.outgoing", "1"}},
         5,
         1ull << 31,
         "service recording 0 /home/u/recordings"},
        {"an iOS peer without the refusal",
         {{"qx.recording.auto_start.outgoing", "1"}},
         5,
         0,
         "service recording 1 /home/u/recordings"},
        {"no number",
         {{"qx.recording.auto_start.outgoing", "yes"}},
         2,
         0,
         "service recording 0 /home/u/recordings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        journal.clear();
        for (const char* key : {"qx.recording.auto_start.outgoing", "qx.recording.path_cfg",
                                "qx.recording.path", "qx.features.sess_record"})
            (void)app.store_.unset_in(app::config_layer_user, key);
        for (const auto& [key, value] : c.settings)
            ASSERT_TRUE(app.store_.set_text(app::config_layer_user, key, value));
        make(request());
        start();
        run_session(c.caps, 7, 0, c.os_kind);
        ASSERT_TRUE(journal.wait_for("service recording"));
        EXPECT_EQ(journal.count(c.sent), 1u) << ::testing::PrintToString(journal.lines());
    }
}

// The key menu's special keys go to a peer with shortcuts of its own, by
// their table; indices without an entry send nothing. A start request of
// the page does nothing once the session runs.
TEST_F(frontend_session_test, the_key_menu_and_the_page_requests) {
    running(bit(cap_keyboard2) | bit(cap_android_keys));
    allow_input(0x0b);
    EXPECT_FALSE(controller->send_special_key(uint16_t(12), uint16_t(0)));
    EXPECT_FALSE(controller->send_special_key(uint16_t(84), uint16_t(0)));
    EXPECT_FALSE(controller->send_special_key(uint16_t(1), uint16_t(0)));
    EXPECT_TRUE(controller->send_special_key(uint16_t(2), uint16_t(8)));
    EXPECT_TRUE(controller->send_special_key(uint16_t(83), uint16_t(0)));
    ASSERT_TRUE(journal.wait_for("key 0 121 0"));
    EXPECT_EQ(journal.count("key "), 2u);
    EXPECT_EQ(journal.count("key 0 118 8"), 1u);

    controller->on_page_request(100);
    controller->on_page_request(7);
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_running);
    controller->on_page_request(102);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
}

// The session's file channel travels on its session channel: the peer's
// file system, served at the service end from a temporary folder, lists
// that folder to the controller's client; the teardown stops the channel
// so a request made afterwards is never answered.
TEST_F(frontend_session_test, the_file_channel_browses_the_peer_over_the_session) {
    running();
    ::test::temp_dir_t peer_home;
    ::test::write_file(peer_home.file("report.txt"), "seven");
    file_transfer::file_transfer_session_t peer(base::string_t(peer_home.path().c_str()));
    struct back_t final : file_transfer::file_packet_sender_t, file_transfer::sequence_source_t {
        explicit back_t(service_end_t& s) : service(s) {}
        void send(const prot::packet_t& packet, uint8_t, uint32_t) override {
            service.send_to_session(packet);
        }
        uint8_t next_sequence() override { return sequence++; }
        service_end_t& service;
        std::atomic<uint8_t> sequence{0};
    } back(*service);
    file_transfer::file_request_server_t server(peer, back, back, false);
    service->set_file_server([&](const prot::file_request_pkt_t& p) { (void)server.handle(p); });

    struct browse_t final : file_transfer::file_browse_callback_t {
        void on_listing(int32_t code, const file_transfer::entry_list_t& entries) override {
            std::string line = "listing " + std::to_string(code);
            for (const file_transfer::file_entry_t& e : entries)
                line += std::string(" ") + e.name().c_str();
            j.add(line);
        }
        void on_folder(int32_t code, const base::string_t& path) override {
            j.add("folder " + std::to_string(code) + " " + path.c_str());
        }
        void on_current_folder(const base::string_t&) override {}
        void on_folder_made(int32_t) override {}
        void on_rename_result(int32_t) override {}
        journal_t j;
    } browse;
    file_transfer::remote_file_client_t& client = controller->file_channel().client();
    client.change_folder(&browse, base::string_t(peer_home.path().c_str()));
    ASSERT_TRUE(browse.j.wait_for("folder 0 "));
    client.list_folder(&browse, base::string_t("*"));
    ASSERT_TRUE(browse.j.wait_for("listing "));
    EXPECT_EQ(browse.j.lines().back(), "listing 0 report.txt");

    controller->close(true, true);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    const size_t requests = journal.count("file request ");
    client.list_folder(&browse, base::string_t("*"));
    EXPECT_EQ(journal.count("file request "), requests);
    destroy();
    service->set_file_server({});
    peer.stop_all();
}

// --- The main window's refresh, the transcript, the watch of a restarting
// peer, full screen and the on-screen keyboard -------------------------------

// The main window's entry hears of every change of the session's state and
// at the teardown that the session has gone; a report of an unknown
// feature changes nothing and refreshes nothing.
TEST_F(frontend_session_test, the_main_windows_entry_refreshes_with_the_session) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    // The page's attach, the peer's information, the connected notice and
    // the start.
    ASSERT_TRUE(journal.wait_for("listener refresh", 4));
    EXPECT_EQ(journal.count("listener refresh"), 4u);
    EXPECT_EQ(journal.count("window show"), 1u);
    const struct {
        const char* name;
        std::function<void()> send;
    } triggers[] = {
        {"feature report",
         [&] {
             service->send_to_session(prot::sess_feature_state_pkt_t(99, 3));
             service->send_to_session(prot::sess_feature_state_pkt_t(4, 0x0b));
         }},
        {"clipboard report",
         [&] { service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b)); }},
        {"peer record", [&] { service->send(service::ipc_pkt_10_t(1, 0, "relay", hex("00"))); }},
        {"result notice", [&] { service->send(ipc::ipc_session_end_pkt_t(desk_rt_rejected, 7)); }},
        {"result", [&] { service->send(ipc::ipc_result_pkt_t(desk_rt_rejected)); }},
        {"vpn report",
         [&] { service->send(ipc::ipc_vpn_state_pkt_t(ipc::ipc_vpn_state_pkt_t::kind_counters)); }},
    };
    for (const auto& t : triggers) {
        SCOPED_TRACE(t.name);
        journal.clear();
        t.send();
        ASSERT_TRUE(journal.wait_for("listener refresh"));
        // A later notice of its own: the trigger refreshed once.
        service->send(service::ipc_pkt_10_t(2, 0, "direct", hex("00")));
        ASSERT_TRUE(journal.wait_for("listener record"));
        ASSERT_TRUE(journal.wait_for("listener refresh", 2));
        EXPECT_EQ(journal.count("listener refresh"), 2u);
    }
    journal.clear();
    controller->disconnect(false, false);
    ASSERT_TRUE(journal.wait_for("listener closed"));
    EXPECT_EQ(journal.count("listener refresh"), 0u);
    const std::vector<std::string> lines = journal.lines();
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("listener none"), at("listener closed"));
}

// The transcript's status lines: the request with this side's identity,
// the start and the end with the peer's name (alias, else client ID, else
// "-"), "rejected" only for a rejection, and the user's close.
TEST_F(frontend_session_test, the_transcript_follows_the_session) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    std::vector<std::string> chat;
    for (const std::string& l : journal.lines())
        if (l.rfind("chat ", 0) == 0)
            chat.push_back(l);
    EXPECT_EQ(chat, (std::vector<std::string>{"chat 5 111 qxa", "chat 9 7 qxb"}));
    service->send(ipc::ipc_result_pkt_t(desk_rt_rejected));
    ASSERT_TRUE(journal.wait_for("chat 8 7 qxb"));
    service->send(ipc::ipc_result_pkt_t(result_t{5, 3}));
    ASSERT_TRUE(journal.wait_for("chat 10 7 qxb"));
    journal.clear();
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    EXPECT_EQ(journal.count("chat 10 7 qxb"), 1u);
    destroy();

    const struct {
        const char* alias;
        uint32_t client;
        const char* line;
    } peers[] = {
        {"-", 7, "chat 9 7 7"}, {"-", 0, "chat 9 0 -"}, {"Ada's desk", 0, "chat 9 0 Ada's desk"}};
    for (const auto& n : peers) {
        SCOPED_TRACE(n.line);
        journal.clear();
        make(request());
        start();
        ipc::ipc_session_features_pkt_t info;
        info.identity.number = n.client;
        info.identity.name = n.alias;
        service->send(info);
        service->send(ipc::ipc_session_info_pkt_t());
        ASSERT_TRUE(journal.wait_for("chat 9 "));
        EXPECT_EQ(journal.count(n.line), 1u) << ::testing::PrintToString(journal.lines());
        destroy();
    }
}

// The VPN's start writes its status line; its stop writes one only after
// a start, once.
TEST_F(frontend_session_test, the_vpn_lines_of_the_transcript) {
    running();
    ipc::ipc_vpn_state_pkt_t stop(ipc::ipc_vpn_state_pkt_t::kind_state);
    stop.state = 0;
    service->send(stop);
    ASSERT_TRUE(journal.wait_for("window vpn state 0"));
    ipc::ipc_vpn_state_pkt_t addresses(ipc::ipc_vpn_state_pkt_t::kind_addresses);
    addresses.address_a = vexnet::ip_address_t::v4(10, 9, 0, 2);
    addresses.address_b = vexnet::ip_address_t::v4(10, 9, 0, 3);
    service->send(addresses);
    ASSERT_TRUE(journal.wait_for("chat 14 7 qxb"));
    for (size_t n = 2; n <= 3; ++n) {
        service->send(stop);
        ASSERT_TRUE(journal.wait_for("window vpn state 0", n));
    }
    EXPECT_EQ(journal.count("chat 15 7 qxb"), 1u);
    EXPECT_EQ(journal.count("chat 15"), 1u);
}

// Command 5 of the service reaches the page only while the user draws;
// every command ends the drawing.
TEST_F(frontend_session_test, the_peers_drawing_event_reaches_the_drawing_page) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    const struct {
        bool draw;
        uint32_t command;
        size_t passed;
    } cases[] = {{false, 5, 0}, {true, 5, 1}, {true, 7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.draw) + " " + std::to_string(c.command));
        journal.clear();
        if (c.draw)
            controller->begin_drawing();
        service->send(ipc::ipc_pkt_17_t(c.command));
        // Command 9 shows its page: every earlier command was handled.
        service->send(ipc::ipc_pkt_17_t(9));
        ASSERT_TRUE(journal.wait_for("window state 7"));
        EXPECT_EQ(journal.count("window drawing 5"), c.passed);
        EXPECT_FALSE(controller->drawing());
    }
    controller->begin_drawing();
    controller->end_drawing();
    journal.clear();
    service->send(ipc::ipc_pkt_17_t(5));
    service->send(ipc::ipc_pkt_17_t(9));
    ASSERT_TRUE(journal.wait_for("window state 7"));
    EXPECT_EQ(journal.count("window drawing"), 0u);
}

// While the remote computer restarts its peer is watched: only the peer
// itself coming online ends a pending restart (and reconnects); an event
// that ends the wait ends the watch, and so does the controller's end, not
// the session's.
TEST_F(frontend_session_test, a_restarting_peer_is_watched_until_it_is_back) {
    running();
    controller->restart_remote(1);
    ASSERT_TRUE(journal.wait_for("service restart 0 |"));
    ASSERT_EQ(controller->restart_mode(), 1u);
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(::test::wait_until([&] { return controller->online_watched(); }));
    EXPECT_EQ(journal.count("watch 7"), 1u);
    const std::pair<uint32_t, uint32_t> others[] = {{0, 7}, {1, 8}, {2, 7}};
    for (const auto& [flags, client] : others) {
        ASSERT_TRUE(app.watch().report(flags, client));
        EXPECT_EQ(controller->restart_mode(), 1u) << flags << " " << client;
    }
    // The peer is back: a new session to it, and this one is given up.
    ASSERT_TRUE(app.watch().report(1, 7));
    EXPECT_EQ(controller->restart_mode(), 0u);
    ASSERT_TRUE(journal.wait_for("app release"));
    EXPECT_EQ(journal.count("app connect 123456789 1 8"), 1u)
        << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_closed);
    // Reported again: no restart is pending any more.
    EXPECT_TRUE(app.watch().report(1, 7));
    EXPECT_EQ(journal.count("app connect"), 1u);

    // Another session: an event that ends the wait ends the watch.
    destroy();
    journal.clear();
    running();
    controller->restart_remote(1);
    ASSERT_TRUE(journal.wait_for("service restart 0 |"));
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(::test::wait_until([&] { return controller->online_watched(); }));
    service->send(ipc::ipc_pkt_14_t(12));
    ASSERT_TRUE(journal.wait_for("window failure 10 0"));
    EXPECT_EQ(journal.count("unwatch"), 1u);
    EXPECT_FALSE(controller->online_watched());
    EXPECT_FALSE(app.watch().report(1, 7));

    // The session closes while the peer restarts: the watch stays for the
    // reconnect, until the controller goes.
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(::test::wait_until([&] { return controller->online_watched(); }));
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    EXPECT_TRUE(controller->online_watched());
    EXPECT_EQ(journal.count("unwatch"), 1u);
    destroy();
    EXPECT_EQ(journal.count("unwatch"), 2u);
    EXPECT_FALSE(app.watch().report(1, 7));
}

TEST_F(frontend_session_test, without_an_online_watch_the_restart_page_still_shows) {
    app.with_watch = false;
    running();
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(journal.wait_for("window state 6 5 13"));
    EXPECT_FALSE(controller->online_watched());
    EXPECT_EQ(journal.count("watch"), 0u);
}

// The start enters full screen and shows the on-screen keyboard as the
// settings say (the peer's own keyboard entry before the global choice);
// the teardown hides the keyboard.
TEST_F(frontend_session_test, the_start_enters_full_screen_and_shows_the_keyboard_as_set) {
    const struct {
        const char* full_screen;
        const char* keyboard;
        const char* own_keyboard;
        size_t entered;
        size_t shown;
    } cases[] = {
        {"false", "false", "", 0, 0},
        {"true", "true", "", 1, 1},
        {"true", "true", "7:false", 1, 0},
        {"false", "false", "7:true", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.full_screen) + " " + c.keyboard + " " + c.own_keyboard);
        journal.clear();
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.image.insta_fullscreen",
                                        c.full_screen));
        ASSERT_TRUE(
            app.store_.set_text(app::config_layer_user, "qx.keyboard.show_keyboard", c.keyboard));
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.show_keyboard",
                                        c.own_keyboard));
        running();
        ASSERT_TRUE(journal.wait_for("listener session"));
        EXPECT_EQ(journal.count("view full screen 1"), c.entered);
        EXPECT_EQ(journal.count("window keyboard 1 1"), c.shown);
        destroy();
        EXPECT_EQ(journal.count("window keyboard 0 0"), 1u);
    }
}

// The keyboard switch is kept for the peer; a new global choice reaches a
// session through its own entry, which remembering creates.
TEST_F(frontend_session_test, the_keyboard_choice_is_kept_for_the_peer) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    journal.clear();
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.keyboard.show_keyboard", "true"));
    ASSERT_TRUE(journal.wait_for("window keyboard 1 0"));
    EXPECT_EQ(user_text("qx.session.show_keyboard"), "7:true");
    // The session's own entry now answers.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.keyboard.show_keyboard", "false"));
    ASSERT_TRUE(journal.wait_for("window keyboard 1 0", 2));
    controller->set_show_keyboard(false);
    ASSERT_TRUE(journal.wait_for("window keyboard 0 0"));
    EXPECT_EQ(user_text("qx.session.show_keyboard"), "7:false");
}

// The service's notices of the peer: its capability record decides
// whether the remote computer can restart and hands the session to the
// main window's entry; its request to restart asks for a token; the
// bandwidth limit shows page 9; a clipboard notice without an error is
// kept.
TEST_F(frontend_session_test, the_services_notices_of_the_peer) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    size_t told = journal.count("listener session");
    for (const uint64_t caps : {uint64_t(1) << 14, uint64_t(0)}) {
        SCOPED_TRACE(caps);
        ipc::ipc_caps_pkt_t record;
        record.caps = caps;
        service->send(record);
        ASSERT_TRUE(journal.wait_for("listener session", ++told));
        EXPECT_EQ(controller->features().feature_state(feature_restart).is_supported(), caps != 0);
        EXPECT_EQ(controller->remote_caps(), caps);
    }

    service->send(ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_restart_normal));
    service->send(ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_forward));
    ASSERT_TRUE(journal.wait_for("service restart 0 |"));
    EXPECT_EQ(controller->restart_mode(), 1u);
    service->send(ipc::ipc_pkt_5a_t(0, 0));
    ASSERT_TRUE(journal.wait_for("window state 9 0 0"));
    EXPECT_EQ(journal.count("service restart"), 1u);

    service->send(ipc::ipc_pkt_4e_t(0, true));
    ASSERT_TRUE(::test::wait_until([&] { return controller->clipboard_ready(); }));
    // A notice with an error changes nothing.
    service->send(ipc::ipc_pkt_4e_t(2, false));
    service->send(ipc::ipc_pkt_5a_t(0, 0));
    ASSERT_TRUE(journal.wait_for("window state 9 0 0", 2));
    EXPECT_TRUE(controller->clipboard_ready());
    service->send(ipc::ipc_pkt_4e_t(0, false));
    EXPECT_TRUE(::test::wait_until([&] { return !controller->clipboard_ready(); }));
}

// A new global key-suppression choice reaches the window (the store tells
// its watchers at once) until the session keeps a choice of its own.
TEST_F(frontend_session_test, the_global_key_suppression_reaches_a_session_without_its_own) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.image.suppress_keys", "false"));
    EXPECT_EQ(journal.count("window grab 0"), 1u);
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.image.suppress_keys", "true"));
    EXPECT_EQ(journal.count("window grab 1"), 1u);
    controller->preferences().set_suppress_keys(true);
    ASSERT_EQ(user_text("qx.session.suppress_keys"), "7:true");
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.image.suppress_keys", "false"));
    EXPECT_EQ(journal.count("window grab"), 2u);
}

// The peer's sound in the viewer: where the test is the sound server.
class sound_output_t final : public audio::i_audio_output_t {
public:
    sound_output_t(journal_t& j, audio::i_frame_source_t& source) : j_(j), source_(source) {}
    ~sound_output_t() override { j_.add("sound output gone"); }
    void start() override {}
    void stop() override {}
    void kick() override { j_.add("sound kick"); }
    audio::i_frame_source_t& source() { return source_; }

private:
    journal_t& j_;
    audio::i_frame_source_t& source_;
};

// The frames the output can take now (the write loop's passes).
uint32_t drain(audio::i_frame_source_t& source, const audio::audio_format_t& format) {
    std::vector<uint8_t> bytes(format.frame_bytes(20));
    uint32_t n = 0;
    for (bool empty = false;; ++n) {
        empty = false;
        source.next_frame(audio::pcm_view_t{&format, uint32_t(bytes.size()), bytes.data()}, empty);
        if (empty)
            return n;
    }
}

// Sound packets of a session without a screen reach the device in order:
// the stream's own pause marker holds them back until its resume, the
// screen's (stream 0) does not, and the teardown ends the output.
TEST_F(frontend_session_test, the_peers_sound_plays_unless_its_stream_is_paused) {
    std::atomic<sound_output_t*> output{nullptr};
    audio::audio_format_t format;
    app.sound_output = [&](const audio::audio_format_t& f, audio::i_frame_source_t& source) {
        format = f;
        auto made = std::make_unique<sound_output_t>(journal, source);
        output = made.get();
        return made;
    };
    running(0, 0x12);
    ASSERT_TRUE(journal.wait_for("option 2=1")) << "the peer is asked for its sound";
    // The sound server is reached once the session runs.
    ASSERT_TRUE(::test::wait_until([&] { return output.load() != nullptr; }));
    EXPECT_EQ(format.channels, 2u);

    audio::opus_encoder_t encoder(audio::audio_mode_music, format);
    std::vector<uint8_t> pcm(format.frame_bytes(20), 0);
    uint8_t sequence = 0;
    auto send_sound = [&](int n) {
        for (int i = 0; i < n; ++i) {
            base::shared_buffer_t packet;
            ASSERT_TRUE(encoder.encode(audio::pcm_view_t{&format, uint32_t(pcm.size()), pcm.data()},
                                       packet));
            service->send_to_session(prot::sess_audio_frame_pkt_t(sequence++, packet));
        }
    };
    using marker = prot::sess_stream_ack_pkt_t;
    service->send_to_session(marker(2, sequence++, marker::flag_restart));
    send_sound(11);
    ASSERT_TRUE(journal.wait_for("sound kick")) << "eleven frames start the playback";
    // Eleven waiting: one pass plays the 8th and drops the 7 before it.
    EXPECT_EQ(drain(output.load()->source(), format), 4u);

    struct row_t {
        const char* name;
        uint8_t stream;
        uint64_t flags;
        uint32_t heard;  // of 3 frames sent after the marker
    };
    const row_t rows[] = {
        {"the sound's pause", 2, marker::flag_pause, 0},
        {"its resume", 2, marker::flag_resume, 3},
        {"start and pause together", 2, marker::flag_restart | marker::flag_pause, 0},
        {"the screen's pause", 0, marker::flag_pause, 3},
        {"its start", 2, marker::flag_restart, 3},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        service->send_to_session(marker(row.stream, sequence++, row.flags));
        send_sound(3);
        // One frame after a resume shows that everything before it came.
        service->send_to_session(marker(2, sequence++, marker::flag_resume));
        send_sound(1);
        uint32_t heard = 0;
        ASSERT_TRUE(::test::wait_until([&] {
            heard += drain(output.load()->source(), format);
            return heard >= row.heard + 1;
        }));
        EXPECT_EQ(heard, row.heard + 1);
    }
    destroy();
    EXPECT_EQ(journal.count("sound output gone"), 1u);
}

// Playback off in the settings, a session without the sound channel
// (bit 4), or one with this very client: no device, and the peer is told
// so; a frame it sends anyway is dropped.
TEST_F(frontend_session_test, without_the_channel_or_playback_no_sound_is_asked_for) {
    const struct {
        const char* name;
        const char* mode;
        int32_t flags;
        uint32_t client;
        bool sound;
    } cases[] = {
        {"sound channel", "1", 0x12, 7, true},
        {"playback mode 0", "0", 0x12, 7, false},
        {"no sound channel", "1", 0x02, 7, false},
        {"this very client", "1", 0x12, 111, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.audio.playback_mode", c.mode));
        std::atomic<bool> made{false};
        app.sound_output =
            [&](const audio::audio_format_t&,
                audio::i_frame_source_t& source) -> std::unique_ptr<audio::i_audio_output_t> {
            made = true;
            return std::make_unique<sound_output_t>(journal, source);
        };
        journal.clear();
        make(request(c.flags));
        start();
        run_session(0, c.client);
        ASSERT_TRUE(journal.wait_for("option 2="));
        EXPECT_EQ(journal.count("option 2=1"), c.sound ? 1u : 0u);
        if (c.sound)
            EXPECT_TRUE(::test::wait_until([&] { return made.load(); }));
        else
            EXPECT_FALSE(made.load());
        if (!c.sound)
            service->send_to_session(
                prot::sess_audio_frame_pkt_t(0, base::shared_buffer_t::from_bytes("xx", 2)));
        controller->request_refresh();
        ASSERT_TRUE(journal.wait_for("option 18=0"));
        destroy();
    }
}

// How a close ends: leaving the page gives the main window its connect
// panel (and its address book in that mode); a final close hands the
// controller back instead of showing the closed page. Once closed, only a
// final close hands it back, and only once.
TEST_F(frontend_session_test, a_close_gives_the_window_its_panel_and_hands_back_once) {
    const struct {
        bool leave;
        bool end;
        int32_t mode;
        std::vector<std::string> panels;
        bool closed_page;
    } cases[] = {
        {false, false, 0, {}, true},
        {true, false, 0, {"main panel 0"}, true},
        {true, true, 8, {"main panel 0", "main panel 8"}, false},
        {false, true, 8, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.leave << c.end << c.mode);
        app.main().mode_value = c.mode;
        running();
        ASSERT_TRUE(journal.wait_for("listener session"));
        journal.clear();
        controller->disconnect(c.leave, c.end);
        ASSERT_TRUE(::test::wait_until(
            [&] { return controller->session_state() == frontend_session_t::state_closed; }));
        ASSERT_TRUE(journal.wait_for("listener closed"));
        // The hand-back comes last.
        if (c.end) {
            ASSERT_TRUE(journal.wait_for("app release"));
        }
        std::vector<std::string> panels;
        for (const std::string& l : journal.lines())
            if (l.rfind("main panel ", 0) == 0)
                panels.push_back(l);
        EXPECT_EQ(panels, c.panels);
        EXPECT_EQ(journal.count("main entry 7"), 1u);
        EXPECT_EQ(journal.count("window state 6 0 1"), c.closed_page ? 1u : 0u);
        EXPECT_EQ(journal.count("app release"), c.end ? 1u : 0u);

        // The page's own close after the session closed hands back; a
        // second final close does nothing more.
        controller->disconnect(false, true);
        ASSERT_TRUE(journal.wait_for("app release"));
        controller->close(true, true);
        controller->disconnect(false, true);
        // A close of its own behind them shows that they were handled.
        app.pool().ctrl_executor().invoke([] {});
        EXPECT_EQ(journal.count("app release"), 1u);
        EXPECT_EQ(controller->teardown_count(), 1u);
        destroy();
        EXPECT_EQ(journal.count("main remove"), 1u);
        journal.clear();
    }
}

// A reconnect makes a new session to the same address with the same
// channels (start flags 8), keeps the no-direct choice, releases the
// page's view and gives this session up.
TEST_F(frontend_session_test, a_reconnect_opens_a_new_session_and_gives_this_one_up) {
    const struct {
        int32_t flags;
        int32_t np;
        const char* connect;
    } cases[] = {
        {1, 0, "app connect 123456789 1 8"},
        {0x83, 1, "app connect 123456789/np 131 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connect);
        connect_request_t r = request(c.flags);
        r.np_flag = c.np;
        make(r);
        start();
        run_session(0);
        ASSERT_TRUE(journal.wait_for("listener session"));
        journal.clear();
        controller->reconnect();
        ASSERT_TRUE(journal.wait_for("app release"));
        EXPECT_EQ(journal.count(c.connect), 1u) << ::testing::PrintToString(journal.lines());
        const std::vector<std::string> lines = journal.lines();
        const auto at = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) - lines.begin();
        };
        EXPECT_LT(at("window release view"), at(c.connect));
        EXPECT_LT(at(c.connect), at("window detach"));
        EXPECT_EQ(controller->session_state(), frontend_session_t::state_closed);
        EXPECT_EQ(journal.count("window state 6"), 0u);
        destroy();
        journal.clear();
    }
    // A recording has no address to go back to: the session stays.
    connect_request_t r = request(1);
    r.address = vexnet::address_t();
    r.recording = "/tmp/none.qxr";
    make(r);
    start();
    controller->reconnect();
    app.pool().ctrl_executor().invoke([] {});
    EXPECT_EQ(journal.count("app connect"), 0u);
    EXPECT_NE(controller->session_state(), frontend_session_t::state_closed);
}

// A restart given up drops the volatile token it stored, so no later
// session logs in with it; a restart that ends with the peer back keeps it
// for the new session.
TEST_F(frontend_session_test, a_given_up_restart_drops_its_volatile_token) {
    for (const bool given_up : {true, false}) {
        SCOPED_TRACE(given_up);
        running();
        controller->restart_remote(1);
        ASSERT_TRUE(journal.wait_for("service restart 0 |"));
        service->send(ipc::ipc_auth_pkt_t(1, hex("70ca"), hex("a1b2")));
        ASSERT_TRUE(journal.wait_for("service restart 1 |"));
        ASSERT_EQ(user_text("qx.vexnet.connect_volatile_tokens"), "a1b2:70ca");
        service->send(ipc::ipc_pkt_14_t(10));
        ASSERT_TRUE(::test::wait_until([&] { return controller->online_watched(); }));
        if (given_up)
            controller->disconnect(true, true);
        else
            ASSERT_TRUE(app.watch().report(1, 7));
        ASSERT_TRUE(journal.wait_for("app release"));
        EXPECT_EQ(user_text("qx.vexnet.connect_volatile_tokens").find("a1b2") != std::string::npos,
                  !given_up);
        destroy();
        journal.clear();
    }
}

// The peer switched the sides: the session is over for good (handed back,
// no closed page, no status line of its end), and its page asks for no
// comment on it.
TEST_F(frontend_session_test, switched_sides_end_the_session_for_good) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    app.main().window->set_session_id(55);
    journal.clear();
    service->send(ipc::ipc_result_pkt_t(desk_rt_switched_sides));
    ASSERT_TRUE(journal.wait_for("app release"));
    EXPECT_TRUE(controller->switched_sides());
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_closed);
    EXPECT_EQ(journal.count("chat "), 0u) << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(journal.count("window state 6 0 1"), 0u);
    std::shared_ptr<fake_window_t> window = app.main().window;
    EXPECT_EQ(window->session_id(), 55u);
    destroy();
    EXPECT_EQ(window->session_id(), 0u);
    EXPECT_EQ(journal.count("main remove"), 1u);

    // Any other end keeps the comment.
    journal.clear();
    running();
    app.main().window->set_session_id(56);
    service->send(ipc::ipc_result_pkt_t(desk_rt_rejected));
    ASSERT_TRUE(journal.wait_for("chat 8"));
    EXPECT_FALSE(controller->switched_sides());
    window = app.main().window;
    destroy();
    EXPECT_EQ(window->session_id(), 56u);
    EXPECT_EQ(journal.count("app release"), 0u);
}

// While the session runs the main window's entry ticks once a second; the
// session's age starts again when it runs.
TEST_F(frontend_session_test, the_entry_ticks_while_the_session_runs) {
    make(request(1));
    start();
    const int64_t before_start = controller->session_age_us();
    EXPECT_GT(before_start, 0);
    base::stopwatch_t since;
    run_session(0);
    EXPECT_LE(controller->session_age_us(), since.elapsed_us());
    ASSERT_TRUE(journal.wait_for("listener tick", 2));
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    // A ticker left running would end the process when it is destroyed.
    destroy();
}

// The page hears the peer's layout when it changes and again when the
// keyboard mode does.
TEST_F(frontend_session_test, the_page_hears_the_peers_layout_and_the_keyboard_mode) {
    running(bit(cap_keyboard2) | bit(cap_keyboard_unicode));
    journal.clear();
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(32));
    ASSERT_TRUE(journal.wait_for("window layout 32"));
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(32));
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(33));
    ASSERT_TRUE(journal.wait_for("window layout 33"));
    EXPECT_EQ(journal.count("window layout "), 2u);
    controller->set_keyboard_mode(kbd_translated);
    EXPECT_EQ(journal.count("window layout 33"), 2u);
}

// A session that opens the file manager or the VPN page beside its screen
// counts each page once at its start, in the pages' own class.
TEST_F(frontend_session_test, the_pages_of_a_session_count_at_its_start) {
    const struct {
        int32_t flags;
        std::vector<std::string> events;
    } cases[] = {
        {1, {}},
        {3, {"usage 515 file_manager "}},
        {0x81, {"usage 515 vpn "}},
        {0x83, {"usage 515 file_manager ", "usage 515 vpn "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        running(0, c.flags);
        ASSERT_TRUE(journal.wait_for("service recording"));
        std::vector<std::string> events;
        for (const std::string& l : journal.lines())
            if (l.rfind("usage 515 ", 0) == 0)
                events.push_back(l);
        EXPECT_EQ(events, c.events);
        destroy();
        journal.clear();
    }
}

// The desktop sessions of the peer's computer: a user typed behind the
// address is chosen by itself at the first report that asks for a choice,
// once; every other report goes to the window's choice. An address
// without a user part never names one, however it was written.
TEST_F(frontend_session_test, a_typed_user_is_chosen_once_and_other_lists_reach_the_window) {
    using pkt_t = ipc::ipc_terminal_session_pkt_t;
    const struct {
        const char* typed;
        int32_t np;
        std::vector<uint32_t> kinds;
        std::vector<std::string> seen;
    } cases[] = {
        {"123456789/jane", 0, {3, 3}, {"service terminal 4 jane|| 1", "window terminal"}},
        {"123456789/office\\jane", 0, {3}, {"service terminal 4 jane|office| 1"}},
        {"123456789/a/b/jane", 0, {3}, {"service terminal 4 jane|a/b| 1"}},
        {"123456789/jane", 0, {1, 3}, {"window terminal", "service terminal 4 jane|| 1"}},
        {"123456789/jane/np", 1, {3}, {"service terminal 4 jane|| 1"}},
        {"123456789/np", 1, {3}, {"window terminal"}},
        {"123456789", 0, {3}, {"window terminal"}},
        {"123 456 789", 0, {3}, {"window terminal"}},
        {"", 0, {3}, {"window terminal"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        connect_request_t r = request();
        r.typed_address = c.typed;
        r.np_flag = c.np;
        make(r);
        start();
        journal.clear();
        for (uint32_t kind : c.kinds) {
            pkt_t report(kind, 2, 0);
            report.sessions = {{1, "jane", "", 0}, {2, "bob", "", 0}};
            service->send(report);
        }
        ASSERT_TRUE(::test::wait_until([&] {
            return journal.count("service terminal") + journal.count("window terminal") >=
                   c.seen.size();
        }));
        // The service and the window hear on different threads: what each
        // heard counts, not the order between them.
        std::vector<std::string> seen;
        for (const std::string& l : journal.lines())
            if (l.rfind("service terminal", 0) == 0 || l == "window terminal")
                seen.push_back(l);
        std::vector<std::string> expected = c.seen;
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
        destroy();
    }
}

// The window's choice and the list request go to the service with the
// session's channels; a recording asks nothing.
TEST_F(frontend_session_test, the_desktop_session_choice_and_list_request_reach_the_service) {
    make(request(5));
    start();
    controller->choose_terminal_session("office/bob", "pw");
    controller->choose_terminal_session("", "");
    ASSERT_TRUE(controller->request_terminal_sessions());
    ASSERT_TRUE(journal.wait_for("service terminal 2"));
    std::vector<std::string> sent;
    for (const std::string& l : journal.lines())
        if (l.rfind("service terminal", 0) == 0)
            sent.push_back(l);
    EXPECT_EQ(sent,
              (std::vector<std::string>{"service terminal 4 bob|office|pw 5",
                                        "service terminal 4 || 5", "service terminal 2 || 5"}));
    destroy();

    journal.clear();
    connect_request_t r = request(1);
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    controller->choose_terminal_session("bob", "");
    EXPECT_FALSE(controller->request_terminal_sessions());
    controller->send_service_text("marker");
    ASSERT_TRUE(journal.wait_for("service command 15"));
    EXPECT_EQ(journal.count("service terminal"), 0u);
}

// The service's queue notice (IPC 0x05) is taken and ignored: the channel
// logs no undecodable packet and reads on.
TEST_F(frontend_session_test, the_queue_notice_is_taken_quietly) {
    running();
    ::test::trace_capture_t trace;
    service->send(service::ipc_pkt_05_t(2, 7));
    service->send(ipc::ipc_pkt_5a_t(1, 2));
    ASSERT_TRUE(journal.wait_for("window state 9"));
    EXPECT_FALSE(trace.contains("no decoder")) << trace.contents();
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_running);
}

// A session that reached its peer joins the recent sessions under the
// peer's name and the user typed behind the address; a recording does not.
TEST_F(frontend_session_test, a_reached_peer_joins_the_recent_sessions) {
    const struct {
        const char* alias;
        uint32_t client;
        const char* typed;
        int32_t np;
        const char* line;
    } cases[] = {
        {"desk", 7, "", 0, "recent desk 7"},
        {"-", 7, "123456789", 0, "recent 7 7"},
        {"-", 0, "", 0, "recent - 0"},
        {"desk", 7, "123456789/jane", 0, "recent desk/jane 7"},
        {"desk", 7, "123456789/jane/np", 1, "recent desk/jane 7"},
        {"desk", 7, "123456789/np", 1, "recent desk 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        journal.clear();
        connect_request_t r = request();
        r.typed_address = c.typed;
        r.np_flag = c.np;
        make(r);
        start();
        ipc::ipc_session_features_pkt_t info;
        info.identity.number = c.client;
        info.identity.name = c.alias;
        service->send(info);
        ASSERT_TRUE(journal.wait_for("recent "));
        EXPECT_EQ(journal.count(c.line), 1u) << ::testing::PrintToString(journal.lines());
        destroy();
    }

    journal.clear();
    connect_request_t r = request(1);
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    ipc::ipc_session_features_pkt_t info;
    info.identity.number = 7;
    info.identity.name = "desk";
    service->send(info);
    ASSERT_TRUE(journal.wait_for("chat 5 "));
    EXPECT_EQ(journal.count("recent "), 0u);
}

// A captured pointer is held in the page and let go again; a teardown
// while it is held lets it go, and the transcript forgets the controller
// once, after the session's last status line.
TEST_F(frontend_session_test, the_teardown_lets_the_pointer_go_and_unbinds_the_transcript) {
    running(uint64_t(1) << 41);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(wire_id_of(feature_input), 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 0 11"));
    journal.clear();
    ASSERT_TRUE(controller->switch_relative_mouse(true, true));
    ASSERT_TRUE(controller->switch_relative_mouse(false, false));
    ASSERT_TRUE(controller->switch_relative_mouse(true, true));
    const auto pointer_lines = [&] {
        std::vector<std::string> out;
        for (const std::string& l : journal.lines())
            if (l.rfind("main pointer", 0) == 0)
                out.push_back(l);
        return out;
    };
    const std::vector<std::string> hold = {"main pointer free 0", "main pointer confined 1"};
    const std::vector<std::string> let_go = {"main pointer confined 0", "main pointer free 1"};
    std::vector<std::string> expected = hold;
    expected.insert(expected.end(), let_go.begin(), let_go.end());
    expected.insert(expected.end(), hold.begin(), hold.end());
    EXPECT_EQ(pointer_lines(), expected);
    EXPECT_EQ(journal.count("transcript unbound"), 0u);

    journal.clear();
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    controller->disconnect(false, false);
    destroy();
    EXPECT_EQ(pointer_lines(), let_go);
    EXPECT_EQ(journal.count("transcript unbound"), 1u);
    const std::vector<std::string> lines = journal.lines();
    const auto unbound = std::find(lines.begin(), lines.end(), "transcript unbound");
    EXPECT_TRUE(std::none_of(unbound, lines.end(),
                             [](const std::string& l) { return l.rfind("chat ", 0) == 0; }));

    // A session that never held the pointer leaves it alone.
    journal.clear();
    running();
    destroy();
    EXPECT_EQ(pointer_lines(), std::vector<std::string>());
    EXPECT_EQ(journal.count("transcript unbound"), 1u);
}

// The status popover's side of the session: what it is handed, journaled.
class fake_sysinfo_receiver_t final : public i_system_info_receiver_t {
public:
    explicit fake_sysinfo_receiver_t(journal_t& j) : j_(j) {}
    void update_system_info(const prot::sysinfo_record_t* record, uint32_t flags) override {
        j_.add(std::string("sysinfo ") +
               (record ? record->texts[prot::sysinfo_record_t::computer_name].c_str() : "-") + " " +
               std::to_string(flags));
    }
    void hide() override { j_.add("sysinfo hidden"); }

private:
    journal_t& j_;
};

// Each request is answered once, to the receiver that asked last; a peer
// without system information is not asked; a request still open when the
// session goes hides its receiver.
TEST_F(frontend_session_test, the_peers_system_information_reaches_the_asking_receiver_once) {
    constexpr uint64_t sysinfo_cap = uint64_t(1) << 13;
    fake_sysinfo_receiver_t first(journal), second(journal);
    const auto answer = [&](const char* name, uint32_t status) {
        prot::sess_sysinfo_pkt_t packet;
        if (name) {
            packet.record = std::make_shared<prot::sysinfo_record_t>();
            packet.record->texts[prot::sysinfo_record_t::computer_name] = name;
        }
        packet.status = status;
        service->send_to_session(packet);
    };

    // A peer without the capability: nothing asked, an answer ignored.
    running();
    EXPECT_EQ(controller->capabilities(), 0u);
    EXPECT_FALSE(controller->system_information_allowed());
    start_options_sent();
    controller->request_system_information(&first);
    answer("stray", 0);
    // Packets of the peer are handled in order: the report after the
    // answer marks that the answer was handled.
    allow_input(1);
    EXPECT_EQ(journal.count("option 15="), 0u);
    EXPECT_EQ(journal.count("sysinfo "), 0u);
    destroy();
    EXPECT_EQ(journal.count("sysinfo hidden"), 0u);

    journal.clear();
    running(sysinfo_cap);
    start_options_sent();
    EXPECT_EQ(controller->capabilities(), sysinfo_cap);
    controller->request_system_information(nullptr);
    controller->request_system_information(&first);
    controller->request_system_information(&second);
    ASSERT_TRUE(journal.wait_for("option 15=0", 2));
    answer("b-host", 0);
    ASSERT_TRUE(journal.wait_for("sysinfo b-host 0"));
    // Answered already: a second answer reaches nobody.
    answer("again", 0);
    allow_input(9);
    // The peer's status with an empty record: the feature is off there.
    controller->request_system_information(&first);
    answer(nullptr, prot::sess_sysinfo_pkt_t::status_feature_off);
    ASSERT_TRUE(journal.wait_for("sysinfo  2"));
    EXPECT_EQ(journal.count("sysinfo "), 2u);
    EXPECT_EQ(journal.count("sysinfo again"), 0u);

    // Open when the session goes: hidden once, and nothing asked after.
    controller->request_system_information(&second);
    destroy();
    EXPECT_EQ(journal.count("sysinfo hidden"), 1u);
}

}  // namespace
}  // namespace session
