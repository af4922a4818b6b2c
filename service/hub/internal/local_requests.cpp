#include "service/hub/internal/local_requests.h"

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "service/admission/permission_profile.h"
#include "service/hub/config_flag.h"

namespace service {

bool outgoing_allowed(const base::config_store_t& config, uint32_t request_type,
                      uint32_t outgoing_sessions) {
    if (request_type != local_outgoing_session)
        return true;
    base::string_t text;
    uint32_t limit = 0;
    if (config.get_from(base::config_store_t::all_layers, "qx.session.limit_outgoing", text,
                        nullptr, nullptr) &&
        !base::string_to_u32(text, limit)) {
        base::logger_t("service").warning("qx.session.limit_outgoing is not a number; no limit");
        limit = 0;
    }
    return limit == 0 || outgoing_sessions < limit;
}

bool direct_allowed(const base::config_store_t& config, uint32_t request_flags) {
    return !(request_flags & 1) && config_flag_or(config, "qx.vexnet.direct", true);
}

std::vector<uint8_t> greeting_packets(const greeting_facts_t& facts) {
    constexpr uint32_t backend = 2, frontend = 3, control = 4;
    std::vector<uint8_t> codes;
    if (facts.config_handshake)
        codes.push_back(0x62);
    if (facts.kind == control) {
        codes.push_back(0x1a);
        codes.push_back(0x6f);
    }
    codes.push_back(0x2a);
    codes.push_back(0x07);
    if (facts.kind == frontend && facts.discovery)
        codes.push_back(0x46);
    if (facts.kind == backend && facts.backend_items)
        codes.push_back(0x66);
    return codes;
}

}  // namespace service
