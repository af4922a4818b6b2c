// The session record's backend: started through the launcher in the target
// desktop session, connected over a mailbox channel, told about the peer,
// and asked to get ready once the peer is admitted.
#include <csignal>
#include <exception>
#include <optional>
#include <utility>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/system/session_provider.h"
#include "fiber/timer.h"
#include "ipc/backend_started.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "service/admission/admission_msgs.h"
#include "service/admission/session_auth.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/backend_control.h"
#include "service/sessions/script_process.h"
#include "service/sessions/service_session.h"
#include "vexnet/any_socket.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace service {

namespace {

// How often the record looks for the started backend's row and its queue.
constexpr uint32_t backend_poll_ms = 50;
// How long a session that ended its own process waits for it to be reaped.
constexpr uint32_t reap_wait_ms = 500;

}  // namespace

void service_session_t::send_to_backend(const prot::packet_t& packet) {
    if (ipc_)
        // Fails only once the backend's stream closed; the session sees that
        // close and ends, so the packet has no reader left.
        (void)ipc_->send(packet);
}

fiber::msg_ref_t service_session_t::next_message() {
    for (;;) {
        if (!pending_.empty()) {
            fiber::msg_ref_t m = pending_.front();
            pending_.pop_front();
            return m;
        }
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            return nullptr;
        if (ipc_ && fiber::msg_as_from<vexnet::data_msg_t>(m, backend_link_.get())) {
            // The process took the link and answers: it is attached.
            if (unattached_.pid == backend_pid())
                unattached_ = started_process_t{};
            if (fiber::msg_ref_t packet = ipc_->on_message(m))
                return packet;
            continue;
        }
        return m;
    }
}

void service_session_t::redeliver_deferred() {
    while (fiber::msg_ref_t m = deferred_.pop())
        pending_.push_back(m);
}

bool service_session_t::handle_event(const fiber::msg_ref_t& m, bool defer_others) {
    if (handle_event_step(m, defer_others))
        return true;
    // The session ends: a process it started that never answered would
    // hold its row (and wait for a link that never comes) until its own
    // idle limit.
    end_unattached();
    return false;
}

bool service_session_t::await_restart_answer(
    const std::function<std::optional<uint32_t>(const fiber::msg_ref_t&)>& answer_of,
    uint32_t go_on, const char* refused) {
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (std::optional<uint32_t> value = answer_of(m)) {
            if (*value == go_on)
                return true;
            log_.error("%s %u", refused, *value);
            end_with(desk_rt_ipc_error);
            return false;
        }
        if (!handle_event(m, true))
            return false;
    }
}

bool service_session_t::handle_event_step(const fiber::msg_ref_t& m, bool defer_others) {
    const void* link = backend_link_.get();
    const void* socket = args_.socket.get();
    const void* queue = args_.queue.get();
    if (!m) {
        log_.info("the session is told to quit");
        end_with(desk_rt_quit);
        return false;
    }
    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &admission_timer_)) {
        log_.error("the backend did not answer in time");
        end_with(desk_rt_ipc_error);
        return false;
    }
    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &auth_timer_)) {
        log_.error("authentication timed out");
        send_to_backend(ipc::ipc_result_pkt_t(result_timeout));
        return false;
    }
    if (is_two_factor_expiry(m)) {
        log_.error("no two-factor code in time");
        send_to_backend(ipc::ipc_result_pkt_t(result_timeout));
        return false;
    }
    if (auto* closed = fiber::msg_as_from<vexnet::close_msg_t>(m, link)) {
        if (joining_running_backend_ && closed->result() == desk_rt_ipc_error) {
            log_.warning("backend %d ended before it took the session", backend_pid());
            joined_backend_died_ = true;
            return false;
        }
        if (backend_restarting_) {
            log_.error("the replaced backend's link ended: %s", closed->result().to_name().c_str());
            return false;
        }
        const bool unexpected = closed->result() == desk_rt_ipc_error;
        log_.info("the backend link ended %s", unexpected ? "unexpectedly" : "normally");
        // A backend that died under a running session is replaced in the
        // same desktop session.
        if (unexpected && running_) {
            service_.unblock_input();
            send_to_peer(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_new));
            if (restart_backend(false, false))
                return true;
        }
        // A link closed in order is the local side's normal end, not a
        // fault: the peer is told so.
        end_with(unexpected ? desk_rt_ipc_error : desk_rt_user_close);
        return false;
    }
    if (auto* closed = fiber::msg_as_from<vexnet::close_msg_t>(m, socket)) {
        log_.error("the peer's socket ended: %s", closed->result().to_name().c_str());
        send_to_backend(ipc::ipc_result_pkt_t(closed->result()));
        return false;
    }
    if (auto* error = fiber::msg_as_from<vexnet::error_msg_t>(m, link)) {
        log_.error("the backend link failed: %s", error->result().to_name().c_str());
        if (joining_running_backend_) {
            joined_backend_died_ = true;
            return false;
        }
        if (backend_restarting_)
            return false;
        end_with(desk_rt_ipc_error);
        return false;
    }
    if (auto* error = fiber::msg_as_from<vexnet::error_msg_t>(m, socket)) {
        log_.error("the peer's socket failed: %s", error->result().to_name().c_str());
        send_to_backend(ipc::ipc_result_pkt_t(error->result()));
        return false;
    }
    if (auto end = packet_from<prot::sess_end_pkt_t>(queue, m)) {
        log_.info("the peer ends the session: %s", end->reason.to_name().c_str());
        end_result_ = end->reason;
        send_to_backend(ipc::ipc_result_pkt_t(end->reason));
        return false;
    }
    if (auto* offline = fiber::msg_as_from<vexnet::offline_msg_t>(m, socket)) {
        send_to_backend(ipc::ipc_session_end_pkt_t(offline->result, offline->client_id));
        return false;
    }
    if (auto result = packet_from<ipc::ipc_result_pkt_t>(ipc_.get(), m)) {
        log_.info("the backend reports %s", result->result.to_name().c_str());
        const backend_result_action_t action =
            backend_result_action(result->result.code(), running_);
        // The backend refused what a volatile token restored: the token
        // goes with the session.
        if (action.forget_volatile_token && args_.store)
            forget_volatile_token(*args_.store, args_.socket->peer_info().fingerprint);
        // The user switched desktop sessions: the session follows.
        if (action.restart) {
            send_to_peer(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_new));
            args_.queue->pump();
            if (restart_backend(true, false))
                return true;
        }
        end_with(result->result);
        return false;
    }
    // The peer's and the backend's messages wait for the step that takes
    // them, and so do the hub's (local processes' items, packets for the
    // peer): a tray speaks as soon as it learns of the session.
    if (defer_others && (fiber::msg_as_from<base_msg_t>(m, queue) ||
                         fiber::msg_as_from<base_msg_t>(m, ipc_.get()) ||
                         fiber::msg_as<admission::forward_msg_t>(m) ||
                         fiber::msg_as<admission::send_packet_msg_t>(m))) {
        if (!defer(m)) {
            end_with(desk_rt_protocol_error);
            return false;
        }
        if (!told_local_item_waits_ && (fiber::msg_as<admission::forward_msg_t>(m) ||
                                        fiber::msg_as<admission::send_packet_msg_t>(m))) {
            told_local_item_waits_ = true;
            log_.info("a local process's item waits until the session runs");
        }
        return true;
    }
    log_.debug("%s is not for this step", fiber::msg_name(m.get()).c_str());
    return true;
}

namespace {

// The live backend of `session`, 0 when none runs (a zombie counts as gone).
int32_t live_backend(ipc::ipc_namespace_t* space, uint32_t session) {
    if (!space)
        return 0;
    const base::process_handle_t found = space->find_process(ipc::process_kind_t::backend, session);
    if (found.pid <= 0 || !base::process_is_alive(found) || base::process_has_ended(found.pid))
        return 0;
    return found.pid;
}

// Whether the process `pid` holds a general channel of kind backend to
// this service: the backend role keeps one and serves every session of
// its desktop session, where a program that serves a single channel holds
// none.
bool serves_sessions(const service_t& service, int32_t pid) {
    for (const service_t::connection_t& c : service.connections)
        if (c.identity.kind == uint32_t(ipc::process_kind_t::backend) &&
            c.identity.handle.pid == pid)
            return true;
    return false;
}

// A zombie still holding the desktop session's backend row: no new
// backend can register until the service has reaped it.
bool row_held_by_ended(ipc::ipc_namespace_t* space, uint32_t session) {
    if (!space)
        return false;
    const base::process_handle_t found = space->find_process(ipc::process_kind_t::backend, session);
    return found.pid > 0 && base::process_is_alive(found) && base::process_has_ended(found.pid);
}

}  // namespace

bool service_session_t::started_by_another(int32_t pid) const {
    for (const base::ref_ptr_t<session_entry_t>& entry : service_.sessions) {
        const auto* other = dynamic_cast<const service_session_t*>(entry.get());
        if (!other || other == this)
            continue;
        if (other->unattached_.pid == pid)
            return true;
        // Still that process: a later one under a reused pid is not.
        if (other->launched_.pid == pid && other->launched_.start_time != 0 &&
            process_start_time(pid) == other->launched_.start_time)
            return true;
    }
    return false;
}

bool service_session_t::poll_pause(fiber::timer_t& poll) {
    poll.start(backend_poll_ms);
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &poll))
            return true;
        if (!handle_event(m, true))
            return false;
    }
}

std::optional<int32_t> service_session_t::await_coming_backend(int32_t pid) {
    // Another session of this service started it moments ago and it has
    // not opened its channel yet: a second one started now could not
    // register beside it, so this session waits to share it.
    admission_timer_.start(admission_timer_ms);
    fiber::timer_t poll;
    while (!serves_sessions(service_, pid) && started_by_another(pid) &&
           live_backend(service_.ipc_namespace(), desktop_session) == pid)
        if (!poll_pause(poll))
            return std::nullopt;
    return live_backend(service_.ipc_namespace(), desktop_session);
}

bool service_session_t::await_free_backend_row() {
    fiber::timer_t poll;
    const uint32_t limit = backend_stop_checks * backend_stop_interval_ms;
    for (uint32_t waited = 0; waited < limit; waited += backend_poll_ms) {
        if (!row_held_by_ended(service_.ipc_namespace(), desktop_session))
            return true;
        if (!poll_pause(poll))
            return false;
    }
    return true;
}

bool service_session_t::start_backend(bool elevated) {
    // A running backend of the desktop session takes the session: a second
    // one could not register beside it.
    if (!elevated) {
        int32_t live = live_backend(service_.ipc_namespace(), desktop_session);
        if (live > 0 && !serves_sessions(service_, live) && started_by_another(live)) {
            log_.info("backend %d, started for another session, is awaited", live);
            const std::optional<int32_t> now = await_coming_backend(live);
            if (!now)
                return false;
            live = *now;
        }
        if (live > 0 && serves_sessions(service_, live)) {
            log_.info("backend %d takes the session too", live);
            // Its death is noticed only through the link: until it has
            // answered, a death means "start a fresh one", not the end.
            joining_running_backend_ = true;
            joined_backend_died_ = false;
            const bool attached = attach_backend(base::process_handle_from_pid(live));
            joining_running_backend_ = false;
            if (attached || !joined_backend_died_)
                return attached;
            if (backend_link_)
                backend_link_->close();
            backend_link_ = nullptr;
            ipc_ = nullptr;
            log_.info("a fresh backend takes the session");
        }
    }
    // A backend that just ended may still hold the row until it is reaped.
    if (!await_free_backend_row())
        return false;
    const int32_t pid = launch_process(elevated);
    if (pid <= 0) {
        log_.warning("no backend could be started");
        // A start that came up but never announced itself is not left
        // holding the desktop session's backend row.
        end_unattached();
        end_with(desk_rt_ipc_error);
        return false;
    }
    log_.info("backend %d started", pid);
    return attach_backend(base::process_handle_from_pid(pid));
}

int32_t service_session_t::launch_process(bool elevated) {
    log_.info("%s backend in desktop session %u", elevated ? "an elevated" : "a new",
              desktop_session);
    backend_launch_ops_t ops;
    ops.start = [this](backend_launch_kind_t launch_kind) {
        // An elevated backend that did not announce itself in time is
        // given up: it would keep the plain one from registering.
        end_unattached();
        backend_start_request_t request;
        request.kind = launch_kind == backend_elevated ? backend_start_request_t::kind_elevated
                                                       : backend_start_request_t::kind_plain;
        const int32_t pid = service_.start_backend_process(desktop_session, request);
        hold_started(pid);
        launched_ = unattached_;
        return pid;
    };
    // An elevated backend announces itself through the "backend_started"
    // event of the active desktop session's user.
    ipc::backend_started_event_t started;
    const int64_t uid = base::active_session_uid();
    const bool event_made = elevated && uid >= 0 && service_.ipc_namespace() &&
                            started.create(service_.ipc_namespace()->base_name(), uint32_t(uid));
    ops.wait_started = [&](uint32_t timeout_ms) {
        if (!event_made)
            return backend_wait_failed;
        // Short waits between fiber sleeps: the scheduler thread serves
        // every other session meanwhile.
        for (uint32_t waited = 0; waited < timeout_ms; waited += backend_poll_ms) {
            const uint32_t r = started.wait(1);
            if (r == ipc::backend_started_event_t::signalled)
                return backend_signalled;
            if (r == ipc::backend_started_event_t::failed || !fiber::sleep(backend_poll_ms))
                return backend_wait_failed;
        }
        return backend_wait_timed_out;
    };
    return launch_backend(elevated ? backend_elevated : backend_plain, ops).pid;
}

void service_session_t::stop_backend() {
    backend_stop_ops_t ops;
    ops.request_stop = [this] {
        (void)service_.post_to_connections(uint32_t(ipc::process_kind_t::backend), desktop_session,
                                           new ipc::ipc_pkt_28_t(1), true);
    };
    ops.sleep = [](uint32_t ms) { (void)fiber::sleep(backend_wait_ms(ms)); };
    ops.find_alive = [this] { return live_backend(service_.ipc_namespace(), desktop_session); };
    ops.kill = [](int32_t pid, int signal) {
        (void)base::process_handle_terminate(base::process_handle_from_pid(pid), signal == SIGKILL);
    };
    (void)service::stop_backend(ops);
}

bool service_session_t::restart_backend(bool wait_new_session, bool elevated) {
    if (args_.level < 2 || !running_ || kind != 1)
        return false;
    struct restarting_t {
        bool& flag;
        explicit restarting_t(bool& f) : flag(f) { flag = true; }
        ~restarting_t() { flag = false; }
    } restarting(backend_restarting_);
    // The stop request goes over the record's own link as well: a backend
    // need not hold a hub connection of its own.
    send_to_backend(ipc::ipc_pkt_28_t(1));
    if (backend_link_)
        backend_link_->close();
    backend_link_ = nullptr;
    ipc_ = nullptr;
    attached_ = false;
    notice_sent_ = false;
    stop_backend();

    base::session_provider_t* provider = base::session_provider_get();
    if (wait_new_session) {
        bool found = false;
        for (uint32_t poll = 0; poll < backend_session_polls && !found; ++poll) {
            if (!fiber::sleep(backend_wait_ms(backend_session_poll_ms)))
                return false;
            // Another desktop session, one that shows a display.
            const uint32_t active = provider->current_session();
            found = active != base::session_provider_t::no_session && active != desktop_session &&
                    !provider->display_name().empty();
            if (found)
                desktop_session = active;
        }
        if (!found) {
            log_.warning("no other desktop session came up after %u checks", backend_session_polls);
            return false;
        }
    }
    if (!provider->is_x11_session()) {
        log_.error("the desktop session does not run on an X server");
        end_with(display_server_not_supported);
        return false;
    }
    int32_t pid = elevated ? 0 : live_backend(service_.ipc_namespace(), desktop_session);
    if (pid == 0) {
        if (!await_free_backend_row())
            return false;
        pid = launch_process(elevated);
    }
    const base::process_handle_t process = base::process_handle_from_pid(pid);
    if (pid <= 0 || !base::process_is_alive(process)) {
        log_.warning("no backend to restart the session with");
        end_unattached();
        end_with(desk_rt_ipc_error);
        return false;
    }
    if (!attach_backend(process))
        return false;

    // The peer confirms that the session goes on with the new backend.
    const void* queue = args_.queue.get();
    admission_timer_.start(admission_timer_ms);
    send_to_peer(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_restarts));
    if (!await_restart_answer(
            [queue](const fiber::msg_ref_t& m) -> std::optional<uint32_t> {
                if (auto notice = packet_from<prot::sess_pkt_18_t>(queue, m))
                    return notice->kind;
                return std::nullopt;
            },
            prot::sess_pkt_18_t::kind_backend_back, "the peer answered the restart with kind"))
        return false;
    redeliver_deferred();
    send_admission(4);
    uint8_t recording = 0;
    base::string_t text;
    if (!wait_backend_ready(recording, text))
        return false;
    redeliver_deferred();
    stop_timers();
    log_.info("the session goes on with backend %d", pid);
    return true;
}

uint32_t service_session_t::local_process_uid() const {
    if (!backend_link_)
        return 0xffffffff;
    const ipc::peer_credential_t& said = backend_link_->peer_credential();
    if (said.pid > 0)
        return said.uid;
    const int32_t owner = ipc::process_uid(backend_link_->peer().pid);
    return owner < 0 ? 0xffffffff : uint32_t(owner);
}

int32_t service_session_t::backend_pid() const {
    return backend_link_ ? backend_link_->peer().pid : 0;
}

void service_session_t::hold_started(int32_t pid) {
    unattached_ = started_process_t{};
    if (pid > 0)
        unattached_ = started_process_t{pid, process_start_time(pid)};
}

void service_session_t::end_unattached() {
    const started_process_t started = std::exchange(unattached_, started_process_t{});
    const int32_t pid = started.pid;
    // Still that process (a zombie too: its row stays until it is reaped),
    // and still running.
    const auto present = [&] { return process_start_time(pid) == started.start_time; };
    const auto running = [&] { return present() && !base::process_has_ended(pid); };
    if (pid <= 0 || started.start_time == 0 || !running())
        return;
    for (const base::ref_ptr_t<session_entry_t>& entry : service_.sessions) {
        const auto* other = dynamic_cast<const service_session_t*>(entry.get());
        if (other && other != this && other->backend_pid() == pid) {
            log_.info("process %d, started for this session, serves another one", pid);
            return;
        }
    }
    log_.info("process %d was started for this session and never answered: it is told to go", pid);
    (void)base::process_handle_terminate(base::process_handle_from_pid(pid), false);
    // The service quits: its scheduler does not wait for this fiber.
    if (end_result_ == desk_rt_quit)
        return;
    // Until it has gone and been reaped its namespace row keeps the next
    // backend from registering; reaping is the service's own, so an ended
    // process is waited for a short while only.
    const uint32_t limit = backend_stop_checks * backend_stop_interval_ms;
    for (uint32_t waited = 0; waited < limit; waited += backend_poll_ms) {
        if (!present() || (waited >= reap_wait_ms && !running()))
            return;
        if (!fiber::sleep(backend_wait_ms(backend_poll_ms)))
            return;
    }
    if (running()) {
        log_.error("process %d did not go; killing it", pid);
        (void)base::process_handle_terminate(base::process_handle_from_pid(pid), true);
    }
}

bool service_session_t::connect_backend(const base::process_handle_t& process) {
    ipc::ipc_namespace_t* space = service_.ipc_namespace();
    if (!space) {
        end_unattached();
        return false;
    }
    admission_timer_.start(admission_timer_ms);
    // The backend's row appears once the launcher reserved it or the
    // backend registered; the connect request then waits in the backend's
    // queue until it listens and takes it.
    fiber::timer_t poll;
    for (;;) {
        const base::process_handle_t found = space->find_process(connect_kind_, desktop_session);
        if (found.pid == process.pid && base::process_is_alive(process)) {
            try {
                backend_link_ = new ipc::ipc_stream_t(vexnet::framing_u32);
                backend_link_->connect(*space, service_process_, process);
                ipc_ = new ipc::ipc_socket_t(backend_link_.get(), true);
                admission::install_backend_link(*ipc_);
                return true;
            } catch (const std::exception& e) {
                log_.debug("backend %d not reachable yet: %s", process.pid, e.what());
                backend_link_ = nullptr;
            }
        } else if (!base::process_is_alive(process)) {
            log_.warning("backend %d ended before it could be reached", process.pid);
            if (joining_running_backend_) {
                joined_backend_died_ = true;
                return false;
            }
            end_with(desk_rt_ipc_error);
            return false;
        }
        if (!poll_pause(poll))
            return false;
    }
}

bool service_session_t::attach_backend(const base::process_handle_t& process) {
    if (!connect_backend(process))
        return false;
    stop_timers();
    const uint32_t active = base::session_provider_get()->current_session();
    if (active != base::session_provider_t::no_session)
        desktop_session = active;
    ipc::ipc_incoming_session_pkt_t describe;
    describe.identity = peer_;
    describe.caps.caps = args_.peer_caps;
    describe.caps.os_kind = uint16_t(args_.peer_platform);
    describe.caps.major = uint16_t(args_.peer_platform >> 16);
    describe.caps.minor = uint16_t(args_.peer_platform >> 32);
    describe.caps.patch = uint16_t(args_.peer_platform >> 48);
    describe.attributes = args_.socket->attr();
    describe.value = channels();
    describe.option_word = args_.socket->opts();
    send_to_backend(describe);
    admission_timer_.start(admission_timer_ms);
    log_.info("backend %d has the session's description", process.pid);

    // Feature reports until the one that asks for the stored record, then
    // the backend's capability words (reports still handled meanwhile).
    bool series_done = false;
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (auto record = packet_from<ipc::ipc_permissions_pkt_t>(ipc_.get(), m)) {
            on_feature_record(*record);
            if (record->kind == ipc::ipc_permissions_pkt_t::kind_ask_stored && !series_done) {
                series_done = true;
                redeliver_deferred();
            }
            continue;
        }
        if (series_done) {
            if (auto caps = packet_from<ipc::ipc_session_features_pkt_t>(ipc_.get(), m)) {
                local_.caps = caps->caps.caps;
                local_.platform = platform_word(caps->caps);
                send_to_peer(ipc::session_peer_features_pkt_t(caps->caps, caps->properties));
                break;
            }
        }
        if (!handle_event(m, true))
            return false;
    }
    redeliver_deferred();
    stop_timers();
    const vexnet::any_socket_t& socket = *args_.socket;
    send_to_backend(ipc_pkt_10_t(uint8_t(socket.link_kind()), socket.link_is_private() ? 1 : 0,
                                 socket.link_description(), socket.peer_info().fingerprint));
    attached_ = true;
    return true;
}

void service_session_t::send_admission(uint8_t trace_kind) {
    ipc::ipc_session_setting_pkt_t admitted;
    admitted.kind = trace_kind;
    admitted.value = channels();
    // The grant's kind tells the backend how the peer was admitted: 0 by
    // the local user and 1 by a password or logon token carry the
    // profile's name, 2 by a volatile token the restored profile's text
    // form, 3 by an invitation the profile's name and the token that names
    // the invitation's own profile.
    admitted.setting_kind = grant_.kind < 0 ? 0 : uint32_t(grant_.kind);
    admitted.text = grant_.name;
    admitted.block = invitation_token_;
    admitted.flag = switched_to_controlled_;
    send_to_backend(admitted);
}

void service_session_t::on_feature_record(const ipc::ipc_permissions_pkt_t& record) {
    switch (record.kind) {
    case ipc::ipc_permissions_pkt_t::kind_report:
        log_.debug("feature record of profile %s", record.profile.c_str());
        features_.set_record(record);
        break;
    case ipc::ipc_permissions_pkt_t::kind_ask_stored: {
        ipc::ipc_permissions_pkt_t answer;
        answer.kind = ipc::ipc_permissions_pkt_t::kind_stored;
        if (features_.has_record())
            features_.fill(answer);
        else
            log_.info("no feature record to report");
        send_to_backend(answer);
        break;
    }
    default: log_.warning("feature record of kind %u ignored", record.kind);
    }
}

bool service_session_t::wait_backend_ready(uint8_t& flag, base::string_t& text) {
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m)
            return handle_event(m, true);  // a quit ends the session, never answers
        if (auto ready = packet_from<ipc::ipc_recording_incoming_pkt_t>(ipc_.get(), m)) {
            flag = ready->auto_start ? 1 : 0;
            text = ready->path;
            return true;
        }
        if (auto record = packet_from<ipc::ipc_permissions_pkt_t>(ipc_.get(), m)) {
            on_feature_record(*record);
            continue;
        }
        if (!handle_event(m, true))
            return false;
    }
}

}  // namespace service
