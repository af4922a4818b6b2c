// backend/backend_session.h: the controlled side of one incoming
// session in the backend process: the host of its parts. It takes the
// service's channel for the session, learns the peer, activates the parts
// once the peer is admitted, and ends in two steps: the result to the
// service first, then the teardown, which leaves no key pressed and no
// local device blocked.
//
// Threads: built on the pool's control thread; the start, the activation
// and the end routine run on the application's GUI executor, the teardown
// on ending_'s thread; the mailbox and session-channel handlers on the
// pool's workers. Locks, in the order taken: the permissions' lock, the
// screen's, the receivers' (each in its part), and the session's own two:
// the local input lock (the local keyboard and pointer's block) and the
// end lock (whether the result went to the service, the user's accept).
//
// Each feature with state of its own is a part whose header states its
// threads and its lock: peer_record_t, peer_sink_t, permissions_part_t,
// receivers_part_t, screen_part_t, options_part_t, sound_part_t,
// clipboard_part_t, board_part_t, background_part_t, sysinfo_part_t,
// idle_part_t, start_wait_t and session_ending_t.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "backend/adaptive_quality.h"
#include "backend/desk_channel.h"
#include "backend/permissions_part.h"
#include "base/errors/result.h"
#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "input/key_input_handler.h"
#include "ipc/ipc_packets.h"
#include "prot/session_records.h"
#include "service/admission/feature_state.h"
#include "service/sessions/accept_item.h"
#include "vexnet/ip_address.h"

namespace prot {
class packet_t;
class sess_chat_pkt_t;
class sess_file_response_pkt_t;
class sess_privacy_image_pkt_t;
class sess_state_notice_pkt_t;
class session_channel_t;
}  // namespace prot

namespace x11 {
class backend_pointer_handler_t;
}

namespace session {

class backend_app_t;
struct session_screen_t;

class backend_session_t final : public service::backend_session_t,
                                public input::key_input_session_t,
                                public desk_session_t,
                                public adaptive_target_t {
public:
    // State word.
    static constexpr int32_t state_running = 2;
    static constexpr int32_t state_new = 3;
    static constexpr int32_t state_activated = 4;
    static constexpr int32_t state_ended = 6;
    // Channel set bits.
    static constexpr uint32_t channel_deskrt = 1u << 0;
    static constexpr uint32_t channel_clipboard = 1u << 2;
    static constexpr uint32_t channel_chat = 1u << 3;
    static constexpr uint32_t channel_audio = 1u << 4;
    static constexpr uint32_t channel_input = 1u << 5;
    static constexpr uint32_t channel_tcp_tunnel = 1u << 6;
    static constexpr uint32_t channel_vpn = 1u << 7;
    // Until the service describes the session: deskrt, clipboard, chat,
    // audio and input.
    static constexpr uint32_t initial_channels = 61;
    // A VPN-only session: chat, tcp_tunnel and vpn.
    static constexpr uint32_t vpn_session_channels = 200;
    // Chat from the viewer reaches the accept window cut to this.
    static constexpr uint32_t chat_limit_bytes = 2000;
    // The pause an application may ask for before the channels start.
    static constexpr uint32_t start_wait_ms = 4000;
    // Notice the viewer's input forbidden by the profile gets.
    static constexpr uint32_t notice_input_refused = 16;
    // acceptance_state values besides service::acceptance_awaiting.
    static constexpr int32_t acceptance_accepted = 1;
    static constexpr int32_t acceptance_admitted = 2;
    static constexpr int32_t acceptance_over = 6;

    // On the pool's control thread: takes the connection request waiting
    // on the application's listening channel. Throws
    // base::construct_exception_t ("Couldn't accept.") when none waits or
    // it is not the registered service's. `app` must outlive the session.
    explicit backend_session_t(backend_app_t& app);
    backend_session_t(const backend_session_t&) = delete;
    backend_session_t& operator=(const backend_session_t&) = delete;
    ~backend_session_t() override;

    // --- Identity and state; any thread.
    uint32_t number() const { return number_; }
    uint64_t session_key() const { return key_; }
    int32_t state() const { return state_.load(); }
    uint32_t channel_set() const;
    prot::ipc_user_identity_t peer() const;
    prot::client_caps_t peer_capabilities() const;
    prot::client_caps_t own_capabilities() const;
    uint8_t connection_attributes() const;

    // --- The whiteboard; any thread.
    // Whether the viewer's stroke runs: its pointer positions then draw
    // instead of reaching the desktop (false without a whiteboard).
    bool whiteboard_takes_pointer();
    // A pointer position of the viewer on the shown monitor while its
    // stroke runs.
    void whiteboard_pointer(int32_t x, int32_t y);
    uint64_t connection_options() const;
    uint32_t accept_connection_state() const { return accept_state_.load(); }
    bool possible_scam() const;
    bool started() const { return started_.load(); }
    bool reported() const;
    vexnet::ip_address_t first_address() const;
    vexnet::ip_address_t second_address() const;
    base::ref_ptr_t<service::accept_item_t> accept_entry() const;

    // --- Permissions (see permissions_part_t); any thread.
    permissions_part_t& permissions();
    service::feature_state_t permission_state(uint32_t index) const override;
    void set_permission(uint32_t index, bool on) override;
    void switch_profile(const base::string_t& name) override;
    // The local user accepts the viewer's clipboard offer `handle` in the
    // accept window: its files come into the download folder.
    void start_clipboard_transfer(uint64_t handle) override;
    // The clipboard channel stands (tests).
    bool clipboard_running() const;

    // --- The accept window's questions and the local user's answers (GUI
    // thread; any thread is safe).
    // The channel set the service described, the initial set before that.
    uint32_t request_channels() const override;
    // The relay's scam bit as the request carried it; the admission does
    // not clear it.
    bool scam_suspected() const override;
    // The peer as the service described it; an alias or ID text of "-"
    // reads as none, so the window shows the client ID instead.
    service::peer_identity_t peer_identity() const override;
    // acceptance_awaiting until the user accepts or the service admits the
    // session; acceptance_accepted after the user's accept until the
    // admission; acceptance_admitted once admitted; acceptance_over once
    // the session ends.
    int32_t acceptance_state() const override;
    // Accepts the waiting session (IPC 0x01 to the service) once; an
    // answer after the session was admitted, accepted or ended is dropped.
    void accept_request() override;
    // Sends a chat text to the viewer.
    void send_chat(const base::string_t& text) override;

    // --- Ending. Any thread; the first call wins.
    void end_session(const result_t& reason) override;

    // --- service::backend_session_t.
    service::peer_descriptor_t first_descriptor() const override;
    service::peer_descriptor_t second_descriptor() const override;
    uint32_t flag_word() const override;
    uint64_t elapsed_time(uint64_t mark, uint64_t value) const override;
    uint64_t item_value() const override;

    // --- input::key_input_session_t.
    bool secure_attention_allowed() override;
    void stamp_input_activity() override;

    // --- What the pointer receiver asks.
    base::string_t remote_user_name() const;
    void stamp_activity();
    // Milliseconds of the boot-time clock of the last remote input.
    uint32_t last_activity_ms() const { return last_activity_.load(); }

    // Protects the windows of an accept window from remote input (kept
    // until the pointer receiver exists).
    void add_protection(uint64_t window);
    void remove_protection(uint64_t window);

    // --- desk_session_t.
    void monitor_selected(uint32_t index) override;
    bool peer_takes_focus_hints() const override;
    // The display's monitors changed (the GUI thread): the screen channel
    // and the application's frames follow the new ones.
    void monitors_changed();
    // The monitor the viewer chose last (0x09), 0 until it chooses.
    uint32_t selected_monitor() const { return selected_monitor_.load(); }
    bool local_input_blocked() const;

    // --- adaptive_target_t (under the record's lock).
    void set_screen_quality(uint8_t level, bool refresh) override;
    void set_vp8_quality(int32_t value) override;
    void set_audio_quality(uint32_t value) override;
    desktop_options_t* adaptive_desktop_options() override;
    adaptive_quality_t& adaptive_quality();

    // Tests: the screen channel and the receivers the activation created
    // (null before).
    desk_channel_t* screen_channel() const;
    input::key_input_handler_t* key_receiver() const;
    x11::backend_pointer_handler_t* pointer_receiver() const;

private:
    class mailbox_t;
    class option_adapter_t;
    class permission_adapter_t;

    // Start routine (GUI thread).
    void start();
    // Session-channel handlers (on_state_notice in session_services.cpp).
    void on_chat(prot::sess_chat_pkt_t& packet);
    void on_file_response(prot::sess_file_response_pkt_t& packet);
    void on_state_notice(prot::sess_state_notice_pkt_t& packet);
    void on_background(prot::sess_privacy_image_pkt_t& packet);
    // The viewer's packets of a running session.
    void bind_session_handlers(bool on);
    // Runs `job` after the viewer's pointer events already queued.
    void in_pointer_order(const base::closure_t& job);
    base::int_pair_t screen_origin();
    // The system information's answer, on the sysinfo part's thread.
    void send_system_info();
    std::vector<desk_channel_t::monitor_size_t> shown_monitors();
    bool with_screen(const std::function<void(desk_channel_t&)>& use);
    // The capture and the channel over it; null without a display. Any
    // thread.
    std::unique_ptr<session_screen_t> build_screen();
    void stop_screen();
    // The own capabilities to the service (IPC 0x0c), once the profile is
    // chosen.
    void announce_capabilities();
    // The sound sender while the running session may and wants to send
    // sound (GUI thread).
    void apply_sound();
    // The clipboard channel while the running session carries the
    // clipboard and may exchange it (GUI thread).
    void apply_clipboard();

    // Activation (GUI thread).
    void activate();
    void start_channels();
    void recording_auto_start();

    // Ending: end_routine (GUI thread) starts the teardown on ending_'s
    // thread, which posts finish_end (GUI thread) when done.
    void begin_ending();
    void end_routine();
    void finish_end();
    void restore_local_input();
    void stop_receivers();
    void stop_mailbox();

    void send_to_service(const prot::packet_t& packet);
    void send_to_peer(const prot::packet_t& packet, uint8_t send_class);
    bool post(void (backend_session_t::*method)());

    base::logger_t logger_;
    backend_app_t& app_;
    const uint32_t number_;
    const uint64_t key_;
    const uint32_t started_ms_;
    std::atomic<int32_t> state_{state_new};
    std::atomic<uint32_t> accept_state_{0};
    std::atomic<bool> started_{false};
    // The local user accepted; set under end_lock_.
    std::atomic<bool> user_accepted_{false};
    std::atomic<uint32_t> last_activity_{0};
    std::atomic<uint8_t> block_class_{0};
    std::atomic<uint32_t> selected_monitor_{0};
    std::atomic<bool> options_bound_{false};

    // The parts and the channels (in backend_session.cpp).
    struct parts_t;
    const std::unique_ptr<parts_t> p_;

    // The local keyboard and pointer's block, set by option_block_input.
    mutable base::recursive_mutex_t local_input_lock_;
    bool local_input_blocked_ = false;
    mutable base::recursive_mutex_t end_lock_;
    bool end_sent_ = false;
};

}  // namespace session
