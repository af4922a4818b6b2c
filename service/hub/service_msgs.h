// service/hub/service_msgs.h: the messages the service hub's fibers exchange:
// the common base of messages that name their source object, and the
// hub's own classes. Kind tests use the type ids (fiber::msg_as,
// fiber::msg_as_from), never the names.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "fiber/msg.h"
#include "prot/packet.h"

namespace service {

// Field 0 `source`: the object that produced the message (a socket, a send
// queue, a relay connection, a timer, an acceptor); only compared.
using base_msg_t = fiber::base_msg_t<void*>;

// To the main fiber on a stop signal: record the log-off event.
class flush_telemetry_msg_t : public fiber::msg_impl_t<flush_telemetry_msg_t> {
public:
    static constexpr const char* class_name = "flush_telemetry_msg_t";
};

// A message class `Self` whose one field (0) is a counted packet. The
// packet is shared and must not change after posting.
template <typename Self>
class packet_field_msg_t : public fiber::msg_impl_t<Self> {
public:
    explicit packet_field_msg_t(prot::packet_t* p) : packet(p) {}
    void* field(uint32_t index) override { return index == 0 ? &packet : nullptr; }

    base::locked_ref_ptr_t<prot::packet_t> packet;
};

// A packet for the peer process of an IPC connection fiber.
class send_packet_msg_t : public packet_field_msg_t<send_packet_msg_t> {
public:
    static constexpr const char* class_name = "send_packet_msg_t";
    using packet_field_msg_t::packet_field_msg_t;
};

// From the network monitor's thread to the main fiber. Field 0: the state.
class connectivity_changed_msg_t : public fiber::msg_impl_t<connectivity_changed_msg_t> {
public:
    static constexpr const char* class_name = "connectivity_changed_msg_t";
    explicit connectivity_changed_msg_t(int32_t value) : state(value) {}
    void* field(uint32_t index) override;

    int32_t state;
};

// A session's packet for the process of one IPC connection. Fields: 0 the
// sending session's fiber id, 1 the packet, 2 the process kind addressed.
class forward_packet_msg_t : public fiber::msg_impl_t<forward_packet_msg_t> {
public:
    static constexpr const char* class_name = "forward_packet_msg_t";
    forward_packet_msg_t(uint32_t from, prot::packet_t* p, int32_t to_kind)
        : session(from), packet(p), kind(to_kind) {}
    void* field(uint32_t index) override;

    uint32_t session;
    base::locked_ref_ptr_t<prot::packet_t> packet;
    int32_t kind;
};

// A configuration layer changed (base::config_store_t::all_layers: all of
// them). Field 0: the layer.
class settings_update_msg_t : public fiber::msg_impl_t<settings_update_msg_t> {
public:
    static constexpr const char* class_name = "settings_update_msg_t";
    explicit settings_update_msg_t(int32_t id) : layer(id) {}
    void* field(uint32_t index) override;

    int32_t layer;
};

// A layer this process wrote, for the main fiber to announce to every
// connection. Field 0: the layer.
class local_settings_msg_t : public fiber::msg_impl_t<local_settings_msg_t> {
public:
    static constexpr const char* class_name = "local_settings_msg_t";
    explicit local_settings_msg_t(int32_t id) : layer(id) {}
    void* field(uint32_t index) override;

    int32_t layer;
};

// Reconnect the main relay connection, posted to the main fiber behind the
// settings updates that came before it, so the connector reads the new
// settings.
class reconnect_msg_t : public fiber::msg_impl_t<reconnect_msg_t> {
public:
    static constexpr const char* class_name = "reconnect_msg_t";
};

// The service command "force update" for the updater. Fields: 0 the
// argument byte, 1 the value.
class force_update_msg_t : public fiber::msg_impl_t<force_update_msg_t> {
public:
    static constexpr const char* class_name = "force_update_msg_t";
    force_update_msg_t(int32_t a, int32_t v) : argument(a), value(v) {}
    void* field(uint32_t index) override;

    int32_t argument;
    int32_t value;
};

}  // namespace service
