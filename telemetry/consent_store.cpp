#include "telemetry/consent_store.h"

#include <algorithm>
#include <string>

#include "base/config/config_binding.h"

namespace telemetry {

namespace {

constexpr int32_t system_layer = 6;

// Each non-empty ';' part of the binding's text, parsed and handed to
// `take` in order; a bad part throws after the ones before it were taken.
template <typename F>
void for_each_record(base::config_binding_t& binding, F take) {
    const std::string text = binding.load_string().c_str();
    size_t start = 0;
    while (start <= text.size()) {
        size_t at = text.find(';', start);
        if (at == std::string::npos)
            at = text.size();
        if (at > start)
            take(telemetry_consent_t::parse(text.substr(start, at - start).c_str()));
        start = at + 1;
    }
}

}  // namespace

telemetry_consent_store_t::telemetry_consent_store_t() : logger_("telemetry_consents") {}

telemetry_consent_store_t::~telemetry_consent_store_t() = default;

void telemetry_consent_store_t::open(base::config_store_t& store) {
    unacked_binding_ = std::make_unique<base::config_binding_t>(store, system_layer,
                                                                "qx.telemetry.unacked_consents");
    active_binding_ = std::make_unique<base::config_binding_t>(store, system_layer,
                                                               "qx.telemetry.active_consents");
    mode_binding_ =
        std::make_unique<base::config_binding_t>(store, system_layer, "qx.telemetry.mode");
    unacked_.clear();
    active_.clear();
    load();
}

void telemetry_consent_store_t::load() {
    for_each_record(*unacked_binding_,
                    [this](const telemetry_consent_t& r) { unacked_.push_back(r); });
    for_each_record(*active_binding_,
                    [this](const telemetry_consent_t& r) { active_[r.user_tag] = r; });
    logger_.debug("consents loaded: %zu unacknowledged, %zu active", unacked_.size(),
                  active_.size());
}

uint32_t telemetry_consent_store_t::max_consent() const {
    uint32_t most = 0;
    for (const auto& [tag, record] : active_)
        most = std::max(most, record.consent);
    return most;
}

void telemetry_consent_store_t::update(const telemetry_consent_t& record) {
    unacked_.push_back(record);
    apply_active(record);
    save();
}

void telemetry_consent_store_t::apply_active(const telemetry_consent_t& record) {
    if (record.consent != 0)
        active_[record.user_tag] = record;
    else
        active_.erase(record.user_tag);
}

bool telemetry_consent_store_t::ack(const telemetry_consent_t& record) {
    for (auto it = unacked_.begin(); it != unacked_.end(); ++it) {
        if (it->client_id == record.client_id && it->user_tag == record.user_tag &&
            it->time_us == record.time_us) {
            unacked_.erase(it);
            save();
            return true;
        }
    }
    return false;
}

void telemetry_consent_store_t::clear_all() {
    unacked_.clear();
    active_.clear();
    save();
}

base::string_t telemetry_consent_store_t::text_of(const std::vector<telemetry_consent_t>& records) {
    std::string out;
    for (const telemetry_consent_t& r : records) {
        out += r.to_text().c_str();
        out += ';';
    }
    return base::string_t(out.c_str());
}

void telemetry_consent_store_t::save() {
    logger_.debug("consents saved: %zu unacknowledged, %zu active", unacked_.size(),
                  active_.size());
    if (!unacked_binding_)
        return;
    unacked_binding_->set(text_of(unacked_));
    std::vector<telemetry_consent_t> active;
    for (const auto& [tag, record] : active_)
        active.push_back(record);
    active_binding_->set(text_of(active));
}

}  // namespace telemetry
