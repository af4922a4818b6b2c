// collab/invitation_service.h: the service's side of session invitations:
// the invitation packet two clients exchange through the relay, the
// component that carries invitations between the GUI processes and other
// clients with its timers, and the message through which invitation
// packets reach the GUI processes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/timer.h"
#include "prot/packet.h"
#include "quiver/msg_publisher.h"

namespace base {
class clock_source_t;
class config_store_t;
}  // namespace base

namespace collab {

class invitation_msg_t;
class invitation_t;
class server_request_port_t;

// Inner packet 0x00, revision 0, from one client to another through the
// relay: an invitation, or the answer to one with its state. u64 reserved
// (0), the token (u32 length and bytes), u8 state, u64 end of validity, u8
// reason, the text (u32 length and UTF-8). The sender is the relay's to
// name, never the packet's.
class invitation_peer_msg_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x00;
    static constexpr uint32_t state_active = 1;
    static constexpr uint32_t state_rejected = 2;
    static constexpr uint32_t state_canceled = 3;
    static constexpr uint32_t state_failed = 4;
    // Reasons of a failed answer.
    static constexpr uint32_t reason_receive_off = 4;
    static constexpr uint32_t reason_connect_off = 6;

    invitation_peer_msg_t();
    invitation_peer_msg_t(uint32_t state, const base::shared_buffer_t& token, uint64_t valid_until,
                          uint32_t reason, const base::string_t& text);
    ~invitation_peer_msg_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t reserved = 0;
    uint32_t state = 0;  // one byte on the wire
    base::shared_buffer_t token;
    uint64_t valid_until = 0;
    uint32_t reason = 0;  // one byte on the wire
    base::string_t text;
};

// "active", "rejected", "canceled", "failed"; "unknown" otherwise.
const char* invitation_state_name(uint32_t state);

// A packet for the GUI processes: to the fiber `target` when set, else to
// every control process and front end of the current desktop session (of
// any desktop session with `any_session`).
class forward_ipc_packet_msg_t : public fiber::msg_impl_t<forward_ipc_packet_msg_t> {
public:
    static constexpr const char* class_name = "forward_ipc_packet_msg_t";
    forward_ipc_packet_msg_t(bool any, prot::packet_t* p, fiber::fiber_t* to = nullptr)
        : any_session(any), packet(p), target(to) {}
    void* field(uint32_t index) override;

    bool any_session;
    base::locked_ref_ptr_t<prot::packet_t> packet;
    base::locked_ref_ptr_t<fiber::fiber_t> target;
};

// The service-side half of session invitations, one fiber component:
// carries each step between the GUI processes and the other client's
// service (invitation peer packets through the relay), applies the feature
// switches, writes connection-trace lines and runs the invitation timers.
// It keeps no list of invitations.
//
// GUI events arrive through on_gui_event in the fiber of the sending GUI
// connection; peer packets and timer expiries arrive at the component's
// fiber. Everything for the GUI processes is published as a
// forward_ipc_packet_msg_t.
class invitation_service_t : public quiver::msg_publisher_t {
public:
    // One connection-trace line: text, number, kind (7 sent or received,
    // 8 rejected, 9 cancelled), incoming.
    using trace_fn_t =
        std::function<void(const base::string_t& text, uint32_t number, uint32_t kind, bool in)>;

    // Received invitations let through per sender and minute; the rest are
    // answered as refused, so that no peer can flood a user.
    static constexpr uint32_t received_per_minute = 10;

    // `port` and `store` borrowed for the component's life; `store` may be
    // null (every switch at its default, true); `trace` may be empty.
    invitation_service_t(server_request_port_t& port, const base::config_store_t* store,
                         trace_fn_t trace = nullptr);
    ~invitation_service_t() override;

    // An invitation event of a GUI process (IPC 0x5e), in the fiber of its
    // connection, which waits while a send, reject, cancel or prepare goes
    // through the relay. Returns the event it published, 0 for none (a
    // prepare or send result is a 0x5f, not an event).
    uint32_t on_gui_event(const invitation_msg_t& packet);
    // IPC 0x5e with `event` and a copy of `invitation` to the GUI
    // processes of the active desktop session (every desktop session with
    // `any_session`). Session admission tells of an invitation used to
    // connect with event 11 this way.
    void notify_gui(uint32_t event, const invitation_t& invitation, bool any_session = false);

    // Sending is allowed (qx.features.session_invitation.send and
    // qx.features.accept); receiving (…receive and qx.features.connect).
    bool may_send() const;
    bool may_receive() const;

    // The clock of the flood limit (tests); null for the system's.
    void set_clock(const base::clock_source_t* clock) { clock_ = clock; }
    // The timers, for tests: the tick, and the blocking and cool-down
    // timers of user `uid` (null when it has none).
    fiber::backoff_timer_t* tick_timer() const { return tick_.get(); }
    fiber::backoff_timer_t* blocking_timer(uint32_t uid) const;
    fiber::backoff_timer_t* cooldown_timer(uint32_t uid) const;

protected:
    void on_fiber_start() override;
    void on_stop() override;
    void on_message(const fiber::msg_ref_t& message) override;

private:
    struct user_timers_t {
        std::unique_ptr<fiber::backoff_timer_t> blocking;
        std::unique_ptr<fiber::backoff_timer_t> cooldown;
        bool blocking_running = false;
        bool cooldown_armed = false;
    };
    struct sender_window_t {
        int64_t start_us = 0;
        uint32_t count = 0;
        uint32_t refused = 0;
    };

    bool flag(const char* key) const;
    void publish_packet(prot::packet_t* packet, bool any_session, fiber::fiber_t* to = nullptr);
    void report_prepare_result(uint32_t code, const invitation_t& invitation);
    void report_send_result(uint32_t code, const invitation_t& invitation);
    // Queues a connection-trace line; written at once while the
    // component's fiber does not run.
    void trace(const invitation_t& invitation, uint32_t kind, bool incoming);
    void write_traces();

    void send_invitation(invitation_t& invitation);
    void prepare_invitation(invitation_t& invitation, const base::shared_buffer_t& picture);
    void reject_invitation(invitation_t& invitation);
    void cancel_invitation(invitation_t& invitation);
    // `number`: the relay's request number, 0 when the packet was passed on
    // from another client without a request of its own.
    void on_peer_packet(uint32_t sender, uint32_t number, const invitation_peer_msg_t& received);
    bool within_flood_limit(uint32_t sender);
    void answer_refused(uint32_t sender, uint32_t number, const base::shared_buffer_t& token,
                        uint32_t reason);

    // Timers; u is always the active desktop session's user.
    static uint32_t active_user();
    void create_user_timers(uint32_t uid);
    void start_tick();
    void start_blocking(const invitation_t& invitation);
    void ask_blocking(const invitation_t& invitation);
    void on_sent_for_timers();
    void on_timer(fiber::timer_t* timer);

    server_request_port_t& port_;
    const base::config_store_t* store_;
    trace_fn_t trace_;
    const base::clock_source_t* clock_ = nullptr;
    std::map<uint32_t, sender_window_t> senders_;

    std::unique_ptr<fiber::backoff_timer_t> tick_;
    // The lines wait for the loop's next turn, by which the fibers that
    // pass the event on to the GUI processes have run: the line is a
    // locked append to a file.
    struct trace_line_t {
        base::string_t text;
        uint32_t number;
        uint32_t kind;
        bool incoming;
    };
    std::vector<trace_line_t> traces_;
    std::unique_ptr<fiber::timer_t> trace_timer_;
    bool ticking_ = false;
    std::map<uint32_t, user_timers_t> users_;
};

}  // namespace collab
