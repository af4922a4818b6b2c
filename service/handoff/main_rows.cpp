#include "service/handoff/main_rows.h"

#include "base/system/session_provider.h"
#include "collab/invitation_service.h"
#include "discovery/wol/wol_service.h"
#include "ipc/discovery_ipc.h"
#include "ipc/namespace.h"
#include "service/hub/launcher.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"
#include "telemetry/components.h"
#include "telemetry/config/vxcl_service.h"

namespace service {

namespace {

constexpr uint32_t frontend = uint32_t(ipc::process_kind_t::frontend);
constexpr uint32_t control = uint32_t(ipc::process_kind_t::control);

// A packet of its own per desktop session: a packet object is posted to
// several fibers, and each connection writes it on its own.
template <typename Make>
void to_discovery_front_ends(service_t& service, Make make) {
    for (uint32_t session : service.discovery_sessions())
        (void)service.post_to_all_connections(frontend, session, prot::packet_ref_t(make()));
}

uint32_t forward_target_session(service_t& service, const collab::forward_ipc_packet_msg_t& m) {
    if (m.any_session)
        return any_desktop_session;
    uint32_t session = 0;
    if (service.launcher() && service.launcher()->current_desktop_session(session))
        return session;
    // Without any desktop session known the packet would reach nobody:
    // every desktop session's GUI processes get it instead.
    const uint32_t active = base::session_provider_get()->current_session();
    return active == base::session_provider_t::no_session ? any_desktop_session : active;
}

void forward_ipc_packet(service_t& service, const collab::forward_ipc_packet_msg_t& m) {
    prot::packet_ref_t packet = m.packet.load();
    if (!packet)
        return;
    if (fiber::fiber_ref_t target = m.target.load()) {
        fiber::post(target.get(), fiber::msg_ref_t(new send_packet_msg_t(packet.get())));
        return;
    }
    const uint32_t session = forward_target_session(service, m);
    (void)service.post_to_all_connections(control, session, packet);
    (void)service.post_to_all_connections(frontend, session, packet);
}

}  // namespace

bool handle_update_row(service_t& service, const fiber::msg_ref_t& m) {
    if (auto* data = fiber::msg_as<discovery::data_updated_msg_t>(m)) {
        to_discovery_front_ends(service, [&] { return new ipc::discovery_ipc_peer_t(data->peer); });
    } else if (auto* list = fiber::msg_as<discovery::list_updated_msg_t>(m)) {
        to_discovery_front_ends(service,
                                [&] { return new ipc::discovery_ipc_peer_list_t(list->peers); });
        if (service.wol_service())
            service.wol_service()->forward(m);
    } else if (auto* status = fiber::msg_as<discovery::status_changed_msg_t>(m)) {
        to_discovery_front_ends(
            service, [&] { return new ipc::discovery_ipc_state_t(uint32_t(status->status)); });
    } else if (auto* config = fiber::msg_as<telemetry::config_available_msg_t>(m)) {
        service.post_to_every_connection([&] {
            return fiber::msg_ref_t(new telemetry::config_available_msg_t(
                config->config.load().get(), config->stamp, config->value));
        });
    } else if (auto* forward = fiber::msg_as<collab::forward_ipc_packet_msg_t>(m)) {
        forward_ipc_packet(service, *forward);
    } else {
        return false;
    }
    return true;
}

}  // namespace service
