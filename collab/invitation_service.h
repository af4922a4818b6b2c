// collab/invitation_service.h: the least of the session invitations that
// the service needs: the invitation packet another client sends through
// the relay, the component that answers an invitation this installation
// may not take and tells the GUI processes of the others, the GUI
// events it answers itself, and the message through which invitation
// packets reach the GUI processes.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "quiver/msg_publisher.h"

namespace base {
class config_store_t;
}

namespace collab {

class invitation_msg_t;
class invitation_t;
class server_request_port_t;

// Inner packet 0x00, revision 0, from one client to another through the
// relay: an invitation, or the answer to one with its state. u64 reserved (0), the token (u32 length and
// bytes), u8 state, u64 end of validity, u8 reason, the text (u32 length
// and UTF-8).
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

// Registers its fiber for inner type 0x00 at the port and answers an
// active invitation that the settings refuse (qx.features.
// session_invitation.receive, then qx.features.connect) with a failed one
// carrying the reason; the GUI processes hear of every other invitation
// that arrives (IPC 0x5e events 7, 13 and 10, or a 0x5f failure). Sending,
// rejecting, cancelling, preparing and the timers wait for the request
// router's sending side.
class invitation_service_t : public quiver::msg_publisher_t {
public:
    // Both borrowed for the component's life; `store` may be null (every
    // setting at its default, true).
    invitation_service_t(server_request_port_t& port, const base::config_store_t* store);

    // An invitation event of a GUI process (IPC 0x5e), in the fiber of its
    // connection. Accepting a received invitation (2) is answered with
    // event 12, a time-out (18) with event 18, both to the GUI processes
    // of the active desktop session; the events only the service sends are
    // ignored. Returns the event it published, 0 for none.
    uint32_t on_gui_event(const invitation_msg_t& packet);
    // IPC 0x5e with `event` and a copy of `invitation` to the GUI
    // processes of the active desktop session (every desktop session with
    // `any_session`). Session admission tells of an invitation used to
    // connect with event 11 this way.
    void notify_gui(uint32_t event, const invitation_t& invitation, bool any_session = false);

protected:
    void on_fiber_start() override;
    void on_message(const fiber::msg_ref_t& message) override;

private:
    bool flag(const char* key) const;
    void publish_packet(prot::packet_t* packet, bool any_session);

    server_request_port_t& port_;
    const base::config_store_t* store_;
};

}  // namespace collab
