// The service's control rows of the hub dispatcher.
#include "service/hub/internal/control_rows.h"

#include <unistd.h>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/system/session_provider.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "service/hub/hub_packets.h"
#include "service/hub/internal/admin_unlock.h"
#include "service/hub/launcher.h"
#include "service/hub/packet_msg.h"
#include "service/hub/picture_requests.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"
#include "service/platform/trace_collect.h"
#include "telemetry/components.h"
#include "telemetry/config/vxcl_service.h"
#include "telemetry/telemetry_service.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/relay_config.h"

namespace service {

// Answers to a local process drop the result of ipc_socket_t::send: it
// fails only after the stream reported its close, and that close message
// ends the connection's loop, so the answer has no reader left.

namespace {

using kind_t = ipc::process_kind_t;

// The cached signed client configuration; removed so the next fetch
// starts clean.
constexpr const char* cached_config_key = "qx.vxcl.cached_config.v1";

base::logger_t& log() {
    static base::logger_t logger("service control");
    return logger;
}

bool kind_in(uint32_t kind, std::initializer_list<kind_t> kinds) {
    for (kind_t k : kinds)
        if (kind == uint32_t(k))
            return true;
    return false;
}

// The kinds of this system that send each order.
bool sender_kind(order_t order, uint32_t kind) {
    switch (order) {
    case order_t::stop:
    case order_t::config_reset: return kind_in(kind, {kind_t::control, kind_t::tool});
    case order_t::blocked_inputs: return kind_in(kind, {kind_t::backend});
    case order_t::proxies:
    case order_t::settings_fanout:
        return kind_in(kind, {kind_t::frontend, kind_t::control, kind_t::global_settings,
                              kind_t::settings, kind_t::message_system});
    case order_t::admin_settings: return kind_in(kind, {kind_t::frontend, kind_t::settings});
    case order_t::update_check:
        return kind_in(kind, {kind_t::frontend, kind_t::control, kind_t::settings, kind_t::tool});
    case order_t::update_reinstall: return false;
    }
    return false;
}

const char* order_name(order_t order) {
    switch (order) {
    case order_t::stop: return "stop";
    case order_t::config_reset: return "configuration reset";
    case order_t::proxies: return "proxy settings";
    case order_t::blocked_inputs: return "blocked input devices";
    case order_t::settings_fanout: return "settings change";
    case order_t::admin_settings: return "global settings window";
    case order_t::update_check: return "update check";
    case order_t::update_reinstall: return "reinstall";
    }
    return "order";
}

requester_facts_t facts_of(const service_t& service, const process_identity_t& peer,
                           const base::peer_credential_t& credential) {
    requester_facts_t facts;
    facts.uid = credential.uid;
    facts.kind = peer.kind;
    facts.system = service.is_system();
    uint32_t session = 0;
    const int64_t active_user = base::session_provider_get()->active_user();
    // The active session's number is no uid: its user is compared.
    if (service.launcher() && service.launcher()->current_desktop_session(session) &&
        active_user >= 0) {
        facts.active_known = true;
        facts.active_uid = uint32_t(active_user);
    } else if (!service.is_system()) {
        // A per-user service serves the desktop of the user it runs as.
        facts.active_known = true;
        facts.active_uid = uint32_t(geteuid());
    }
    return facts;
}

// True when taken; a refusal is logged.
bool check(service_t& service, order_t order, const process_identity_t& peer,
           const base::peer_credential_t& credential) {
    if (order_allowed(order, facts_of(service, peer, credential)))
        return true;
    log().warning("%s refused to %s (uid %u, pid %d, kind %u)", order_name(order),
                  peer.label.c_str(), credential.uid, int(credential.pid), peer.kind);
    return false;
}

vexnet::connection_mgr_t* manager(service_t& service) {
    return service.network() ? service.network()->connection_mgr() : nullptr;
}

void on_service_command(service_t& service, const ipc_pkt_12_t& order,
                        const process_identity_t& peer, const base::peer_credential_t& credential) {
    switch (order.command) {
    case 0:
        if (!check(service, order_t::stop, peer, credential))
            return;
        log().info("%s asks the service to stop", peer.label.c_str());
        service.telemetry().logoff();
        fiber::current()->scheduler()->request_quit(0);
        break;
    case 1: log().warning("%s: service command 1 has no effect here", peer.label.c_str()); break;
    case 2:
        (void)service.post_to_connections(uint32_t(kind_t::frontend), peer.session,
                                          prot::packet_ref_t(new ipc::svc_value_pkt_t(1)), false);
        break;
    case 3:
        // An install runs as the service: only the active desktop's user
        // may ask for a check, only root for a reinstall of any build, and
        // the session named is the requester's own.
        if (!check(service, order.argument == 2 ? order_t::update_reinstall : order_t::update_check,
                   peer, credential))
            return;
        if (fiber::fiber_ref_t main = service.main_fiber())
            fiber::post(main.get(), fiber::msg_ref_t(new force_update_msg_t(
                                        order.argument, int32_t(peer.session))));
        break;
    default: break;
    }
}

}  // namespace

bool order_allowed(order_t order, const requester_facts_t& facts) {
    if (facts.uid == 0)
        return true;
    // The machine's configuration of a system service is root's alone. The
    // window that runs as root may be asked for by the active session's
    // user; polkit decides after this (admin_unlock_t).
    if (order == order_t::config_reset && facts.system)
        return false;
    return sender_kind(order, facts.kind) && facts.active_known && facts.uid == facts.active_uid;
}

void replace_blocked_devices(std::vector<int32_t>& devices, const std::vector<int32_t>& ids) {
    size_t capacity = devices.capacity() == 0 ? 5 : devices.capacity();
    while (capacity < ids.size())
        capacity *= 2;
    if (capacity != devices.capacity()) {
        std::vector<int32_t> fresh;
        fresh.reserve(capacity);
        devices.swap(fresh);
    }
    devices.clear();
    for (int32_t id : ids)
        devices.push_back(id);
}

bool handle_control_row(service_t& service, const fiber::msg_ref_t& m,
                        const process_identity_t& peer, const base::peer_credential_t& credential,
                        ipc::ipc_socket_t& socket) {
    const char* label = peer.label.c_str();
    if (auto layer = packet_from<ipc_pkt_07_t>(&socket, m)) {
        if (check(service, order_t::settings_fanout, peer, credential))
            service.broadcast_settings_update(int32_t(layer->layer), fiber::current());
    } else if (auto* update = fiber::msg_as<settings_update_msg_t>(m)) {
        // A notice: a process gone needs none; a closed socket ends the connection.
        (void)socket.send(ipc_pkt_07_t(uint32_t(update->layer)));
    } else if (auto* config = fiber::msg_as<telemetry::config_available_msg_t>(m)) {
        prot::packet_ref_t signed_config = config->config.load();
        if (auto* signed_3d = dynamic_cast<vexnet::relay_pkt_3d_t*>(signed_config.get()))
            // A notice: a process gone needs none; a closed socket ends the connection.
            (void)socket.send(ipc_pkt_62_t(signed_3d, config->stamp, config->value));
    } else if (auto order = packet_from<ipc_pkt_12_t>(&socket, m)) {
        on_service_command(service, *order, peer, credential);
    } else if (auto picture = packet_from<ipc_pkt_3d_t>(&socket, m)) {
        on_picture_request(service, *picture, peer, credential, socket);
    } else if (auto command = packet_from<ipc::ipc_pkt_16_t>(&socket, m)) {
        // Behind the settings updates of the 0x07s the sender sent first:
        // the main fiber reloads those layers before it reconnects.
        if (command->value == 0)
            if (fiber::fiber_ref_t main = service.main_fiber())
                fiber::post(main.get(), fiber::msg_ref_t(new reconnect_msg_t));
    } else if (auto proxies = packet_from<ipc::ipc_proxy_settings_pkt_t>(&socket, m)) {
        if (!check(service, order_t::proxies, peer, credential))
            return true;
        log().debug("proxy settings from %s", label);
        vexnet::connection_mgr_t* mgr = manager(service);
        if (mgr && mgr->proxy_finder().update(proxies->first, proxies->second))
            mgr->reconnect();
        else
            log().info("proxy settings from %s: no reconnect", label);
    } else if (auto devices = packet_from<ipc::ipc_value_list_pkt_t>(&socket, m)) {
        if (!check(service, order_t::blocked_inputs, peer, credential))
            return true;
        log().info("%s %u blocked input devices", devices->values.empty() ? "Unsetting" : "Setting",
                   uint32_t(devices->values.size()));
        replace_blocked_devices(service.blocked_input_devices, devices->values);
    } else if (packet_from<ipc::ipc_delete_config_cache_pkt_t>(&socket, m)) {
        if (!check(service, order_t::config_reset, peer, credential))
            return true;
        log().info("request to delete the config cache from %s", label);
        if (base::config_store_t* store = service.store())
            (void)store->unset(cached_config_key);
        service.refresh_remote_config();
    } else if (auto traces = packet_from<ipc::svc_text_pair_pkt_t>(&socket, m)) {
        on_trace_request(service, *traces, peer, credential);
    } else if (auto page = packet_from<ipc::ipc_pkt_2a_t>(&socket, m)) {
        if (!check(service, order_t::admin_settings, peer, credential))
            return true;
        // The registered process must be the one on the socket: a row
        // naming another pid never reaches polkit.
        if (peer.handle.pid != credential.pid) {
            log().warning("the machine's settings window asked by %s over pid %d's socket", label,
                          int(credential.pid));
            return true;
        }
        if (credential.uid == 0) {
            if (!service.launcher() || !service.launcher()->start_admin_settings(page->value))
                log().warning("the global settings window (page %u) did not start", page->value);
            return true;
        }
        admin_subject_t subject;
        subject.pid = int32_t(credential.pid);
        subject.uid = credential.uid;
        subject.start_time = process_start_time(subject.pid);
        (void)service.admin_unlock().request(page->value, subject, service.main_fiber());
    } else {
        return false;
    }
    return true;
}

}  // namespace service
