// A front end of its prefix that runs one real viewer's session controller
// (frontend_session_t) on the connect road with headless owners: an
// application over the user's real configuration (user.conf of HOME), a
// main window and a session window that print what they are told, and a
// view that decodes the screen packets through the screen probe (as the
// stand-in front end does). The process-level tests use it in place of the
// stand-in front end.
//
// Usage: viewer_host --namespace=<name> --address=<text> [--password=<text>]
//   [--channels=<n>] [--timeout=<ms>] [--set=<key>=<value>]...
//   [--layout=<xkb layout>] [--keyboard-display=<:N>] [--recording=<path>]
//   [--records]
// (--records keeps the session's screen records in memory for
// save-records; without it the view only decodes, as the benchmarks time.)
// ("click <n> <x> <y>" on standard input is a timing probe: it says
// "click <n> <monotonic ns>" and clicks button 1 there.)
// (--recording plays that recording through the service's player instead
// of reaching a peer; the page prints "playback controls" and each report
// as "playback <kind> <value>".)
// (--keyboard-display opens a focused window on that display whose key
// events reach the session as the page hands them on, "keyboard ready"
// once it has the focus; when the window loses the focus for 2 s, as the
// session page's timer does, every key it holds goes up: "keys released
// after focus loss".)
// (--set writes the key into the user's user.conf before the session.)
// (--clipboard gives the application the front end's clipboard service on
// DISPLAY, a GTK thread of its own: "clipboard ready" once it runs.)
// Commands on standard input, one a line:
//   password <text> [remember]   pointer <x> <y> <buttons>   text <text>
//   keyboard-mode <0 automatic, 1 as is, 2 translated>
//   option <code> <value>        viewport <w> <h>            png <path>
//   quality                      close
//   motion <x> <y> (one motion-input event: "motion sent" or "motion refused")
//   focus-out (the key window gives the focus away: "focus given away")
//   play-pause <0|1>   play-speed <factor>   play-seek <fraction>   play-reset
//   save-records <path> (with --records: the screen records received so far,
//     as the service records a session, into a new file: "records saved
//     <frames> <hash of the last picture>" or "records not saved";
//     recording stops there)
// Lines on standard output, one per event:
//   window password <flag> <value>   window state <kind> <category> <code>
//   window failure <kind> <value>    window two-factor       permission <i> <state>
//   page <code>   view start   view stop   running   text sent   text refused
//   frame <n> <width>x<height>   png written   png not written
//   quality <preset> <adaptive> <lossless active>   recent <peer text> <client id>
//   closed        no service   timeout
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/frontend/frontend_session_seams.h"
#include "app/roles/roles.h"
#include "base/errors/exception.h"
#include "base/system/process.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "codec/colour_kernels.h"
#include "codec/image.h"
#include "codec/screen_packets.h"
#include "desktop/session_provider_scope.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/frontend_session.h"
#include "frontend/session/session_view.h"
#include "input/layout_ids.h"
#include "input/viewer_input.h"
#include "ipc/namespace.h"
#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/screen_packets.h"
#include "prot/session_channel.h"
#include "prot/session_frame.h"
#include "session/recording/session_recorder.h"
#include "tests/session/support/quiet_window.h"
#include "tests/session/support/screen_probe.h"
#include "ui/executor.h"
#include "ui/gui_app.h"
#include "vexnet/address.h"
#include "x11/display.h"

// Xlib last: its macros clash with the project's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

std::mutex say_lock;
void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(say_lock);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

class host_window_t final : public ::test::quiet_session_window_t,
                            public session::i_permission_listener_t {
public:
    void set_delegate(session::i_session_window_delegate_t* d) override { delegate_ = d; }
    session::i_session_window_delegate_t* delegate() override { return delegate_; }
    void show_state_dialog(int32_t kind, result_t r) override {
        say("window state " + std::to_string(kind) + " " + std::to_string(r.category()) + " " +
            std::to_string(r.code()));
    }
    void show_failure_dialog(uint32_t kind, uint32_t value) override {
        say("window failure " + std::to_string(kind) + " " + std::to_string(value));
    }
    void show_password_dialog(bool flag, uint32_t value) override {
        say("window password " + std::to_string(flag) + " " + std::to_string(value));
    }
    void show_two_factor_dialog() override { say("window two-factor"); }
    void show_playback_controls(session::i_playback_listener_t* listener) override {
        if (listener)
            say("playback controls");
    }
    void playback_control(uint32_t kind, uint64_t value) override {
        say("playback " + std::to_string(kind) + " " + std::to_string(value));
    }
    void set_session_id(uint64_t id) override { id_ = id; }
    uint64_t session_id() override { return id_; }
    void permission_changed(uint32_t index, uint32_t state) override {
        say("permission " + std::to_string(index) + " " + std::to_string(state));
    }

private:
    std::atomic<session::i_session_window_delegate_t*> delegate_{nullptr};
    std::atomic<uint64_t> id_{0};
};

class host_listener_t final : public session::session_listener_t {
public:
    void set_session(session::i_session_controller_t* c) override {
        if (c)
            say("running");
    }
};

class host_main_window_t final : public session::frontend_main_window_t {
public:
    std::shared_ptr<session::i_session_window_t> create_session_window(
        session::i_session_controller_t&) override {
        return std::make_shared<host_window_t>();
    }
    void add_page(session::i_session_window_t&, int32_t code, const base::string_t&) override {
        say("page " + std::to_string(code));
    }
    session::session_listener_t* session_listener(session::i_session_controller_t&) override {
        return &listener_;
    }
    void remove_session_window(session::i_session_window_t&) override {}

private:
    host_listener_t listener_;
};

// The received screen records in the service's recording format, written
// by the service's own recorder into memory from the first picture on.
class host_records_t final : public recording::i_recording_listener_t {
public:
    host_records_t() {
        recording::recording_names_t names;
        names.pattern = "records";
        recorder_.set_names(names);
        recorder_.set_exists([](const std::string&) { return false; });
        recorder_.set_opener([this](const std::string&) {
            const int fd = memfd_create("records", MFD_CLOEXEC);
            if (fd < 0)
                return -errno;
            // The recorder closes its own descriptor when it finishes.
            kept_ = dup(fd);
            return fd;
        });
    }
    ~host_records_t() override {
        if (kept_ >= 0)
            close(kept_);
    }
    void on_recording_state(bool) override {}
    // One packet from the controlled side, as the session channel took it.
    void feed(const prot::packet_t& packet) {
        prot::session_frame_pkt_t frame;
        frame.add_ref();
        frame.set_packet(packet);
        recorder_.feed(frame.payload.data(), frame.payload.size(), 0);
    }
    // Ends the recording and copies it to a new file at `path`.
    bool save(const std::string& path) {
        recorder_.finish();
        if (kept_ < 0)
            return false;
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0)
            return false;
        bool ok = lseek(kept_, 0, SEEK_SET) == 0;
        char buffer[65536];
        for (ssize_t n; ok && (n = read(kept_, buffer, sizeof buffer)) != 0;)
            ok = n > 0 && write(out, buffer, size_t(n)) == n;
        return close(out) == 0 && ok;
    }

private:
    int kept_ = -1;
    recording::session_recorder_t recorder_{true, true, recording::recording_names_t(), *this};
};

// The decoded screen of the session, kept by the application so that the
// picture can be written at any time.
class host_screen_t {
public:
    // One screen packet, on the channel's worker (one at a time).
    void take(prot::packet_t& packet, session::i_session_controller_t& controller) {
        std::unique_lock<std::mutex> hold(lock_);
        if (records_)
            records_->feed(packet);
        const uint32_t frames = probe_.frames();
        const uint32_t failures = probe_.decode_failures();
        probe_.take_packet(packet, 0);
        const bool failed = probe_.decode_failures() != failures;
        std::string line;
        if (probe_.frames() != frames) {
            // As the stand-in front end says it: the batches and bytes of
            // the frame and the decoded picture's hash.
            char text[128];
            std::snprintf(text, sizeof text, "frame %u %ux%u %u %zu %08x", probe_.frames(),
                          probe_.picture().width(), probe_.picture().height(),
                          probe_.batches_per_frame().back(), probe_.last_frame_bytes(),
                          probe_.picture_hash());
            line = text;
        }
        hold.unlock();
        if (!line.empty())
            say(line);
        // A picture that no longer decodes is asked for whole again.
        if (failed)
            controller.notice_decoder_problem();
    }
    bool write_png(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        if (probe_.frames() == 0)
            return false;
        const std::string part = path + ".part";
        try {
            codec::image_t(probe_.picture(), false).save_png(part.c_str());
        } catch (...) {
            return false;
        }
        return std::rename(part.c_str(), path.c_str()) == 0;
    }
    // The records so far into `path`, with the frames shown and the last
    // picture's hash (the player shows that picture last).
    // Before the session starts.
    void keep_records() { records_ = std::make_unique<host_records_t>(); }
    std::string save_records(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        if (probe_.frames() == 0 || !records_ || !records_->save(path))
            return "records not saved";
        char text[64];
        std::snprintf(text, sizeof text, "records saved %u %08x", probe_.frames(),
                      probe_.picture_hash());
        return text;
    }

private:
    std::mutex lock_;
    ::test::screen_probe_t probe_;
    std::unique_ptr<host_records_t> records_;
};

// The session's view: subscribes to the screen packets of the session
// channel and hands them to the screen.
class host_view_t final : public ::test::quiet_session_view_t {
public:
    host_view_t(prot::session_channel_t& channel, session::i_session_controller_t& controller,
                host_screen_t& screen)
        : channel_(channel), controller_(controller), screen_(screen) {
        for_each_handler([&](const base::prot::packet_handler_t& h) { channel_.subscribe(h); });
    }
    ~host_view_t() override {
        for_each_handler([&](const base::prot::packet_handler_t& h) { channel_.unsubscribe(h); });
    }
    void start() override { say("view start"); }
    void stop() override { say("view stop"); }
    uint32_t view_mode() const override { return 1; }

private:
    // Packets of class P under type code `code` (the codec's own classes
    // name their type by word, not by code).
    template <typename P, uint8_t code>
    class handler_t final : public base::prot::packet_handler_t {
    public:
        explicit handler_t(host_view_t* view) : view_(view) {}
        std::unique_ptr<packet_handler_t> clone() const override {
            return std::make_unique<handler_t>(*this);
        }
        uint32_t type() const override { return code; }
        void invoke(prot::packet_t& packet) const override {
            prot::packet_ref_t hold(&packet);
            view_->screen_.take(packet, view_->controller_);
        }
        void attach(base::prot::message_dispatcher_t& dispatcher) const override {
            dispatcher.register_decoder(code, &base::prot::decode_packet<P>);
        }

    private:
        host_view_t* view_;
    };
    template <typename F>
    void for_each_handler(F&& f) {
        f(handler_t<codec::sess_pkt_0a_t, 0x0a>(this));
        f(handler_t<codec::sess_pkt_0b_t, 0x0b>(this));
        f(handler_t<prot::sess_cursor_shape_pkt_t, prot::sess_cursor_shape_pkt_t::type_code>(this));
        f(handler_t<prot::sess_stream_ack_pkt_t, prot::sess_stream_ack_pkt_t::type_code>(this));
    }

    prot::session_channel_t& channel_;
    session::i_session_controller_t& controller_;
    host_screen_t& screen_;
};

// The view's keyboard as the composer asks it: keys with Control or Alt
// held give no character.
class host_keyboard_t final : public input::i_key_characters {
public:
    bool is_printable_key(uint8_t modifiers, uint8_t) override { return !(modifiers & 0x0c); }
    uint32_t keysym_to_utf32(uint32_t keysym) override {
        return base::x11_display_t::keysym_to_utf32(keysym);
    }
};

// The role's clipboard service on a GTK thread of its own over DISPLAY.
class host_clipboard_t {
public:
    explicit host_clipboard_t(base::config_store_t& store) : store_(store) {}
    ~host_clipboard_t() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (gui_)
                (void)gui_->post([] { ui::gui_quit_main_loop(); });
        }
        if (thread_.joinable())
            thread_.join();
    }
    // Starts the GTK thread; null without a display.
    session::i_clipboard_service_t* open() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return service_ != nullptr || done_; });
        return service_;
    }

private:
    void run() {
        if (ui::gui_open_display()) {
            ui::gui_app_t gui(store_);
            {
                app::frontend_clipboard_service_t service(gui);
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    gui_ = &gui;
                    service_ = &service;
                    changed_.notify_all();
                }
                ui::gui_run_main_loop();
                std::lock_guard<std::mutex> hold(lock_);
                gui_ = nullptr;
            }
        }
        std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
        changed_.notify_all();
    }

    base::config_store_t& store_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    ui::gui_app_t* gui_ = nullptr;
    session::i_clipboard_service_t* service_ = nullptr;
    bool done_ = false;
};

class host_app_t final : public session::i_frontend_app_t {
public:
    explicit host_app_t(app::config_t& config) : config_(config), gui_executor_(gui_) {
        pool_.start();
        gui_.start("gui");
    }
    ~host_app_t() override {
        gui_.stop();
        pool_.stop();
    }
    base::config_store_t& config() override { return config_.store(); }
    base::thread_pool_t& pool() override { return pool_; }
    base::executor_t& gui_executor() override { return gui_executor_; }
    prot::ipc_user_identity_t own_identity() override {
        prot::ipc_user_identity_t own;
        own.name = "viewer_host";
        return own;
    }
    session::frontend_main_window_t* main_window() override { return &main_; }
    std::unique_ptr<session::session_view_t> make_view(
        prot::session_channel_t& channel, session::i_session_controller_t& controller) override {
        return std::make_unique<host_view_t>(channel, controller, screen_);
    }
    host_screen_t& screen() { return screen_; }
    // The view's keyboard layout by XKB name, reported at the next key.
    void set_local_layout(const std::string& name) {
        input::keyboard_layout_t layout;
        layout.layout = name.c_str();
        layout.name = name.c_str();
        local_layout_ = input::layout_id_of(layout);
    }
    base::string_t recordings_dir() override { return app::recordings_dir(); }
    void add_recent_session(const base::string_t& address, uint32_t client_id) override {
        say(std::string("recent ") + address.c_str() + " " + std::to_string(client_id));
    }
    void set_clipboard_service(session::i_clipboard_service_t* service) { clipboard_ = service; }
    session::i_clipboard_service_t* clipboard_service() override { return clipboard_; }
    bool local_layout_changed(session::i_session_controller_t&, uint32_t& id) override {
        const int64_t layout = local_layout_.exchange(-1);
        if (layout < 0)
            return false;
        id = uint32_t(layout);
        return true;
    }

private:
    std::atomic<int64_t> local_layout_{-1};
    session::i_clipboard_service_t* clipboard_ = nullptr;
    app::config_t& config_;
    base::thread_pool_t pool_{2};
    base::job_thread_t gui_;
    base::job_thread_executor_t gui_executor_;
    host_main_window_t main_;
    host_screen_t screen_;
};

// The page's window on the viewer's own display: KeyPress and KeyRelease
// become the keys GTK would report (keycode, the keysym of the key's
// level, the state without Mod2 and Mod3).
class key_window_t {
public:
    explicit key_window_t(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (!display_)
            return;
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
        XSelectInput(display_, window_,
                     KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XFlush(display_);
    }
    ~key_window_t() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    int fd() const { return ConnectionNumber(display_); }
    // The focus away from the page, as when the user turns to another
    // program (on this bare display: to nobody).
    void give_focus_away() {
        XSetInputFocus(display_, None, RevertToNone, CurrentTime);
        XSync(display_, False);
    }
    // The page's focus timer: keys held when the focus went stay down on
    // the peer for the grace time only.
    void release_when_due(input::viewer_input_forwarder_t& keys) {
        if (!focus_lost_at_ || std::chrono::steady_clock::now() - *focus_lost_at_ < focus_grace)
            return;
        focus_lost_at_.reset();
        keys.release_all_keys();
        say("keys released after focus loss");
    }
    // Every event waiting; keys go to `keys`.
    void drain(input::viewer_input_forwarder_t& keys) {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == MapNotify) {
                XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
                XFlush(display_);
            } else if (e.type == FocusIn) {
                focus_lost_at_.reset();
                if (!focused_)
                    say("keyboard ready");
                focused_ = true;
            } else if (e.type == FocusOut && e.xfocus.mode == NotifyNormal &&
                       e.xfocus.detail != NotifyInferior) {
                if (!focus_lost_at_)
                    focus_lost_at_ = std::chrono::steady_clock::now();
            } else if (e.type == KeyPress || e.type == KeyRelease) {
                input::local_key_t key;
                KeySym sym = NoSymbol;
                unsigned int consumed = 0;
                (void)XkbLookupKeySym(display_, KeyCode(e.xkey.keycode), e.xkey.state, &consumed,
                                      &sym);
                key.keycode = uint16_t(e.xkey.keycode);
                key.keyval = uint32_t(sym);
                key.group = uint8_t(XkbGroupForCoreState(e.xkey.state));
                key.state = uint8_t(e.xkey.state & 0xcf);
                key.pressed = e.type == KeyPress;
                keys.forward_key(key);
            }
        }
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    bool focused_ = false;
    static constexpr std::chrono::milliseconds focus_grace{2000};
    std::optional<std::chrono::steady_clock::time_point> focus_lost_at_;
};

struct options_t {
    std::string space, address, password, layout, keyboard_display, recording;
    std::vector<std::pair<std::string, std::string>> settings;
    int32_t channels = 1;
    int timeout_ms = 120000;
    bool clipboard = false;
    bool records = false;
};

bool take(const std::string& arg, const char* name, std::string& out) {
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0)
        return false;
    out = arg.substr(prefix.size());
    return true;
}

// One command line; false ends the loop.
bool command(session::frontend_session_t& c, host_screen_t& screen,
             input::viewer_input_forwarder_t& keys, key_window_t* key_window,
             const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "close")
        return false;
    if (verb == "key") {
        // A key of the view as the page hands it on: X keycode, keysym,
        // modifier state, down or up.
        std::string keysym, direction;
        unsigned keycode = 0, state = 0;
        in >> keycode >> keysym >> state >> direction;
        input::local_key_t key;
        key.keycode = uint16_t(keycode);
        key.keyval = uint32_t(std::stoul(keysym, nullptr, 0));
        key.state = uint8_t(state);
        key.pressed = direction == "down";
        keys.forward_key(key);
        say("key " + std::to_string(keys.held_count()) + " held");
    } else if (verb == "keyboard-mode") {
        unsigned mode = 0;
        in >> mode;
        c.input_part().set_keyboard_mode(mode);
        say("keyboard mode " + std::to_string(c.preferences().keyboard_mode()));
    } else if (verb == "focus-out") {
        if (key_window && key_window->ok())
            key_window->give_focus_away();
        say(key_window && key_window->ok() ? "focus given away" : "no key window");
    } else if (verb == "play-pause") {
        int paused = 0;
        in >> paused;
        c.playback().playback_set_paused(paused != 0);
    } else if (verb == "play-speed" || verb == "play-seek") {
        double value = 0;
        in >> value;
        if (verb == "play-speed")
            c.playback().playback_set_speed(value);
        else
            c.playback().playback_seek(value);
    } else if (verb == "play-reset") {
        c.playback().playback_reset();
    } else if (verb == "release-all") {
        keys.release_all_keys();
        say("keys released");
    } else if (verb == "feature") {
        std::string name, on;
        in >> name >> on;
        const bool wanted = on == "on";
        if (name == "clipboard")
            c.clipboard().set_sync(wanted);
        else if (name == "privacy")
            c.switches().set_feature(session::feature_privacy, wanted);
        else if (name == "lock")
            c.switches().set_lock_remote_account(wanted);
        say("feature " + name + " " + on);
    } else if (verb == "record") {
        std::string what;
        in >> what;
        if (what == "start")
            say(c.service_actions().start_recording() ? "record started" : "record refused");
        else {
            c.service_actions().stop_recording();
            say("record stopped");
        }
    } else if (verb == "motion") {
        // One motion-input event at (x, y).
        prot::pointer_event_t event;
        in >> event.fx >> event.fy;
        say(c.input_part().send_motion_input(event) ? "motion sent" : "motion refused");
    } else if (verb == "switch-sides") {
        c.switch_sides();
        say("switch-sides sent");
    }
    if (verb == "password") {
        std::string text, remember;
        in >> text >> remember;
        c.submit_password(text.c_str(), remember == "remember");
    } else if (verb == "pointer") {
        unsigned x = 0, y = 0, buttons = 0;
        in >> x >> y >> buttons;
        c.input_part().send_pointer(buttons, uint16_t(x), uint16_t(y), 0);
    } else if (verb == "click") {
        // A timing probe: "click <n> <x> <y>" says the monotonic clock in
        // nanoseconds, then moves there, presses and releases button 1.
        unsigned long n = 0;
        unsigned x = 0, y = 0;
        in >> n >> x >> y;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        say("click " + std::to_string(n) + " " +
            std::to_string(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec));
        for (uint32_t buttons : {0u, 1u, 2u})
            c.input_part().send_pointer(buttons, uint16_t(x), uint16_t(y), 0);
    } else if (verb == "text") {
        const std::string text = line.size() > 5 ? line.substr(5) : "";
        say(c.input_part().send_text(text.c_str()) ? "text sent" : "text refused");
    } else if (verb == "option") {
        unsigned code = 0;
        int value = 0;
        in >> code >> value;
        c.send_option(code, value);
    } else if (verb == "viewport") {
        unsigned w = 0, h = 0;
        in >> w >> h;
        say(c.request_viewport_size(w, h) ? "viewport sent" : "viewport refused");
    } else if (verb == "save-records") {
        std::string path;
        in >> path;
        say(screen.save_records(path));
    } else if (verb == "png") {
        std::string path;
        in >> path;
        say(screen.write_png(path) ? "png written" : "png not written");
    } else if (verb == "quality") {
        const session::quality_state_t q = c.viewing().quality();
        say("quality " + std::to_string(q.preset) + " " + std::to_string(q.adaptive) + " " +
            std::to_string(q.lossless_active));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    options_t o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        if (take(a, "--namespace", o.space) || take(a, "--address", o.address) ||
            take(a, "--password", o.password) || take(a, "--layout", o.layout) ||
            take(a, "--keyboard-display", o.keyboard_display) ||
            take(a, "--recording", o.recording))
            continue;
        if (a == "--clipboard")
            o.clipboard = true;
        else if (a == "--records")
            o.records = true;
        else if (take(a, "--channels", v))
            o.channels = std::stoi(v);
        else if (take(a, "--timeout", v))
            o.timeout_ms = std::stoi(v);
        else if (take(a, "--set", v) && v.find('=') != std::string::npos)
            o.settings.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    }
    (void)app::record_program_version();
    // The decoder on this processor's colour kernels, as the program's
    // main installs them; before any other thread runs.
    codec::select_colour_kernels();
    const auto desktop_sessions = desktop::install_session_provider(false, false);

    ipc::ipc_namespace_t space;
    const base::string_t name(o.space.c_str());
    if (!space.open_existing(name, false)) {
        say("no service");
        return 2;
    }
    const base::process_handle_t service =
        space.find_process(ipc::process_kind_t::service, ipc::any_session);
    const base::process_handle_t own = base::process_handle_from_pid(getpid());
    if (!space.register_self(ipc::process_kind_t::frontend, own)) {
        say("not registered");
        return 2;
    }

    // The user's own data folder (HOME and QX_PREFIX), as a GUI role has it.
    app::role_paths_set(app::compute_role_paths(false, getuid()));
    app::config_paths_t paths;
    paths.user_conf = app::user_path("user.conf");
    app::config_t config(2, app::config_load_user, paths);
    for (const auto& [key, value] : o.settings)
        if (!config.store().set_text(7, key.c_str(), value.c_str()))
            say("not set: " + key);
    int code = 0;
    // Outlives the application's controller, whose clipboard it made.
    host_clipboard_t clipboard(config.store());
    {
        host_app_t host(config);
        if (o.clipboard) {
            host.set_clipboard_service(clipboard.open());
            say(host.clipboard_service() ? "clipboard ready" : "clipboard without a display");
        }
        if (o.records)
            host.screen().keep_records();
        host_keyboard_t keyboard;
        if (!o.layout.empty())
            host.set_local_layout(o.layout);
        session::connect_request_t request;
        request.address = vexnet::address_t::from_text(o.address.c_str());
        request.typed_address = o.address.c_str();
        request.prefix = space.base_name();
        request.own = own;
        request.service = service;
        request.password = o.password.c_str();
        request.feature_flags = o.channels;
        request.recording = o.recording.c_str();
        std::unique_ptr<session::frontend_session_t> controller;
        host.pool().ctrl_executor().invoke([&] {
            try {
                controller = std::make_unique<session::frontend_session_t>(host, request);
                // The benchmarks time the session start from here (the
                // start sends IPC 0x00).
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                say("request " + std::to_string(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec));
                controller->start();
            } catch (const base::construct_exception_t& e) {
                say(std::string("no service: ") + e.what());
            }
        });
        if (controller) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
            // The page's forwarder: the controller is its input sink. It
            // goes before the close, releasing what it holds.
            auto keys = std::make_unique<input::viewer_input_forwarder_t>(&controller->input_part(),
                                                                          nullptr, &keyboard);
            std::unique_ptr<key_window_t> key_window;
            if (!o.keyboard_display.empty()) {
                key_window = std::make_unique<key_window_t>(o.keyboard_display);
                if (!key_window->ok())
                    say("no keyboard display");
            }
            std::string pending;
            bool open = true;
            while (open &&
                   controller->session_state() != session::frontend_session_t::state_closed) {
                if (std::chrono::steady_clock::now() > deadline) {
                    say("timeout");
                    break;
                }
                if (key_window && key_window->ok()) {
                    key_window->drain(*keys);
                    key_window->release_when_due(*keys);
                }
                pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {-1, POLLIN, 0}};
                if (key_window && key_window->ok())
                    fds[1].fd = key_window->fd();
                pollfd& in = fds[0];
                if (poll(fds, 2, 20) > 0 && (in.revents & (POLLIN | POLLHUP))) {
                    char buffer[512];
                    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    pending.append(buffer, size_t(n));
                    for (size_t eol; open && (eol = pending.find('\n')) != std::string::npos;) {
                        open = command(*controller, host.screen(), *keys, key_window.get(),
                                       pending.substr(0, eol));
                        pending.erase(0, eol + 1);
                    }
                }
                controller->input_part().flush_pointer();
            }
            keys.reset();
            key_window.reset();
            controller->disconnect(true, true);
        } else {
            code = 2;
        }
        host.pool().ctrl_executor().invoke([&] { controller.reset(); });
        say("closed");
    }
    space.unregister_self();
    std::fflush(stdout);
    _exit(code);
}
