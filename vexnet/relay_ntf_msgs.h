// vexnet/relay_ntf_msgs.h: what the main relay connection tells the rest
// of the service: who the client is, the relay type, the connector's
// state; and the two messages it posts to its own fiber. A family of its
// own, apart from the connection and socket messages of the same names.
#pragma once

#include <cstdint>

#include "base/string.h"
#include "fiber/msg.h"
#include "vexnet/connector_state.h"

namespace vexnet {

class relay_conn_t;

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

}  // namespace relay_ntf
}  // namespace vexnet
