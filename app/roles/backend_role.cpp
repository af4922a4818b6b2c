#include "app/roles/backend_role.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>

#include "app/accept_pipe.h"
#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/frontend/invitations.h"
#include "app/frontend/wallpaper.h"
#include "app/roles/blocked_devices_sender.h"
#include "app/roles/roles.h"
#include "app/roles/service_channel.h"
#include "backend/backend_checks.h"
#include "backend/backend_session.h"
#include "backend/clipboard_part.h"
#include "backend/compositing_watch.h"
#include "backend/desktop_effects.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "base/system/session_provider.h"
#include "codec/image.h"
#include "collab/whiteboard/whiteboard.h"
#include "collab/whiteboard/whiteboard_overlay.h"
#include "desktop/dbus_object.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "ipc/backend_started.h"
#include "ipc/ipc_packets.h"
#include "ipc/namespace.h"
#include "service/hub/hub_packets.h"
#include "service/hub/local_peer.h"
#include "service/sessions/accept_item.h"
#include "session/clipboard/clipboard.h"
#include "ui/session/accept_coordinator.h"
#include "ui/session/clipboard_port.h"
#include "x11/desktop.h"
#include "x11/display.h"
#include "x11/monitors.h"

namespace app {
namespace {

const base::logger_t& backend_role_logger() {
    static const base::logger_t log("backend_role");
    return log;
}

uint32_t idle_limit_ms() {
    const char* text = std::getenv("QX_BACKEND_IDLE_MS");
    if (!text || !*text)
        return backend_role_t::default_idle_ms;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value > 0 && value <= 3600000 ? uint32_t(value)
                                                         : backend_role_t::default_idle_ms;
}

}  // namespace

// No accept window exists yet: the entry's chat goes nowhere.
class backend_role_t::silent_chat_t final : public service::session_chat_t {
public:
    void add_status_line(uint32_t, uint32_t, const base::string_t&, bool) override {}
    void add_received(const base::string_t&) override {}
    void add_sent(const base::string_t&) override {}
    void request(uint64_t, uint64_t) override {}
    base::string_t transcript() const override { return {}; }
    void bind(service::backend_session_t*) override {}
    void attach() override {}
    void detach() override {}
};

// The desktop's CLIPBOARD for every session: GTK's, whose owner changes
// GDK hears as XFixes selection notices, and the one monitor of it.
class backend_role_t::role_clipboard_t final : public session::clipboard_host_t {
public:
    explicit role_clipboard_t(backend_role_t& role)
        : role_(role),
          port_(role),
          monitor_(port_, clipboard::clipboard_text | clipboard::clipboard_files) {}

    clipboard::clipboard_port_t& port() override { return port_; }
    clipboard::clipboard_t& monitor() override { return monitor_; }
    clipboard::clip_file_sink_t::hooks_t paste_hooks() override {
        clipboard::clip_file_sink_t::hooks_t hooks;
        // A finished paste shows its folder; the launcher runs on the GUI
        // thread.
        hooks.open_uri = [gui = &role_](const base::string_t& uri) {
            (void)gui->post([gui, uri] { (void)gui->launch_uri(uri); });
        };
        return hooks;
    }

private:
    backend_role_t& role_;
    ui::session::gtk_clipboard_port_t port_;
    clipboard::clipboard_t monitor_;
};

// What the service says on the general channel: the answer to the hello,
// a configuration layer rewritten, the stop request.
class backend_role_t::stop_listener_t {
public:
    explicit stop_listener_t(backend_role_t& role) : role_(role) {}
    void on_stop(ipc::ipc_pkt_28_t&) { role_.stop_all("the service stops the backend"); }
    void on_hello_reply(ipc::ipc_hello_reply_pkt_t& reply) {
        if (reply.status != 0)
            backend_role_logger().warning("the service refused the hello (status %u)",
                                          reply.status);
    }
    // The backend reads its settings when a session starts; nothing to
    // refresh here.
    void on_layer(service::ipc_pkt_07_t& packet) {
        backend_role_logger().info("the service rewrote configuration layers %u", packet.layer);
    }

private:
    backend_role_t& role_;
};

backend_role_t::backend_role_t(role_context_t& ctx, base::config_store_t& config)
    : ui::gui_app_t(config),
      ctx_(ctx),
      config_(config),
      pool_(base::thread_pool_t::default_worker_count(false)),
      service_channel_(pool_),
      devices_sender_(std::make_unique<blocked_devices_sender_t>(service_channel_)),
      stop_listener_(std::make_unique<stop_listener_t>(*this)),
      audio_(config),
      chat_(std::make_unique<silent_chat_t>()),
      invitations_(std::make_unique<invitation_checker_t>(config)),
      accept_pipe_(accept_pipe_t::from_environment(
          [this](uint32_t number, bool accept) { on_answer(number, accept); })),
      listener_(pool_),
      idle_ms_(idle_limit_ms()) {
    // The order the desktop objects need: the injector (its blocker part)
    // after the X11 layer, the monitor last.
    injector_ = std::make_unique<input::input_injector_t>(devices_sender_.get(), &config_);
    monitor_ = std::make_unique<input::desktop_monitor_t>(&config_);
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (base::x11_event_dispatcher_ptr_t dispatcher = x11::event_dispatcher())
        compositing_ = std::make_unique<session::compositing_watch_t>(*dispatcher);
    collab::whiteboard_t::options_t board;
    board.composited = [this] {
        return compositing_ ? compositing_->composited()
                            : x11::display() && x11::display()->has_compositing_manager();
    };
    board.make_surface = []() -> std::unique_ptr<collab::whiteboard_surface_t> {
        return std::make_unique<collab::whiteboard_overlay_t>();
    };
    board_ = std::make_unique<collab::whiteboard_t>(std::move(board));
    // The local user answers in the accept window, unless a test plays
    // that part through the pipe.
    const bool gtk = ui::gui_open_display();
    if (!accept_pipe_ && gtk)
        coordinator_ = std::make_unique<ui::session::accept_coordinator_t>(*this, *this, getuid());
    else if (!accept_pipe_)
        backend_role_logger().warning("no GTK display: incoming sessions wait unanswered");
    // Also when a test plays the accept window: the clipboard is the
    // desktop's.
    if (gtk)
        clipboard_ = std::make_unique<role_clipboard_t>(*this);
    else
        backend_role_logger().warning("no GTK display: clipboards do not cross");
    // The screensavers answer on the session bus the launcher copied;
    // logind's seat and session signals come on the system bus.
    session::desktop_effects_t::options_t parts;
    parts.session_bus = desktop::open_bus(false);
    parts.system_bus = desktop::open_bus(true);
    parts.saved_wallpaper_file = path_join(data_folder(), "wallpaper.saved").c_str();
    parts.monitors = base::monitor_list_t::query();
    GDBusConnection* session_bus = parts.session_bus;
    GDBusConnection* system_bus = parts.system_bus;
    effects_ = std::make_unique<session::desktop_effects_t>(*this, std::move(parts));
    desktop::release_bus(session_bus);
    desktop::release_bus(system_bus);
}

backend_role_t::~backend_role_t() {
    // First: no session reaches for the window any more; the GUI thread
    // below waits for the workers.
    if (coordinator_)
        coordinator_->close();
    destroy_sessions();
    clipboard_.reset();
    effects_.reset();
    {
        std::lock_guard<std::mutex> lock(idle_mutex_);
        stopping_ = true;
    }
    idle_changed_.notify_all();
    if (idle_thread_.joinable())
        idle_thread_.join();
    pool_.ctrl_executor().invoke([this] { listener_.stop(); });
    monitor_->stop();
    if (compositing_)
        compositing_->stop();
    // Nothing of the local input stays taken away or pressed; the service
    // hears the empty list while the channel still stands.
    injector_->unblock_all();
    injector_->release_all_keys();
    usage_.detach();  // its stop event while the channel stands
    pool_.ctrl_executor().invoke([this] { service_channel_.stop(); });
    pool_.stop();
    coordinator_.reset();
    monitor_.reset();
    injector_.reset();
    g_main_loop_unref(loop_);
}

base::executor_t& backend_role_t::gui_executor() { return executor(); }

session::clipboard_host_t* backend_role_t::clipboard() { return clipboard_.get(); }

int backend_role_t::run() {
    ipc::ipc_namespace_t* space = ctx_.space;
    if (!space) {
        backend_role_logger().error("no namespace to register in");
        return 1;
    }
    const base::process_handle_t own = base::process_handle_from_pid(getpid());
    if (!space->register_self(ipc::process_kind_t::backend, own)) {
        backend_role_logger().error("another backend serves this desktop session");
        return 1;
    }
    pool_.start();
    if (!connect_service(own)) {
        space->unregister_self();
        return 1;
    }
    injector_->start();
    if (compositing_ && !compositing_->start())
        backend_role_logger().info("no XFixes: the compositing manager is asked each time");
    monitor_->start();
    if (accept_pipe_)
        accept_pipe_->start();
    listener_.set_request_handler([this] { on_request(); });
    bool listening = false;
    pool_.ctrl_executor().invoke([&] {
        listening = listener_.listen(space->base_name(), own);
        if (listening)
            listener_.start();
    });
    if (!listening) {
        backend_role_logger().error("cannot listen for the service");
        space->unregister_self();
        return 1;
    }
    if (ctx_.command.elevated && !ipc::signal_backend_started(space->base_name(), getuid()))
        backend_role_logger().warning("nobody waits for the elevated start");
    backend_role_logger().info("listening; the process ends after %u ms without a session",
                               idle_ms_);
    idle_thread_ = std::thread([this] { idle_watch(); });
    g_main_loop_run(loop_);
    backend_role_logger().info("the backend ends");
    space->unregister_self();
    return 0;
}

bool backend_role_t::connect_service(const base::process_handle_t& own) {
    const base::process_handle_t service =
        ctx_.space->find_process(ipc::process_kind_t::service, ipc::any_session);
    if (service.pid <= 0) {
        backend_role_logger().error("no service to serve");
        return false;
    }
    service_channel_.subscribe(
        base::prot::make_packet_handler(stop_listener_.get(), &stop_listener_t::on_stop));
    service_channel_.subscribe(
        base::prot::make_packet_handler(stop_listener_.get(), &stop_listener_t::on_hello_reply));
    service_channel_.subscribe(
        base::prot::make_packet_handler(stop_listener_.get(), &stop_listener_t::on_layer));
    handover_.subscribe(service_channel_);
    service_channel_.set_disconnect_handler(
        [this] { stop_all("the channel to the service is gone"); });
    if (!open_service_channel(pool_, service_channel_, ctx_.space->base_name(), own, service, "")) {
        backend_role_logger().error("the service cannot be reached");
        return false;
    }
    usage_.attach_user(&service_channel_);
    return true;
}

void backend_role_t::stop_all(const char* why) {
    if (stop_requested_.exchange(true))
        return;
    backend_role_logger().info("%s: every session ends", why);
    for_each_session([](session::backend_session_t& s) { s.end_session(desk_rt_session_ended); });
    if (session_count() == 0)
        quit();
}

void backend_role_t::on_stop_request() { stop_all("the service stops the backend"); }

void backend_role_t::on_request() {
    // Sessions are built on the control thread, where channels are
    // accepted.
    pool_.run_on_ctrl([this] {
        // A stopping process takes no new session.
        if (stop_requested_.load())
            return;
        try {
            add_session(std::make_unique<session::backend_session_t>(*this));
            backend_role_logger().info("%u sessions", session_count());
        } catch (const std::exception& e) {
            backend_role_logger().warning("no session: %s", e.what());
        }
        std::lock_guard<std::mutex> lock(idle_mutex_);
        ++activity_;
        idle_changed_.notify_all();
    });
}

void backend_role_t::on_sessions_empty() {
    {
        std::lock_guard<std::mutex> lock(idle_mutex_);
        ++activity_;
        idle_changed_.notify_all();
    }
    if (stop_requested_.load())
        quit();
}

void backend_role_t::idle_watch() {
    std::unique_lock<std::mutex> lock(idle_mutex_);
    for (;;) {
        const uint64_t seen = activity_;
        const bool changed = idle_changed_.wait_for(lock, std::chrono::milliseconds(idle_ms_),
                                                    [&] { return stopping_ || activity_ != seen; });
        if (stopping_)
            return;
        if (!changed && session_count() == 0) {
            backend_role_logger().info("no session for %u ms", idle_ms_);
            lock.unlock();
            quit();
            return;
        }
    }
}

void backend_role_t::quit() {
    GMainLoop* loop = loop_;
    if (!executor().post([loop] { g_main_loop_quit(loop); }, nullptr))
        g_main_loop_quit(loop);
}

prot::ipc_user_identity_t backend_role_t::client_identity() {
    // The client ID and the name the privacy settings let peers see.
    prot::ipc_user_identity_t own;
    own.number = identity_.client_id();
    own.name = identity_.name();
    return own;
}

bool backend_role_t::accept_channel(ipc::ipc_channel_t& channel) {
    return ctx_.space && service::accept_service_channel(listener_, channel, *ctx_.space);
}

base::ref_ptr_t<service::accept_item_t> backend_role_t::accept_entry(
    session::backend_session_t& session) {
    if (coordinator_)
        return coordinator_->new_session(session);
    // No window: an entry without a listener, or the pipe's where tests
    // play the local user.
    base::ref_ptr_t<service::accept_item_t> entry(
        new service::accept_item_t(config_, &session, *chat_, accept_pipe_.get()));
    if (accept_pipe_)
        accept_pipe_->watch(*entry, session.number());
    return entry;
}

void backend_role_t::session_gone(session::backend_session_t& session) {
    effects_->session_ended(session);
    if (!accept_pipe_)
        return;
    if (base::ref_ptr_t<service::accept_item_t> entry = session.accept_entry())
        accept_pipe_->forget(*entry);
}

void backend_role_t::accept_entry_released(session::backend_session_t& session) {
    if (coordinator_)
        coordinator_->session_ended(session);
}

void backend_role_t::session_started(session::backend_session_t& session) {
    if (coordinator_)
        coordinator_->session_started(session);
}

void backend_role_t::close_backend() {
    if (stop_requested_.exchange(true))
        return;
    backend_role_logger().info("the local user closes the accept window: every session ends");
    for_each_session([](session::backend_session_t& s) {
        const int32_t acceptance = s.acceptance_state();
        s.end_session(acceptance == 2 || acceptance == 4 ? desk_rt_user_close : desk_rt_rejected);
    });
    if (session_count() == 0)
        quit();
}

void backend_role_t::protect_window(unsigned long xid) {
    if (injector_)
        injector_->protect_window(xid);
}

void backend_role_t::unprotect_window(unsigned long xid) {
    if (injector_)
        injector_->unprotect_window(xid);
}

void backend_role_t::on_answer(uint32_t number, bool accept) {
    // Sessions start and end on the GUI thread; the answer joins them there.
    const bool posted = executor().post(
        [this, number, accept] {
            for_each_session([&](session::backend_session_t& s) {
                if (s.number() != number)
                    return;
                base::ref_ptr_t<service::accept_item_t> entry = s.accept_entry();
                if (!entry || entry->state() != service::accept_state_requested) {
                    backend_role_logger().info("session %u waits for no answer", number);
                    return;
                }
                if (accept)
                    s.accept_request();
                else
                    s.end_session(desk_rt_rejected);
            });
        },
        nullptr);
    if (!posted)
        backend_role_logger().info("the answer for session %u comes too late", number);
}

bool backend_role_t::is_global_install() const { return ctx_.space && ctx_.space->is_global(); }

bool backend_role_t::screen_locker_available() { return effects_->lock_available(); }

void backend_role_t::privacy_changed(session::backend_session_t& session, bool on) {
    effects_->privacy_changed(session.number(), on);
}

void backend_role_t::watching_monitor(session::backend_session_t& session, uint8_t monitor) {
    effects_->watching(session.number(), monitor);
}

void backend_role_t::monitors_changed(std::unique_ptr<base::monitor_list_t> monitors) {
    effects_->monitors_changed(std::move(monitors));
}

bool backend_role_t::desktop_is_x11() { return base::session_provider_get()->is_x11_session(); }

bool backend_role_t::vpn_available() {
    return session::vpn_available(config_, is_global_install(), session::tun_device_path);
}

bool backend_role_t::cpu_is_virtual() {
    return session::cpu_flags_have_hypervisor(session::cpuinfo_path);
}

namespace {

// A session's screen on the process's display: XDamage runs while the
// session's channels do.
class x11_capture_t final : public session::screen_capture_t, x11::i_desktop_observer_t {
public:
    explicit x11_capture_t(base::thread_pool_t& pool) : desktop_(pool, this) {}
    ~x11_capture_t() override { stop(); }
    codec::i_desktop_t& desktop() override { return desktop_; }
    std::unique_ptr<base::monitor_list_t> monitors() override {
        return base::monitor_list_t::query();
    }
    void start() override {
        if (!started_.exchange(true))
            desktop_.start_damage();
    }
    void stop() override {
        if (started_.exchange(false))
            desktop_.stop_damage();
    }
    void on_monitors_changed(std::function<void()> changed) override {
        std::lock_guard<std::mutex> lock(hook_mutex_);
        changed_ = std::move(changed);
    }

private:
    // x11::i_desktop_observer_t (the X thread).
    void monitors_changed() override {
        std::lock_guard<std::mutex> lock(hook_mutex_);
        if (changed_)
            changed_();
    }

    std::mutex hook_mutex_;
    std::function<void()> changed_;  // under hook_mutex_
    x11::x11_desktop_t desktop_;
    std::atomic<bool> started_{false};
};

}  // namespace

base::ref_ptr_t<codec::image_t> backend_role_t::wallpaper() { return desktop_wallpaper_image(); }

bool backend_role_t::whiteboard_supported() {
    // No display was given to capture: nothing to draw over either. The
    // feature states are computed several times during each session's
    // start: the compositing manager comes from the watch, and the GLX
    // library, which the full check loads and unloads, is tried once.
    if (!injector_ || !x11::display())
        return false;
    const bool composited =
        compositing_ ? compositing_->composited() : x11::display()->has_compositing_manager();
    if (!composited)
        return false;
    int glx = glx_usable_.load();
    if (glx == 0) {
        const bool usable = collab::whiteboard_supported();
        // A manager that left during the check says nothing of GLX.
        if (usable || (compositing_ && compositing_->composited()))
            glx_usable_ = glx = usable ? 1 : 2;
        else
            return false;
    }
    return glx == 1;
}

std::unique_ptr<session::screen_capture_t> backend_role_t::create_screen_capture() {
    // Without the injector there is no display to capture.
    if (!injector_)
        return nullptr;
    return std::make_unique<x11_capture_t>(pool_);
}

base::string_t backend_role_t::recordings_folder(bool system_account) {
    return system_account ? global_recordings_dir() : recordings_dir();
}

int run_backend(role_context_t& ctx) {
    x11::layer_t layer;
    x11::init(layer, "", true);
    if (!x11::is_initialised()) {
        backend_role_logger().error("no X display to serve");
        return 1;
    }
    config_paths_t paths;
    paths.system_conf = global_config_path("system.conf");
    paths.user_conf = user_path("user.conf");
    std::unique_ptr<config_t> config;
    try {
        config = std::make_unique<config_t>(2, config_load_system | config_load_user, paths);
    } catch (const std::exception& e) {
        backend_role_logger().error("the configuration cannot be read: %s", e.what());
        return 1;
    }
    int code = 1;
    {
        backend_role_t role(ctx, config->store());
        code = role.run();
    }
    return code;
}

}  // namespace app
