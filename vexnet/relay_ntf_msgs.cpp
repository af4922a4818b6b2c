#include "vexnet/relay_ntf_msgs.h"

#include "vexnet/relay_reports.h"
#include "vexnet/relay_services.h"

namespace vexnet::relay_ntf {

user_data_msg_t::user_data_msg_t(relay_conn_t* connection, uint32_t id, const base::string_t& name)
    : msg_impl_t(connection), client_id(id), alias(name) {}

void* user_data_msg_t::field(uint32_t index) {
    switch (index) {
    case 1: return &client_id;
    case 2: return &alias;
    default: return msg_impl_t::field(index);
    }
}

connect_state_changed_msg_t::connect_state_changed_msg_t(relay_conn_t* connection,
                                                         const connector_state_t& record)
    : msg_impl_t(connection), state(record) {}

void* connect_state_changed_msg_t::field(uint32_t index) {
    return index == 1 ? &state : msg_impl_t::field(index);
}

server_notification_msg_t::server_notification_msg_t(relay_pkt_2e_t* p) : packet_ntf_msg_t(p) {}
server_notification_msg_t::~server_notification_msg_t() = default;

client_notification_msg_t::client_notification_msg_t(relay_pkt_3a_t* p) : packet_ntf_msg_t(p) {}
client_notification_msg_t::~client_notification_msg_t() = default;

motd_notify_msg_t::motd_notify_msg_t(relay_pkt_39_t* p) : packet_ntf_msg_t(p) {}
motd_notify_msg_t::~motd_notify_msg_t() = default;

}  // namespace vexnet::relay_ntf
