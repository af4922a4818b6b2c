// service/admission/admission_msgs.h: the messages a service session record
// receives: a packet to send to the peer, a packet the hub hands it, and
// the packet messages of its two links (the mailbox channel to the backend
// and the virtual socket's send queue to the peer), with the tables that
// install them; the account summary it keeps; the machine restart.
#pragma once

#include <cstdint>
#include <span>

#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "service/hub/launcher.h"
#include "service/hub/service_msgs.h"

namespace base::prot {
class message_dispatcher_t;
}
namespace ipc {
class ipc_socket_t;
}
namespace vexnet {
class send_queue_t;
}

namespace service::admission {

// A packet for the peer, queued on channel 3. (The hub's class of the
// same name carries packets to IPC connections.)
class send_packet_msg_t : public packet_field_msg_t<send_packet_msg_t> {
public:
    static constexpr const char* class_name = "send_packet_msg_t";
    using packet_field_msg_t::packet_field_msg_t;
};

// A packet another local connection addressed to the session.
class forward_msg_t : public packet_field_msg_t<forward_msg_t> {
public:
    static constexpr const char* class_name = "forward_msg_t";
    using packet_field_msg_t::packet_field_msg_t;
};

// The admission steps' names for the typed tests of fiber/msg.h.
template <typename T>
T* msg_cast(const fiber::msg_ref_t& message) {
    return fiber::msg_as<T>(message);
}
template <typename T>
T* msg_cast_from(const fiber::msg_ref_t& message, const void* source) {
    return fiber::msg_as_from<T>(message, source);
}

// The rows of the backend link (19 codes and 0x32, with the mailbox codes
// 0x00, 0x03 and 0x61 the session records take as well) and of the peer
// link (17 codes, 0x32 and the session request 0x00). Decoders go only
// where no decoder is set; factories always.
void install_backend_link(ipc::ipc_socket_t& socket);
// Every wrapped peer type reaches the owner as its packet message only,
// except 0x06, which is also handed over as the raw record.
void install_peer_link(vexnet::send_queue_t& queue);
std::span<const uint8_t> backend_link_codes();
std::span<const uint8_t> peer_link_codes();

// The decoder of 0x32, 0x29 or 0x28 where the slot is empty; false for
// any other code.
bool register_parse_entry_if_absent(base::prot::message_dispatcher_t& dispatcher, uint8_t code);

// An account summary the session record copies by value.
struct session_account_entry_t {
    int32_t state = 0;  // 0 empty, 1 filled
    uint32_t number = 0;
    base::string_t name = "-";
    base::string_t text = "-";
    base::shared_buffer_t data;
};

// Asks the desktop-session provider to restart the machine: 1 when it
// accepted, 0 when there is no provider or it cannot restart.
int32_t restart_machine();

}  // namespace service::admission
