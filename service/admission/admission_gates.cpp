#include "service/admission/admission_gates.h"

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "prot/setup_packets.h"
#include "service/admission/access_list.h"
#include "service/admission/admission_throttle.h"
#include "service/admission/permission_profile.h"
#include "service/hub/config_flag.h"

namespace service {

namespace {

base::logger_t& admission_gates_logger() {
    static base::logger_t log("admission");
    return log;
}

admission_verdict_t refuse(uint32_t outcome, result_t result) {
    admission_verdict_t verdict;
    verdict.outcome = outcome;
    verdict.result = result;
    return verdict;
}

}  // namespace

admission_verdict_t check_admission(const base::config_store_t& config,
                                    const prot::sess_hello_pkt_t& request,
                                    uint32_t incoming_sessions, admission_throttle_t& throttle,
                                    const admission_peer_t& peer) {
    // A fresh installation refuses until logon is switched on.
    if (!config_flag_or(config, "qx.features.accept", true)) {
        admission_gates_logger().info("incoming sessions refused: the feature is off");
        return refuse(admit_refused_logon, desk_rt_logon_disabled);
    }
    if (!config_flag_or(config, "qx.security.login_enabled", false)) {
        admission_gates_logger().info("incoming sessions refused: login is off");
        return refuse(admit_refused_logon, desk_rt_logon_disabled);
    }

    const uint32_t level = request.negotiate();
    if (level == 0) {
        admission_gates_logger().warning("no common protocol level with %u..%u",
                                         request.min_version, request.max_version);
        return refuse(admit_refused_level, desk_rt_invalid_ver);
    }
    admission_gates_logger().info("protocol level %u", level);

    base::string_t text;
    uint32_t limit = 0;
    if (config.get_from(base::config_store_t::all_layers, "qx.session.limit_incoming", text,
                        nullptr, nullptr) &&
        !base::string_to_u32(text, limit)) {
        admission_gates_logger().warning("qx.session.limit_incoming is not a number; no limit");
        limit = 0;
    }
    if (limit != 0 && incoming_sessions >= limit) {
        admission_gates_logger().info("incoming session limit %u reached", limit);
        return refuse(admit_refused_limit, desk_rt_incoming_limit_reached);
    }

    uint8_t locked = 0;
    bool file_manager = true;
    if (uint32_t(request.value) == file_manager_channels &&
        config.get_from(base::config_store_t::all_layers, "qx.security.file_manager", text, &locked,
                        nullptr) &&
        locked && base::string_to_bool(text, file_manager) && !file_manager) {
        admission_gates_logger().warning(
            "file manager session refused: the file manager is locked off");
        return refuse(admit_refused_file_manager, desk_rt_rejected);
    }

    if (throttle.is_blocked(peer.client_id, peer.address)) {
        admission_gates_logger().warning("client %u must wait after failed attempts",
                                         peer.client_id);
        return refuse(admit_refused_throttled, desk_rt_retry_limit_reached);
    }

    if (!acl_allows_peer(config, peer.client_id, peer.alias)) {
        admission_gates_logger().warning("client %u refused by the access list", peer.client_id);
        return refuse(admit_refused_acl, desk_rt_acl_denied);
    }

    admission_verdict_t verdict;
    verdict.level = level;
    return verdict;
}

bool would_admit(const base::config_store_t& config, admission_throttle_t& throttle,
                 uint32_t client_id, const base::string_t& alias) {
    if (!config_flag_or(config, "qx.features.accept", true) ||
        !config_flag_or(config, "qx.security.login_enabled", false))
        return false;
    if (throttle.is_blocked(client_id, base::string_t()))
        return false;
    try {
        return acl_allows_peer(config, client_id, alias);
    } catch (const std::exception& e) {
        admission_gates_logger().warning("the access list cannot be read: %s", e.what());
        return false;
    }
}

}  // namespace service
