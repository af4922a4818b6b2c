// A stand-in backend for the session tests: registers as the backend of
// its desktop session (the fake logind of a private system bus, or its own user's), accepts the service's
// channel only from the registered service's pid and its own uid or root,
// and answers the attachment: IPC 0x02 gets a feature record (0x2c kind 0,
// then kind 2) and its capability words (0x0c); 0x0d gets 0x0f (its line
// names the grant's profile and kind). In the
// running session every IPC 0x03 item is sent back as it came, except a
// record of type 0x44, which the local user answers by ending the session
// (IPC 0x0b (5, 4)); a record of type 0x45, which it answers as a user
// switch (IPC 0x0b (5, 10)); one of type 0x46, on which it dies; one of
// type 0x47, on which it locks the desktop through the screensaver of its
// session bus (DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP) and says
// "lock <true|false>, is_locked <true|false>"; and,
// with QX_STANDIN_TRAY_FILES set (a tray serves the files), the file
// manager's records 0x28 and 0x29, which the peer would take for its own.
// A profile "_unattended_access" of this side's system.conf that denies
// the file manager shows in the feature record as the real backend's
// would: the feature not allowed; once admitted, the peer is told the
// file feature's state (wire feature 9). IPC 0x28 stops it. In-session control (IPC 0x11, 0x14, 0x15, 0x17, 0x1e,
// 0x29) is reported on a line each; IPC 0x14 code 4 (the peer restarts its
// backend) is answered with code 5. IPC 0x60 (an invitation token) is
// answered from the created list of QX_STANDIN_USER_CONF (declined without).
// With --accept it plays the front end a switch of sides starts: it
// registers as a front end and answers the service's IPC 0x01 with IPC
// 0x00 (viewer 4711 "switched") and IPC 0x04 {false, "switched session"}.
// Usage: service_standin_backend [--backend] [--accept] [--elevated] [--clipboard]
//   [--namespace=<name>]
// (without --namespace: QX_STANDIN_NAMESPACE, else the product's own).
// QX_STANDIN_GLOBAL opens the global namespace (a system service's);
// Started elevated it signals "backend_started" once it listens.
// QX_STANDIN_FOLLOW_SESSION: as the real backend, it watches the active
// desktop session (asking its provider every 100 ms) and, when another one
// is active, says "the desktop session changed (<now>, served <own>)" and
// ends the session for it (IPC 0x0b (5, 11)): the service follows the user.
// QX_STANDIN_LOG: a file the lines below are appended to as well. The
// first line tells the desktop session its provider found: "desktop
// session <number> display <name> user <uid>"; the second its own user
// and DISPLAY: "runs as uid <uid> on display <DISPLAY>".
// QX_STANDIN_MODE: "accept" (the local user accepts: IPC 0x01 after 0x0c),
// "mute" (never answers IPC 0x14 code 4),
// "chat" (the local user answers the first chat record, 0x1b, with its
// echo and then accepts), "late_report" (a second feature record and
// question after the series, before 0x0c), "reject" (the local user ends the session before
// admission: IPC 0x0b (5, 4) after 0x0c), "deny" (the local user rejects
// the request in the accept window: IPC 0x0b (5, 6) after 0x0c),
// "collab" (the local user's chat: each chat text of the peer, 0x1b, is
// said as "chat <text>" and goes to the user's chat log of that peer, as
// the chat model writes it, instead of coming back; "say <text>" lines in
// the named pipe QX_STANDIN_COMMANDS answer with a chat text),
// "deny_early" (the same before 0x0c: a local user quicker than the
// backend's announcement), "silent" (never answers 0x02), "stubborn" (ignores 0x28 and the end of
// the service's channel; only a signal ends it), "slow_listen" (registers,
// says "registered, not listening yet", and listens 20 s later: a
// service's channel waits unaccepted meanwhile), "deaf_slow_listen" (the same,
// ignoring SIGTERM), "vanish_on_invitation" (ends at once, unanswered,
// on IPC 0x60). Lines on standard error tell the
// test what happened.
// QX_STANDIN_TUNNELS: "allow" (the profile allows TCP tunnels, permission
// 9) or "deny" (supported, not allowed); either way, once admitted, the
// peer is told the tunnel feature is active (a feature state record of
// wire feature 13), as a backend whose user allows tunnels says: with
// "deny" the service itself must keep its tunnels closed.
// QX_STANDIN_VPN: "open" (the profile allows the VPN, permission 10, the
// peer is told the VPN feature is active through wire feature 15, and the
// service's request for the open order, IPC 0x43 kind 4, is answered with
// kind 5), "refuse" (the same, answered with kind 6) or "deny" (supported,
// not allowed, yet announced active: the service must refuse by itself).
// VPN state reports (IPC 0x44) are said as "vpn <kind> <state> <detail>".
// QX_STANDIN_SCREEN: once admitted, the peer gets one monitor of 640 x 400
// and one lossless frame of it in one grey, as a backend whose desktop
// does not change: a viewer's page then leaves its waiting notice.
// With --clipboard, or QX_STANDIN_CLIPBOARD naming a folder, it owns the
// desktop's clipboard on its DISPLAY (helpers/clip/standin_clipboard.h):
// the feature record allows clipboard files too, the clipboard packets of
// the running session go to a real clipboard channel instead of coming
// back, and the channel empties the CLIPBOARD when the session ends; the
// process then stays, as after "stubborn", until a signal or the
// clipboard's command "quit" ends it. With
// the folder, commands come from its named pipe "commands" and the lines
// are appended to its file "lines" as well; with --clipboard alone,
// commands come from standard input.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/frontend/invitations.h"
#include "app/roles/roles.h"
#include "base/prot/data_reader.h"
#include "base/system/folders.h"
#include "base/system/session_provider.h"
#include "desktop/dbus_object.h"
#include "desktop/screen_locker.h"
#include "desktop/session_provider_scope.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/backend_started.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/capability_record.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/session_frame.h"
#include "service/admission/permission_profile.h"
#include "service/hub/local_peer.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/session_components.h"
#include "tests/service/helpers/clip/standin_clipboard.h"
#include "tests/ui/session/helpers/screen_source.h"
#include "ui/session/chat_model.h"

namespace {

constexpr uint32_t idle_ms = 30000;
constexpr uint32_t slow_listen_ms = 20000;
constexpr uint32_t follow_ms = 100;
constexpr uint32_t chat_tick_ms = 20;

// Whether this side's unattended profile (system.conf) denies the file
// manager.
bool profile_denies_file_manager() {
    try {
        app::config_paths_t paths;
        // The data folder of this side's prefix, which the service passes
        // on in the environment.
        const char* prefix = std::getenv("QX_PREFIX");
        paths.system_conf = base::home_folder();
        paths.system_conf.append("/.quenlix_");
        paths.system_conf.append(prefix ? prefix : base::product_prefix().c_str());
        paths.system_conf.append("/system.conf");
        app::config_t config(2, app::config_load_system, paths);
        const base::config_store_t& store = config.store();
        base::string_t text;
        bool on = true;
        // system.conf's own word (6: its layer), not the built-in tables'.
        return store.get_from(6,
                              service::profile_key(base::string_t("_unattended_access"),
                                                   "permissions.file_manager"),
                              text, nullptr, nullptr) &&
               base::string_to_bool(text, on) && !on;
    } catch (const std::exception&) {
        return false;
    }
}

// The backend's answer to an invitation token: the created list of the
// user.conf that QX_STANDIN_USER_CONF names (none: declined).
uint32_t invitation_answer(uint32_t client_id, const base::shared_buffer_t& token) {
    const char* path = std::getenv("QX_STANDIN_USER_CONF");
    if (!path)
        return 0;
    try {
        app::config_paths_t paths;
        paths.user_conf = path;
        app::config_t config(2, app::config_load_user, paths);
        app::invitation_checker_t checker(config.store());
        return checker.check(client_id, token);
    } catch (const std::exception&) {
        return 0;
    }
}

// Locks the desktop as the real backend does at a session's end: the
// screensaver of the desktop this process was started into.
std::string lock_desktop() {
    GDBusConnection* bus = desktop::open_bus(false);
    std::string line;
    {
        desktop::screen_locker_t locker(nullptr, bus, nullptr);
        const bool locked = locker.lock();
        line = std::string("lock ") + (locked ? "true" : "false") + ", is_locked " +
               (locker.is_locked() ? "true" : "false");
    }
    if (bus)
        desktop::release_bus(bus);
    return line;
}

// On standard error and, when QX_STANDIN_LOG names a file, appended there
// too, where a test in the service's process can read it.
void say(const char* format, const char* text = "") {
    std::FILE* log = nullptr;
    if (const char* path = std::getenv("QX_STANDIN_LOG"))
        log = std::fopen(path, "a");
    for (std::FILE* out : {stderr, log}) {
        if (!out)
            continue;
        std::fprintf(out, "standin: ");
        std::fprintf(out, format, text);
        std::fprintf(out, "\n");
    }
    if (log)
        std::fclose(log);
}

// Wakes the serving fiber: the clipboard channel queued frames.
class clip_flush_msg_t : public fiber::msg_impl_t<clip_flush_msg_t> {
public:
    static constexpr const char* class_name = "clip_flush_msg_t";
};

// The clipboard's lines: said, and appended to "<folder>/lines" when the
// test named a folder.
std::unique_ptr<standin::standin_clipboard_t> make_clipboard(bool asked) {
    const char* folder = std::getenv("QX_STANDIN_CLIPBOARD");
    if (!asked && !folder)
        return nullptr;
    const std::string lines = folder ? std::string(folder) + "/lines" : std::string();
    auto print = [lines](const std::string& line) {
        say("%s", line.c_str());
        if (lines.empty())
            return;
        if (std::FILE* out = std::fopen(lines.c_str(), "a")) {
            std::fprintf(out, "%s\n", line.c_str());
            std::fclose(out);
        }
    };
    return std::make_unique<standin::standin_clipboard_t>(
        true, folder ? std::string(folder) + "/commands" : std::string("-"), print);
}

// The controlled side's chat of the "collab" mode: the peer's texts go to
// the user's chat log (user.conf of HOME decides where), the local user's
// come from a named pipe.
class standin_chat_t {
public:
    standin_chat_t()
        : config_(2, app::config_load_user, app::config_paths_t()), log_(config_.store()) {
        if (const char* path = std::getenv("QX_STANDIN_COMMANDS"))
            // Read and write: the pipe never reports an end while it is open.
            fd_ = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~standin_chat_t() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    void received(uint32_t peer, const prot::session_frame_pkt_t& frame) {
        const base::shared_buffer_t body = frame.payload.slice(1);
        base::prot::data_reader_be_t reader(body);
        const prot::packet_ref_t packet = base::prot::decode_packet<prot::sess_chat_pkt_t>(reader);
        if (reader.failed()) {
            say("chat unreadable");
            return;
        }
        const base::string_t text =
            ui::session::chat_cut_text(static_cast<const prot::sess_chat_pkt_t&>(*packet).text);
        say("chat %s", text.c_str());
        log_.append_line(peer, base::string_t::format("%u", peer), text);
        channel_ = frame.channel;
    }
    // The local user's lines so far, as chat records.
    template <typename F>
    void answer(uint32_t peer, F&& send) {
        char buffer[512];
        for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            input_.append(buffer, size_t(n));
        for (size_t end; (end = input_.find('\n')) != std::string::npos;) {
            const std::string line = input_.substr(0, end);
            input_.erase(0, end + 1);
            if (line.rfind("say ", 0) != 0)
                continue;
            prot::session_frame_pkt_t frame;
            frame.set_packet(prot::sess_chat_pkt_t(line.substr(4).c_str()));
            frame.channel = channel_;
            send(frame);
            log_.append_line(peer, "me", line.substr(4).c_str());
            say("said %s", line.substr(4).c_str());
        }
    }

private:
    app::config_t config_;
    ui::session::chat_log_t log_;
    int fd_ = -1;
    uint32_t channel_ = 5;
    std::string input_;
};

// One monitor and one frame of it in a single grey, encoded as the real
// backend encodes its screen.
void send_picture(ipc::ipc_socket_t& socket) {
    constexpr uint32_t width = 640, height = 400;
    prot::monitor_entry_t monitor;
    monitor.primary = true;
    monitor.right = int32_t(width);
    monitor.bottom = int32_t(height);
    prot::session_frame_pkt_t layout;
    layout.set_packet(prot::sess_monitor_list_pkt_t(0, {monitor}));
    // A closed channel comes as its close message, which ends the stand-in.
    (void)socket.send(layout);
    codec::image_buffer_t image(width, height, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < height; ++y)
        std::memset(image.row(y), 0x60, size_t(width) * 4);
    test::screen_source_t source(codec::quality_t(9, codec::subsampling_444));
    for (const prot::packet_ref_t& packet : source.publish(image)) {
        prot::session_frame_pkt_t frame;
        frame.set_packet(*packet);
        // A closed channel comes as its close message, which ends the stand-in.
        (void)socket.send(frame);
    }
}

int serve(const std::string& space_name, const std::string& mode, bool elevated, bool accept,
          bool clipboard_asked) {
    const bool tray_serves_files = std::getenv("QX_STANDIN_TRAY_FILES") != nullptr;
    const char* tunnels_env = std::getenv("QX_STANDIN_TUNNELS");
    const std::string tunnels = tunnels_env ? tunnels_env : "";
    const char* vpn_env = std::getenv("QX_STANDIN_VPN");
    const std::string vpn = vpn_env ? vpn_env : "";
    const bool picture = std::getenv("QX_STANDIN_SCREEN") != nullptr;
    ipc::ipc_namespace_t space;
    // A system service's namespace is the global one.
    if (!space.open(space_name.c_str(), std::getenv("QX_STANDIN_GLOBAL") != nullptr)) {
        say("no namespace %s", space_name.c_str());
        return 2;
    }
    const base::process_handle_t own = base::process_handle_from_pid(getpid());
    if (!space.register_self(accept ? ipc::process_kind_t::frontend : ipc::process_kind_t::backend,
                             own)) {
        say("not registered");
        return 2;
    }
    if (mode == "slow_listen" || mode == "deaf_slow_listen") {
        if (mode == "deaf_slow_listen")
            signal(SIGTERM, SIG_IGN);
        say("registered, not listening yet");
        if (!fiber::sleep(slow_listen_ms))
            return 0;
    }
    std::unique_ptr<standin::standin_clipboard_t> clip = make_clipboard(clipboard_asked);
    if (clip) {
        if (!clip->open())
            return 2;
        clip->set_wake([owner = base::ref_ptr_t<fiber::fiber_t>(fiber::current())] {
            fiber::post(owner.get(), fiber::msg_ref_t(new clip_flush_msg_t));
        });
    }
    base::ref_ptr_t<ipc::ipc_stream_t> listener(new ipc::ipc_stream_t(vexnet::framing_raw));
    listener->listen(space, own);
    say("listening");
    if (elevated && !ipc::signal_backend_started(space_name.c_str(), getuid()))
        say("nobody waits for an elevated start");
    // A backend nobody attaches does not linger.
    fiber::timer_t idle;
    idle.start(idle_ms);
    const bool follow = std::getenv("QX_STANDIN_FOLLOW_SESSION") != nullptr;
    const uint32_t own_session = base::session_provider_get()->current_session();
    bool session_changed = false;
    fiber::timer_t watch;
    if (follow)
        watch.start(follow_ms);
    base::ref_ptr_t<ipc::ipc_stream_t> link;
    base::ref_ptr_t<ipc::ipc_socket_t> socket;
    uint32_t peer_number = 0;
    std::unique_ptr<standin_chat_t> chat;
    fiber::timer_t chat_tick;
    if (mode == "collab") {
        chat = std::make_unique<standin_chat_t>();
        chat_tick.start(chat_tick_ms);
    }
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (fiber::msg_as_from<ipc::accept_msg_t>(m, listener.get())) {
            base::ref_ptr_t<ipc::ipc_stream_t> accepted(new ipc::ipc_stream_t(vexnet::framing_u32));
            accepted->accept(space, *listener);
            const base::process_handle_t service =
                space.find_process(ipc::process_kind_t::service, ipc::any_session);
            if (!service::service_channel_allowed(accepted->peer_credential(), getuid(),
                                                  service.pid)) {
                std::fprintf(stderr, "standin: refused a channel of pid %d uid %d (service %d)\n",
                             int(accepted->peer_credential().pid),
                             int(accepted->peer_credential().uid), int(service.pid));
                accepted->close();
                break;
            }
            link = accepted;
            socket = new ipc::ipc_socket_t(link.get(), true);
            service::install_wrappers<
                ipc::ipc_incoming_session_pkt_t, service::ipc_pkt_10_t,
                ipc::ipc_session_setting_pkt_t, prot::session_frame_pkt_t, ipc::ipc_result_pkt_t,
                ipc::ipc_pkt_17_t, ipc::ipc_permissions_pkt_t, ipc::ipc_pkt_28_t, ipc::ipc_pkt_14_t,
                ipc::ipc_auth_pkt_t, ipc::ipc_pkt_1e_t, ipc::ipc_caps_pkt_t, service::ipc_pkt_11_t,
                ipc::ipc_pkt_4e_t, ipc::ipc_session_info_pkt_t, ipc::ipc_invitation_pkt_t,
                ipc::ipc_vpn_request_pkt_t, ipc::ipc_vpn_state_pkt_t,
                // The send queue's block class, as the real backend only
                // records it: a loaded link sends hundreds a second.
                service::ipc_pkt_05_t>(*socket);
            say("attached");
            continue;
        }
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &watch)) {
            const uint32_t now = base::session_provider_get()->current_session();
            if (now == own_session || session_changed) {
                watch.start(follow_ms);
                continue;
            }
            session_changed = true;
            const std::string line = "the desktop session changed (" + std::to_string(now) +
                                     ", served " + std::to_string(own_session) + ")";
            say("%s", line.c_str());
            if (socket)
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_result_pkt_t(desk_rt_session_ended));
            continue;
        }
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &idle)) {
            if (socket)
                continue;
            say("nobody attached");
            break;
        }
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &chat_tick)) {
            if (socket)
                chat->answer(
                    peer_number,
                    // A closed channel comes as its close message, which ends the stand-in.
                    [&socket](const prot::packet_t& frame) { (void)socket->send(frame); });
            chat_tick.start(chat_tick_ms);
            continue;
        }
        if (!socket)
            continue;
        // A closed channel comes as its close message, which ends the stand-in.
        auto send = [&socket](const prot::packet_t& frame) { (void)socket->send(frame); };
        if (m->is<clip_flush_msg_t>()) {
            clip->tick(send);
            continue;
        }
        if (fiber::msg_as_from<vexnet::close_msg_t>(m, link.get())) {
            say("the service's channel ended");
            if (clip)
                clip->stop();
            // The desktop's clipboard outlives the session, as with the
            // real backend: the CLIPBOARD shows what the session left.
            if (mode == "stubborn" || clip) {
                socket = nullptr;
                continue;
            }
            break;
        }
        if (!fiber::msg_as_from<vexnet::data_msg_t>(m, link.get()))
            continue;
        fiber::msg_ref_t p = socket->on_message(m);
        if (auto described =
                service::packet_from<ipc::ipc_incoming_session_pkt_t>(socket.get(), p)) {
            peer_number = described->identity.number;
            const std::string peer = std::to_string(peer_number) + " " +
                                     described->identity.name.c_str() +
                                     (described->identity.flag ? " verified" : " not verified");
            say("described peer %s", peer.c_str());
            say("session described");
            if (mode == "silent")
                continue;
            ipc::ipc_permissions_pkt_t record;
            record.kind = 0;
            // The profile travels in its text form.
            service::permission_profile_t shown;
            shown.set_name("_default");
            record.profile = shown.to_text();
            record.set_state(2, 11);
            if (clip)
                record.set_state(service::perm_clipboard_files, 11);
            if (!tunnels.empty())
                record.set_state(service::perm_tcp_tunnel, tunnels == "allow" ? 11 : 10);
            if (!vpn.empty())
                record.set_state(service::perm_vpn, vpn == "deny" ? 10 : 11);
            if (profile_denies_file_manager()) {
                say("the profile denies the file manager");
                record.set_state(service::perm_file_manager, 10);  // supported, not allowed
            }
            // A closed channel comes as its close message, which ends the stand-in.
            (void)socket->send(record);
            ipc::ipc_permissions_pkt_t ask;
            ask.kind = 2;
            // A closed channel comes as its close message, which ends the stand-in.
            (void)socket->send(ask);
            if (mode == "late_report") {
                // After the series: a new record, then the question again.
                shown.set_name("late");
                record.profile = shown.to_text();
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(record);
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ask);
            }
            if (mode == "deny_early") {
                say("the local user denies the request before the capabilities went out");
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_result_pkt_t(desk_rt_rejected));
                continue;
            }
            ipc::ipc_session_features_pkt_t caps;
            caps.caps = prot::own_capabilities();
            caps.caps.caps |= uint64_t(1) << 50;
            // A closed channel comes as its close message, which ends the stand-in.
            (void)socket->send(caps);
            if (mode == "accept") {
                ipc::ipc_session_info_pkt_t decision;
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(decision);
            }
            if (mode == "reject") {
                say("the local user rejects the session");
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_result_pkt_t(desk_rt_user_close));
            }
            if (mode == "deny") {
                say("the local user denies the request");
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_result_pkt_t(desk_rt_rejected));
            }
        } else if (auto check = service::packet_from<ipc::ipc_invitation_pkt_t>(socket.get(), p)) {
            if (mode == "vanish_on_invitation") {
                say("the backend ends before it answers the invitation check");
                _exit(0);
            }
            const uint32_t answer = invitation_answer(peer_number, check->token);
            const std::string checked = std::to_string(peer_number) + ": " + std::to_string(answer);
            say("invitation check of client %s", checked.c_str());
            // A closed channel comes as its close message, which ends the stand-in.
            (void)socket->send(ipc::ipc_invitation_answer_pkt_t(check->token, answer));
        } else if (service::packet_from<service::ipc_pkt_10_t>(socket.get(), p)) {
            say("connection information");
        } else if (auto admitted =
                       service::packet_from<ipc::ipc_session_setting_pkt_t>(socket.get(), p)) {
            const std::string grant = std::string(admitted->text.c_str()) + ", grant kind " +
                                      std::to_string(admitted->setting_kind);
            say("admitted by %s", grant.c_str());
            // A closed channel comes as its close message, which ends the stand-in.
            (void)socket->send(ipc::ipc_recording_incoming_pkt_t(false, ""));
            if (!tunnels.empty()) {
                // Allowed, enabled and supported.
                prot::session_frame_pkt_t state;
                state.set_packet(prot::sess_feature_state_pkt_t(13, 1 | 2 | 8));
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(state);
                say("tunnel feature announced");
            }
            if (tray_serves_files) {
                // As the real backend tells it: allowed, enabled and
                // supported, or supported alone where the profile denies it.
                prot::session_frame_pkt_t state;
                state.set_packet(prot::sess_feature_state_pkt_t(
                    prot::feature_wire_number(service::perm_file_manager),
                    profile_denies_file_manager() ? 8 : 1 | 2 | 8));
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(state);
                say("file feature announced");
            }
            if (!vpn.empty()) {
                prot::session_frame_pkt_t state;
                state.set_packet(prot::sess_feature_state_pkt_t(15, 1 | 2 | 8));
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(state);
                say("vpn feature announced");
            }
            if (picture) {
                send_picture(*socket);
                say("picture sent");
            }
            if (clip)
                clip->start();
        } else if (auto frame = service::packet_from<prot::session_frame_pkt_t>(socket.get(), p)) {
            if (clip && clip->on_frame(*frame)) {
                // What a piece causes leaves before the next piece is read.
                clip->tick(send);
                continue;
            }
            const uint8_t type = frame->payload.size() != 0 ? frame->payload.data()[0] : 0;
            if (type == 0x45) {
                say("the user switches desktop sessions");
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_result_pkt_t(desk_rt_console_disconnected));
                continue;
            }
            if (type == 0x46) {
                say("dies");
                std::fflush(stderr);
                _exit(3);
            }
            if (type == 0x47) {
                say("%s", lock_desktop().c_str());
                continue;
            }
            if (type == 0x44) {
                say("ends the session as the local user");
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_result_pkt_t(desk_rt_user_close));
                continue;
            }
            if ((type == 0x28 || type == 0x29) && tray_serves_files)
                continue;
            if (chat && type == prot::sess_chat_pkt_t::type_code) {
                chat->received(peer_number, *frame);
                continue;
            }
            prot::session_frame_pkt_t echo;
            echo.payload = frame->payload;
            echo.channel = frame->channel;
            // A closed channel comes as its close message, which ends the stand-in.
            (void)socket->send(echo);
            if (mode == "chat" && frame->payload.size() != 0 && frame->payload.data()[0] == 0x1b) {
                say("chat before admission");
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_session_info_pkt_t());
            }
        } else if (service::packet_from<ipc::ipc_pkt_28_t>(socket.get(), p)) {
            say("asked to stop");
            if (clip)
                clip->stop();
            if (mode != "stubborn" && !clip)
                break;
        } else if (auto order = service::packet_from<ipc::ipc_vpn_request_pkt_t>(socket.get(), p)) {
            say("vpn request %s", std::to_string(order->kind).c_str());
            if (order->kind == 4 && (vpn == "open" || vpn == "refuse"))
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_vpn_request_pkt_t(vpn == "open" ? 5 : 6));
        } else if (auto vpn_report =
                       service::packet_from<ipc::ipc_vpn_state_pkt_t>(socket.get(), p)) {
            const std::string line = std::to_string(vpn_report->kind) + " " +
                                     std::to_string(vpn_report->state) + " " +
                                     std::to_string(vpn_report->detail);
            say("vpn %s", line.c_str());
        } else if (auto result = service::packet_from<ipc::ipc_result_pkt_t>(socket.get(), p)) {
            say("result %s", result->result.to_name().c_str());
        } else if (auto report =
                       service::packet_from<ipc::ipc_permissions_pkt_t>(socket.get(), p)) {
            service::permission_profile_t named;
            const base::string_t name =
                named.from_text(report->profile) ? named.name() : report->profile;
            say(report->kind == 3 ? "feature record of profile %s" : "feature report",
                name.c_str());
        } else if (auto notice = service::packet_from<ipc::ipc_pkt_14_t>(socket.get(), p)) {
            say("IPC 0x14 code %s", std::to_string(notice->value).c_str());
            if (notice->value == 4 && mode != "mute")
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(ipc::ipc_pkt_14_t(ipc::ipc_14_backend_back));
        } else if (auto control = service::packet_from<ipc::ipc_pkt_17_t>(socket.get(), p)) {
            say("IPC 0x17 code %s", std::to_string(control->command).c_str());
        } else if (auto request = service::packet_from<ipc::ipc_pkt_1e_t>(socket.get(), p)) {
            say("IPC 0x1e code %s", std::to_string(request->code).c_str());
        } else if (auto auth = service::packet_from<ipc::ipc_auth_pkt_t>(socket.get(), p)) {
            say("IPC 0x15 %s",
                (std::to_string(auth->kind) + " with " + std::to_string(auth->block.size()) +
                 " bytes and a fingerprint of " + std::to_string(auth->extra.size()))
                    .c_str());
        } else if (auto caps = service::packet_from<ipc::ipc_caps_pkt_t>(socket.get(), p)) {
            say("IPC 0x29 caps %s", std::to_string(caps->caps).c_str());
        } else if (service::packet_from<service::ipc_pkt_11_t>(socket.get(), p)) {
            say("IPC 0x11 quality");
        } else if (auto state = service::packet_from<ipc::ipc_pkt_4e_t>(socket.get(), p)) {
            say("IPC 0x4e %s",
                (std::to_string(state->kind) + " " + std::to_string(state->flag)).c_str());
        } else if (service::packet_from<ipc::ipc_session_info_pkt_t>(socket.get(), p)) {
            say("announced");
            prot::ipc_user_identity_t viewer;
            viewer.flag = true;
            viewer.number = 4711;
            viewer.name = "switched";
            ipc::ipc_session_request_pkt_t viewing;
            viewing.identity = viewer;
            // A closed channel comes as its close message, which ends the stand-in.
            (void)socket->send(viewing);
            // A closed channel comes as its close message, which ends the stand-in.
            (void)socket->send(ipc::ipc_recording_outgoing_pkt_t(false, "switched session"));
        }
    }
    if (clip)
        clip->stop();
    if (link)
        link->close();
    listener->close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Ends with the service that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::string space_name;
    bool elevated = false;
    bool accept = false;
    bool clipboard = false;
    for (int i = 1; i < argc; ++i) {
        clipboard = clipboard || std::strcmp(argv[i], "--clipboard") == 0;
        if (std::strncmp(argv[i], "--namespace=", 12) == 0)
            space_name = argv[i] + 12;
        elevated = elevated || std::strcmp(argv[i], "--elevated") == 0;
        accept = accept || std::strcmp(argv[i], "--accept") == 0;
    }
    if (const char* named = std::getenv("QX_STANDIN_NAMESPACE"); space_name.empty() && named)
        space_name = named;
    if (space_name.empty())
        space_name = base::product_prefix().c_str();
    // The namespace's table is shared by processes of one version only.
    (void)app::record_program_version();
    // The desktop session as every process finds it: the fake logind of
    // the test's private system bus, or the own user's without one.
    // Following the session asks the provider from a fiber: no GLib loop
    // runs here to bring logind's signals.
    const auto desktop_sessions = desktop::install_session_provider(
        std::getenv("QX_STANDIN_FOLLOW_SESSION") != nullptr, false);
    {
        const base::session_provider_t* found = base::session_provider_get();
        const std::string line = "desktop session " + std::to_string(found->current_session()) +
                                 " display " + found->display_name() + " user " +
                                 std::to_string(found->active_user());
        say("%s", line.c_str());
        const char* display = std::getenv("DISPLAY");
        const std::string own =
            "runs as uid " + std::to_string(getuid()) + " on display " + (display ? display : "");
        say("%s", own.c_str());
    }
    const char* mode = std::getenv("QX_STANDIN_MODE");
    fiber::scheduler_t scheduler;
    int code = 0;
    fiber::spawn(
        scheduler, [&] { code = serve(space_name, mode ? mode : "", elevated, accept, clipboard); },
        "standin");
    scheduler.run();
    std::fflush(stderr);
    _exit(code);
}
