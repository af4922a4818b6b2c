// service/sessions/service_session.h: the service's record of one session and the
// fiber work that drives it. Incoming: the start that chooses the
// interactive or the unattended road, the authentication that answers the
// peer's proofs, tokens and codes, and the end that tells the peer why.
// Outgoing (a local process's request): the dial, the wake loop, the
// authentication relayed between the peer and the requester, the peer
// query and the recording playback. The record lives in
// service_t::sessions while its fiber runs; every operation runs on that
// fiber.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "fiber/msg.h"
#include "fiber/timer.h"
#include "prot/packet.h"
#include "prot/session_records.h"
#include "service/admission/authenticator.h"  // auth_grant_t is held by value
#include "service/hub/service.h"
#include "service/sessions/deferred_msgs.h"
#include "service/sessions/script_process.h"
#include "service/sessions/session_record.h"
#include "service/sessions/session_start.h"
#include "session/recording/session_recorder.h"
#include "vexnet/address.h"

namespace ipc {
enum class process_kind_t : uint32_t;
class ipc_permissions_pkt_t;
class ipc_pkt_17_t;
class ipc_pkt_1e_t;
class ipc_socket_t;
class ipc_stream_t;
}  // namespace ipc
namespace prot {
class packet_t;
class sess_file_request_pkt_t;
class sess_pkt_18_t;
class sess_pkt_1f_t;
class session_frame_pkt_t;
}  // namespace prot
namespace vexnet {
class any_socket_t;
class send_queue_t;
}  // namespace vexnet

namespace service {

class recording_player_t;
class service_session_t;

// Which of a block limit's two notices carry news. The backend hears the
// limit clamped at 3, the tray at 6; the queue's limit may flip hundreds of
// times a second between values that clamp alike, and a notice equal to
// the last one sent tells its reader nothing.
struct block_limit_notices_t {
    struct due_t {
        bool backend = false;  // send `backend_value` to the backend
        bool tray = false;     // post `tray_value` to the tray
        uint8_t backend_value = 0;
        uint8_t tray_value = 0;
    };
    // What `limit` makes due; what is due counts as sent.
    due_t on_limit(uint32_t limit);
    // A new backend or a new run hears the next limit whatever it is.
    void forget_backend() { last_backend = -1; }
    void forget_tray() { last_tray = -1; }

    int32_t last_backend = -1;
    int32_t last_tray = -1;
};

// Tells the session when its recorder starts or stops recording (a
// repeated state is no news to the peer); silent once the session tears
// down.
class session_recording_listener_t final : public recording::i_recording_listener_t {
public:
    void on_recording_state(bool active) override;
    service_session_t* session = nullptr;
    bool active = false;
};

// What a local process's session request (IPC 0x00) hands the outgoing
// session, the peer query and the playback: the requester's channel, its
// kernel-verified uid and gid, and what it asked for.
struct outgoing_request_t {
    vexnet::connection_mgr_t* manager = nullptr;
    base::config_store_t* store = nullptr;
    bool direct = false;  // the session may use a direct link
    vexnet::address_t address;
    prot::ipc_user_identity_t identity;
    base::ref_ptr_t<ipc::ipc_stream_t> stream;
    base::ref_ptr_t<ipc::ipc_socket_t> socket;
    base::shared_buffer_t account_data;
    base::string_t recording;  // the path a playback names
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// Waits of the outgoing session and the wake loop are divided by this
// (tests run them scaled; 0 counts as 1).
void set_outgoing_wait_divisor(uint32_t divisor);
uint32_t outgoing_wait_ms(uint32_t ms);

// A relay that refuses a look-up as over its rate (vexnet_overload) is
// asked again after relay_busy_pause_ms(n), n the refusals before, at
// most relay_busy_retries times; then the refusal ends the request. The
// pauses are real time: the relay refills at its own pace.
inline constexpr uint32_t relay_busy_retries = 8;
inline constexpr uint32_t relay_busy_first_pause_ms = 100;
uint32_t relay_busy_pause_ms(uint32_t answers_before);

// The IPC 0x14 code that tells the local process the peer refused its
// token or restart request with 0x1f `code` and `sub_code`.
uint8_t token_refusal_notice(uint32_t code, uint32_t sub_code);

// Why an invitation token of a connection with `attributes` may not go to
// the backend for its check, or null when it may: a connection the relay
// flagged as a scam, a peer whose client ID nobody vouched for (an
// invitation belongs to an ID, which a peer by IP only claims), no
// invitation service or invitations switched off, no backend to ask.
const char* invitation_check_refusal(uint8_t attributes, bool peer_verified, bool service_present,
                                     bool may_send, bool backend);

// What the network connection fiber hands the start.
struct session_start_args_t {
    vexnet::connection_mgr_t* manager = nullptr;
    base::config_store_t* store = nullptr;
    base::ref_ptr_t<vexnet::any_socket_t> socket;
    base::ref_ptr_t<vexnet::send_queue_t> queue;
    prot::ipc_user_identity_t identity;  // as the request announced it
    uint32_t level = 0;
    // 0: the launcher's current desktop session; 1: the provider's active
    // one; any other value: `desktop_session`.
    uint32_t session_choice = 0;
    uint64_t peer_caps = 0;
    uint64_t peer_platform = 0;
    uint32_t desktop_session = 0;
    // Told the admission's outcome once it is known (before the session
    // runs), and whether the peer was asked to authenticate; may be empty.
    std::function<void(uint32_t outcome, bool authenticated)> decided;
};

class service_session_t : public session_entry_t {
public:
    friend class session_recording_listener_t;
    static constexpr uint32_t admission_timer_ms = 55000;
    // A peer that cannot be let in by the local user answers each password
    // challenge within this time, or the session ends as timed out.
    static constexpr uint32_t challenge_answer_ms = 60000;

    service_session_t(service_t& service, const base::process_handle_t& service_process,
                      uint32_t channels);
    ~service_session_t() override;

    uint32_t channels() const { return flags; }
    const result_t& end_result() const { return end_result_; }
    const prot::ipc_user_identity_t& peer() const { return peer_; }
    session_features_t& features() { return features_; }
    const recording::session_recorder_t* recorder() const { return recorder_.get(); }
    vexnet::send_queue_t* send_queue() const { return args_.queue.get(); }
    ipc::ipc_socket_t* backend_socket() const { return ipc_.get(); }
    const base::process_handle_t& script_process() const { return script_process_; }

    // Runs the whole incoming session on the calling fiber; returns the
    // admission outcome (0 nothing decided, 2 failed, 4/5 refused, 8 to 11
    // admitted, ...).
    uint32_t start(const session_start_args_t& args);

    // Answers the peer's socket as refused (outcome 0) unless answered,
    // keeps the result and sends 0x02 with it on channel 3.
    void end_with(result_t result);
    void stop_timers();

    // A packet for the peer on channel 3 with supersede key 0.
    void send_to_peer(const prot::packet_t& packet);
    // A packet for the backend over the record's link (dropped without).
    void send_to_backend(const prot::packet_t& packet);
    // An invitation token goes to the backend for its check (IPC 0x60),
    // unless the connection or the settings forbid it: whether it went.
    bool ask_invitation(const base::shared_buffer_t& token);
    // Event 11 to the front ends of the session's desktop session.
    void tell_invitation_used(const base::shared_buffer_t& token);

    // What other fibers (the hub's dispatchers) hand the session; each
    // posts to the session fiber and is dropped when it has none
    // (service/sessions/session_forward.cpp). A packet for the peer on channel 3:
    void forward_to_session(const prot::packet_ref_t& packet);
    // An IPC 0x03 item, which passes the running session's gates:
    void forward_msg_to_session(const prot::packet_ref_t& packet);
    // Clipboard contents (files) for the peer, only while the feature
    // record allows them or the gate bit is set; false when held back.
    [[nodiscard]] bool forward_clipboard(const prot::packet_ref_t& packet);
    [[nodiscard]] bool forward_clipboard_files(const prot::packet_ref_t& packet);
    // The tunnel script process a tray reports: kept with its owner and
    // start time, so a later stop signals that process and no other.
    // False (nothing kept) when it does not run or `owner_uid` does not own
    // it.
    [[nodiscard]] bool set_script_process(const base::process_handle_t& process,
                                          uint32_t owner_uid);
    // The user of the local process on the session's link: what the kernel
    // said of a requester that connected, else the owner of the backend
    // the service started; 0xffffffff when neither is known.
    uint32_t local_process_uid() const;
    const script_process_t& reported_script() const { return reported_script_; }
    // SIGTERM to that process while it is still the one reported; false
    // when nothing was signalled.
    bool stop_script();
    // Asks the tray of the desktop session to run a tunnel script (IPC
    // 0x54); its answer names the process (set_script_process).
    void launch_tunnel_script(const base::string_t& script, bool in_terminal);

    // Starts the backend of `desktop_session` through the launcher and
    // attaches it; false (the session ended with its reason) otherwise.
    [[nodiscard]] bool start_backend(bool elevated);
    [[nodiscard]] bool attach_backend(const base::process_handle_t& process);
    // Waits for the backend's IPC 0x0f; true with its flag and text, or
    // true without when told to quit; false when the session ended.
    [[nodiscard]] bool wait_backend_ready(uint8_t& flag, base::string_t& text);
    // A running session gets a new backend: the old one is stopped, with
    // `wait_new_session` the user's next desktop session is awaited, the
    // new one attached and the peer asked to go on. False when the session
    // cannot go on (ended with its reason, or no new desktop session).
    [[nodiscard]] bool restart_backend(bool wait_new_session, bool elevated);
    // Asks the desktop session's backend to stop, then kills it.
    void stop_backend();
    // The running session until it ends.
    void run();

    // Request type 1: dials the peer (waking it when it is offline and
    // the requester asks), relays the authentication between the peer
    // and the requester, then runs the session.
    void start_outgoing(const outgoing_request_t& request);
    // Request type 2: asks the peer and passes its answer (IPC 0x0c) on;
    // IPC 0x01 mode 0 when there is none.
    void query_peer(const outgoing_request_t& request);
    // Request type 3: plays the recording the request names into the
    // requester once it is ready.
    void start_playback(const outgoing_request_t& request);
    // After an outgoing operation: closes the peer's socket (unless the
    // fiber was told to quit) and lets go of the requester's channel.
    void release_links();
    bool backend_attached() const { return attached_; }
    // The pid of the local process on the record's link; 0 without one.
    int32_t backend_pid() const;
    // Keeps the account data of the target desktop session for the peer
    // when it changed (or `force`).
    void set_account_data(const base::shared_buffer_t& data, bool force);
    const base::shared_buffer_t& account_data() const { return account_data_; }

    // ---- In-session requests (service/sessions/session_requests.cpp): tokens,
    // machine restarts, switches of sides, elevation and recording while
    // the session runs.
    bool token_requested() const { return token_requested_; }
    bool token_issued() const { return token_issued_; }
    uint32_t restart_attempts() const { return restart_attempts_; }
    bool switched_to_viewer() const { return switched_to_viewer_; }
    bool switched_to_controlled() const { return switched_to_controlled_; }
    // This side serves the peer's viewer (the backend runs here); flips
    // when the sides are switched.
    bool run_incoming() const { return run_incoming_; }
    // The process the last switch of sides started here (accept mode).
    const base::process_handle_t& frontend_process() const { return frontend_; }

private:
    // Connects to the requested peer and passes its answer on: 0 answered,
    // 1 the session ended during a wait, 2 the peer is offline (its client
    // ID in *offline_id when given).
    uint32_t connect_outgoing(uint32_t request_kind, bool keepalive, uint32_t* offline_id);
    // Waits `ms` while the session's events go on; false when the session
    // ended meanwhile.
    bool busy_relay_pause(uint32_t ms);
    // Relays the authentication until the peer accepts (true).
    bool authenticate_outgoing();
    // Wakes an offline peer on the requester's IPC 0x53 and looks for it
    // until it is online; true once connected again.
    bool wake_loop(uint32_t client_id, bool keepalive);
    // The relay's wake request; a refusal reaches the requester as IPC 0x2d.
    result_t request_wake(uint32_t client_id);
    // IPC 0x01 to the requester: the level, the peer's words, the socket's
    // connection values.
    void announce_session();
    void post_tray_text(const base::string_t& text);
    // Waits for the requester's IPC 0x04: true with its flag and text; false
    // when the session ended or the fiber is told to quit.
    [[nodiscard]] bool wait_backend_reply(uint8_t& flag, base::string_t& text);
    // The loop between the player and the requester.
    void play_recording(const base::string_t& path);
    void take_requester(const outgoing_request_t& request);

    // IPC 0x17 from the local process and 0x18 from the peer; false ends
    // the run.
    [[nodiscard]] bool on_local_control(const ipc::ipc_pkt_17_t& packet);
    [[nodiscard]] bool on_peer_control(const prot::sess_pkt_18_t& packet);
    // IPC 0x1e from the local process: requests toward the peer.
    void on_local_request(const ipc::ipc_pkt_1e_t& packet);
    // 0x1f from the peer: its requests and its answers to ours; false
    // ends the run (the machine restarts).
    [[nodiscard]] bool on_peer_request(const prot::sess_pkt_1f_t& packet);
    void on_peer_answer(const prot::sess_pkt_1f_t& packet);
    void issue_volatile_token();
    [[nodiscard]] bool restart_machine(const prot::sess_pkt_1f_t& request);
    // Forgets the peer's token and answers the refusal `code`.
    void refuse_token(uint32_t code, uint32_t sub_code);
    [[nodiscard]] bool switch_sides_here();
    [[nodiscard]] bool switch_sides_by_peer();
    [[nodiscard]] bool peer_restarts_backend();
    // Starts a front end in accept mode and connects to it.
    [[nodiscard]] bool reattach_backend();
    void drop_local_process();
    void post_tray_kind5();
    void set_quality_timer(bool on);
    // The peer's file-transfer packets as decoded messages (a controlled
    // side) or as raw records for the local process (a viewer).
    void set_file_handlers(bool on);

    bool token_requested_ = false;
    bool token_issued_ = false;
    uint32_t restart_attempts_ = 0;
    bool switched_to_viewer_ = false;
    bool switched_to_controlled_ = false;
    bool run_incoming_ = false;
    bool quality_on_ = false;
    // One log line per burst of file requests the profile refuses.
    bool file_requests_refused_ = false;
    fiber::timer_t quality_timer_;
    base::process_handle_t frontend_;
    // The kind of local process connect_backend looks for: a front end
    // while the sides are switched to this side viewing, else the backend
    // (set in the constructor, so this header needs only the enum's
    // declaration).
    ipc::process_kind_t connect_kind_{};
    // ---- end of in-session requests

    // The next message, IPC data of the backend link already decoded; null
    // when the fiber is told to quit.
    fiber::msg_ref_t next_message();
    // A message no step of the caller takes: true while the session goes
    // on. With `defer_others` the peer's and the backend's packets are put
    // aside for the running session.
    bool handle_event(const fiber::msg_ref_t& message, bool defer_others);
    // Tells args_.decided, once.
    void decide(uint32_t outcome, bool authenticated);
    // The outcome of an authentication that ended on the way: the local
    // user's rejection (end result (5, 6)) is written to the connection
    // trace and answers auth_rejected; anything else auth_ended.
    uint32_t auth_end_outcome();
    bool handle_event_step(const fiber::msg_ref_t& message, bool defer_others);
    // Handles the session's events until `answer_of` finds the answer to a
    // backend restart in one (its value; nothing for any other message):
    // true when the value is `go_on`. Another value ends the session with
    // an IPC error, logged as "<refused> <value>"; so does every event
    // that ends it meanwhile (the caller's admission timer among them).
    [[nodiscard]] bool await_restart_answer(
        const std::function<std::optional<uint32_t>(const fiber::msg_ref_t&)>& answer_of,
        uint32_t go_on, const char* refused);
    // Chat (0x1b) between the peer and the accept window before admission,
    // when the local user may accept; true when `message` was that.
    bool pass_chat(const fiber::msg_ref_t& message, uint32_t auth_flags);
    void redeliver_deferred();
    // The feature record a volatile token restored becomes the session's;
    // the backend gets it as IPC 0x2c kind 1 once attached.
    void restore_record(const base::shared_buffer_t& bytes);
    void send_restored_record();
    // To the first tray connection of desktop session `session`; logged when none.
    void post_to_tray(uint32_t session, const prot::packet_ref_t& packet);
    // This side's profile allows TCP tunnels.
    bool tunnels_allowed() const;
    // Connects to `process` once it has registered; false when the
    // session ended first.
    bool connect_backend(const base::process_handle_t& process);
    // Launches a backend of `desktop_session`; its pid, 0 on failure.
    int32_t launch_process(bool elevated);
    // A local process this record started that has not answered over the
    // link yet (a backend, or the front end of a switch of sides): until
    // then the session's end ends it too. Kept by pid and start time: a
    // later process under a reused pid is never taken for it.
    struct started_process_t {
        int32_t pid = 0;
        uint64_t start_time = 0;
    };
    void hold_started(int32_t pid);
    // Whether another session record started `pid`, answered or not: a
    // backend may answer its first session before the service has taken
    // its general channel, and it serves further sessions only after that.
    bool started_by_another(int32_t pid) const;
    // One backend poll's pause with the session's events handled; false
    // when the session ended meanwhile.
    bool poll_pause(fiber::timer_t& poll);
    // Waits while `pid`, started by another record, comes up; then the
    // desktop session's live backend (0 for none), nullopt when this
    // session ended meanwhile.
    std::optional<int32_t> await_coming_backend(int32_t pid);
    // Waits (bounded) until no ended process holds the backend row; false
    // when the session ended meanwhile.
    bool await_free_backend_row();
    // SIGTERM to the held process, unless it is gone, is no longer the
    // process started, or another session's link reaches it; then waits
    // for it to go (SIGKILL when it does not), so the next session can
    // start its own at once. Nothing held afterwards.
    void end_unattached();
    void on_feature_record(const ipc::ipc_permissions_pkt_t& record);
    // IPC 0x0d: the trace kind, the channels and the granted profile.
    void send_admission(uint8_t trace_kind);
    void post_backend_notice();
    // IPC 0x10 to the backend: the link the peer's traffic takes now.
    void send_connection_info();
    // A peer packet to the tray with the session fiber's id; logged and
    // false when no tray takes it.
    bool forward_to_tray(const prot::packet_ref_t& packet);
    // The reply of a file request no tray took ("not implemented").
    void answer_without_tray(const prot::sess_file_request_pkt_t& request);
    // The send queue's block limit to the backend (IPC 0x05) and the tray.
    void on_block_limit(uint32_t limit);

    // ---- the running session (service/sessions/session_run.cpp)
    // What one step of the running session did with a message: passed it
    // on, took it, or ended the run.
    enum class run_step_t { passed, taken, end };
    // The parts one run owns: the TCP tunnels and the VPN end.
    struct run_parts_t;
    // The tray and the clipboard gates learn of the run.
    void announce_run();
    // Queue, timers, recorder and gates for the run; false when the
    // session cannot run here (ended with its reason).
    [[nodiscard]] bool start_run(bool incoming);
    // The peer's records and control packets, and the send queue's notes.
    // Tells the run's VPN endpoint the vpn feature's state.
    void tell_vpn_permission(run_parts_t& parts) const;
    run_step_t run_peer_step(const fiber::msg_ref_t& m, run_parts_t& parts);
    // The local process's items, requests and controls, and the run's own
    // timers and parts.
    run_step_t run_local_step(const fiber::msg_ref_t& m, run_parts_t& parts);
    // What the hub and other local processes hand the session.
    run_step_t run_hub_step(const fiber::msg_ref_t& m);
    // A payload to the recorder, if any: what travels from the viewing to
    // the controlled side with direction 1.
    void record_payload(const uint8_t* bytes, uint32_t length, bool from_local);
    // An IPC 0x03 item another local process hands the session for the
    // peer, through the clipboard gates.
    void forward_item(const prot::session_frame_pkt_t& item);
    // A peer record to the backend as IPC 0x03 of kind 0.
    void send_frame(const base::shared_buffer_t& bytes, uint8_t channel);
    // A decoded peer record to the backend as IPC 0x03.
    void forward_record(const prot::packet_t& packet, const fiber::msg_ref_t& message);
    uint32_t authenticate(uint32_t auth_flags, bool token_mode, bool peer_lacks_two_factor);
    // The time two-factor codes are checked against: the main relay's
    // network time, else the local clock.
    uint64_t two_factor_code_time_us();
    // Carries out what the authentication asked for; false when the socket
    // is gone.
    void perform(const std::vector<auth_action_t>& actions);
    std::vector<auth_profile_t> password_profiles();
    // Puts a message from the peer aside until the session runs; false
    // (the session ended with (5, 25)) when the cap is reached.
    [[nodiscard]] bool defer(const fiber::msg_ref_t& message);
    // The peer closed or broke its socket.
    bool is_socket_end(const fiber::msg_ref_t& message) const;
    bool is_two_factor_expiry(const fiber::msg_ref_t& message) const;
    // The recorder's folder and file pattern from the session text (a
    // recording folder) and the direction; then the recording state to
    // the peer (0x14 kind 3) and the local process (IPC 0x4e).
    void name_recording(bool incoming);
    void notify_recording(bool state);
    // A new recorder for the session's direction, named for it.
    void make_recorder(bool incoming);
    // The recording file, created with the rights of the session's local
    // process: a descriptor or -errno.
    int create_recording_file(const std::string& path) const;
    bool transfer_log_on() const;
    // File-manager trace events (0x29) into the file-transfer trace, when
    // its log is on; direction 1 toward the peer, 2 from it.
    void trace_file_list(const uint8_t* bytes, uint32_t length, uint32_t direction);
    void trace_file_list(const prot::packet_t& packet, uint32_t direction);
    void answer(uint32_t outcome, const result_t& result);
    void send_reply(const prot::ipc_user_identity_t& own);
    // The peer's entry in qx.vexnet.accept_volatile_tokens, looked up only
    // when the peer offers a token and its socket carries a fingerprint.
    start_facts_t::volatile_entry_t volatile_entry(const base::config_store_t& store) const;

    base::logger_t log_;
    service_t& service_;
    base::process_handle_t service_process_;
    session_start_args_t args_;
    fiber::timer_t admission_timer_;
    fiber::timer_t auth_timer_;
    fiber::timer_t challenge_timer_;  // challenge_answer_ms, scaled as backend waits
    uint32_t auth_flags_ = 0;         // of the authentication in progress
    // A back-off timer with default parameters: its first start in a
    // record runs one second longer than the later ones.
    fiber::backoff_timer_t two_factor_timer_;
    fiber::timer_t retry_timer_;
    base::ref_ptr_t<ipc::ipc_stream_t> backend_link_;
    base::ref_ptr_t<ipc::ipc_socket_t> ipc_;
    std::deque<fiber::msg_ref_t> pending_;
    deferred_msgs_t deferred_;
    bool told_local_item_waits_ = false;  // said once a session
    local_capabilities_t local_;
    prot::ipc_user_identity_t peer_;
    // The invitation token that admitted the peer (grant kind 3), else empty.
    base::shared_buffer_t invitation_token_;
    result_t end_result_ = result_unknown;
    auth_grant_t grant_;
    session_features_t features_;
    bool answered_ = false;
    bool attached_ = false;
    bool running_ = false;
    bool elevate_ = false;
    bool notice_sent_ = false;
    base::ref_ptr_t<ipc::ipc_permissions_pkt_t> restored_;
    session_recording_listener_t recording_listener_;
    std::unique_ptr<recording::session_recorder_t> recorder_;
    // The backend's recording flag with the desktop channel.
    bool recording_ = false;
    // The text the local process answered the session with: the folder
    // of its recordings.
    base::string_t session_text_;
    // Block limits told the backend in this service's sessions, and the
    // ones posted to the tray in this run.
    uint32_t notice_counter_ = 0;
    uint32_t block_posts_ = 0;
    block_limit_notices_t block_notices_;
    // The process the backend started for the session's script.
    base::process_handle_t script_process_;
    script_process_t reported_script_;
    base::shared_buffer_t account_data_;
    bool backend_restarting_ = false;
    // A running backend of the desktop session was given this session and
    // has not taken it yet: if it dies meanwhile (killed just before the
    // session came), a fresh one is started instead of ending the session.
    bool joining_running_backend_ = false;
    bool joined_backend_died_ = false;
    started_process_t unattached_;
    // The backend this record launched last, kept after it answered.
    started_process_t launched_;
    outgoing_request_t outgoing_;
};

}  // namespace service
