#include "telemetry/components.h"

#include "telemetry/download_job.h"

#include "base/text/string.h"
#include "telemetry/telemetry_packets.h"

namespace telemetry {

download_listener_t::~download_listener_t() = default;

namespace {
std::atomic<uint32_t> logoffs{0};
}

telemetry_t::telemetry_t() : logger_("telemetry") {}

void telemetry_t::start(vexnet::relay_conn_t*, base::config_store_t*) {
    started_ = true;
    logger_.info("telemetry started (nothing is sent by this build)");
}

void telemetry_t::record_logoff() {
    logoffs.fetch_add(1);
    logger_.info("telemetry event logoff (server_enabled_sending)");
}

void telemetry_t::record_event(const prot::packet_t& packet) {
    logger_.debug("telemetry event of packet %u dropped", packet.type_code());
}

uint32_t telemetry_t::on_server_answer(const telemetry_response_pkt_t& answer) {
    switch (answer.kind) {
    case telemetry_response_pkt_t::kind_settings:
        server_enabled_sending_ = !answer.rules.empty();
        logger_.info("telemetry settings: %zu rules, sending %s", answer.rules.size(),
                     server_enabled_sending_ ? "enabled" : "disabled");
        for (const telemetry_rule_t& r : answer.rules)
            logger_.debug("telemetry rule: kind %u, category %u.%u, level %u, mask 0x%x", r.kind,
                          r.category, r.subcategory, r.level, r.mask);
        break;
    case telemetry_response_pkt_t::kind_batch_acknowledged:
        logger_.info("telemetry batch %u acknowledged", answer.acknowledged_batch);
        break;
    case telemetry_response_pkt_t::kind_consents_acknowledged:
        logger_.info("telemetry consents acknowledged: %zu records", answer.consents.size());
        for (const telemetry_consent_t& c : answer.consents)
            logger_.debug("consent acknowledged: client %u, user %u, time %llu, consent %u",
                          c.client_id, c.user_tag, (unsigned long long)c.time_us, c.consent);
        break;
    default: logger_.info("telemetry answer of kind %u ignored", answer.kind); return 0;
    }
    return answer.kind;
}

uint32_t telemetry_t::logoff_count() { return logoffs.load(); }

updater_t::updater_t(vexnet::relay_conn_t*, base::config_store_t*) : logger_("updater") {}

void updater_t::force_update(int32_t flag, int32_t value) {
    logger_.info("update requested (%d, %d): updates are not built", flag, value);
}

null_component_t::null_component_t(bool own_fiber, const base::string_t& name, bool throw_on_quit,
                                   const char* what)
    : msg_publisher_t(own_fiber, name, throw_on_quit), what_(what) {}

void null_component_t::on_fiber_start() { logger_.info("%s started", what_); }

void null_component_t::on_stop() { logger_.info("%s stopped", what_); }

void null_component_t::on_message(const fiber::msg_ref_t& message) {
    logger_.debug("%s drops %s", what_, fiber::msg_name(message.get()).c_str());
}

notifications_t::notifications_t()
    : null_component_t(true, "notifications", true, "notifications") {}

void notifications_t::on_message(const fiber::msg_ref_t& message) {
    auto* ensure = fiber::msg_as<ensure_notification_service_msg_t>(message);
    if (!ensure) {
        null_component_t::on_message(message);
        return;
    }
    if (served_.insert(ensure->desktop_session()).second)
        logger_.info("notification service of desktop session %u runs", ensure->desktop_session());
}

notification_client_t::notification_client_t()
    : null_component_t(true, "", false, "notification client") {}

remote_config_t::remote_config_t(base::config_store_t*, vexnet::relay_conn_t*)
    : null_component_t(true, "ancl", true, "remote configuration") {}

void remote_config_t::refresh() { logger_.debug("remote configuration: nothing to fetch"); }

void* config_available_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &config;
    case 1: return &stamp;
    case 2: return &value;
    default: return nullptr;
    }
}

}  // namespace telemetry
