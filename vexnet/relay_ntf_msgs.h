// vexnet/relay_ntf_msgs.h: what the main relay connection tells the rest
// of the service: who the client is, the relay type, the connector's
// state, the relay's pushes; and the messages posted to its own fiber. A family of its
// own, apart from the connection and socket messages of the same names.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "vexnet/connector_state.h"

namespace vexnet {

class packet_filter_t;
class relay_conn_t;
class relay_pkt_2e_t;
class relay_pkt_39_t;
class relay_pkt_3a_t;

namespace relay_ntf {

// Field 0: the relay connection that posts it (not counted).
class base_msg_t : public fiber::msg_impl_t<base_msg_t, fiber::base_msg_t<relay_conn_t*>> {
public:
    static constexpr const char* class_name = "base_msg_t";
    using msg_impl_t::msg_impl_t;
    relay_conn_t* connection() const { return value; }
};

// Field 1: the client ID; 2: the alias.
class user_data_msg_t : public fiber::msg_impl_t<user_data_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "user_data_msg_t";
    user_data_msg_t(relay_conn_t* connection, uint32_t id, const base::string_t& name);
    void* field(uint32_t index) override;
    uint32_t client_id;
    base::string_t alias;
};

class relay_type_changed_msg_t : public fiber::msg_impl_t<relay_type_changed_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "relay_type_changed_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Field 1: the connector's state record.
class connect_state_changed_msg_t
    : public fiber::msg_impl_t<connect_state_changed_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "connect_state_changed_msg_t";
    connect_state_changed_msg_t(relay_conn_t* connection, const connector_state_t& record);
    void* field(uint32_t index) override;
    connector_state_t state;
};

// Field 0: the connectivity value (0..3).
class connectivity_changed_msg_t
    : public fiber::msg_impl_t<connectivity_changed_msg_t, fiber::base_msg_t<int32_t>> {
public:
    static constexpr const char* class_name = "connectivity_changed_msg_t";
    using msg_impl_t::msg_impl_t;
};

class reconnect_msg_t : public fiber::msg_impl_t<reconnect_msg_t> {
public:
    static constexpr const char* class_name = "reconnect_msg_t";
};

// A pushed packet shared with its receiver (read-only there). Field 0:
// the packet.
template <typename Self, typename P>
class packet_ntf_msg_t : public fiber::msg_impl_t<Self> {
public:
    explicit packet_ntf_msg_t(P* p) : packet(p) {}
    void* field(uint32_t index) override { return index == 0 ? &packet : nullptr; }
    base::ref_ptr_t<P> get() const { return packet.load(); }
    base::locked_ref_ptr_t<P> packet;
};

// A server notification (0x2e from the relay, or one built around
// another relay packet).
class server_notification_msg_t
    : public packet_ntf_msg_t<server_notification_msg_t, relay_pkt_2e_t> {
public:
    static constexpr const char* class_name = "server_notification_msg_t";
    explicit server_notification_msg_t(relay_pkt_2e_t* p);
    ~server_notification_msg_t() override;
};

class client_notification_msg_t
    : public packet_ntf_msg_t<client_notification_msg_t, relay_pkt_3a_t> {
public:
    static constexpr const char* class_name = "client_notification_msg_t";
    explicit client_notification_msg_t(relay_pkt_3a_t* p);
    ~client_notification_msg_t() override;
};

class motd_notify_msg_t : public packet_ntf_msg_t<motd_notify_msg_t, relay_pkt_39_t> {
public:
    static constexpr const char* class_name = "motd_notify_msg_t";
    explicit motd_notify_msg_t(relay_pkt_39_t* p);
    ~motd_notify_msg_t() override;
};

// Field 0: the MAC addresses to wake, in the relay's order.
class wol_wake_msg_t : public fiber::msg_impl_t<wol_wake_msg_t> {
public:
    static constexpr const char* class_name = "wol_wake_msg_t";
    explicit wol_wake_msg_t(const std::vector<std::array<uint8_t, 6>>& list) : macs(list) {}
    void* field(uint32_t index) override { return index == 0 ? &macs : nullptr; }
    std::vector<std::array<uint8_t, 6>> macs;
};

// Field 0: a packet filter just appended to the connection's list (owned
// by the connection).
class packet_filter_registered_msg_t
    : public fiber::msg_impl_t<packet_filter_registered_msg_t,
                               fiber::base_msg_t<packet_filter_t*>> {
public:
    static constexpr const char* class_name = "packet_filter_registered_msg_t";
    using msg_impl_t::msg_impl_t;
    packet_filter_t* filter() const { return value; }
};

}  // namespace relay_ntf
}  // namespace vexnet
