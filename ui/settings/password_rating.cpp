#include "ui/settings/password_rating.h"

#include "service/admission/access_password.h"

namespace settings {

password_verdict_t rate_passwords(const base::string_t& first, const base::string_t& second,
                                  const password_in_use_t& in_use) {
    const bool equal = first == second;
    const base::string_t& p = first.length() > second.length() ? first : second;
    password_verdict_t v;
    double score = 0;
    const bool acceptable = service::password_acceptable(p, &score);
    if (!equal && !first.empty() && !second.empty()) {
        v.rating = password_rating_t::not_matching;
    } else if (!acceptable) {
        v.rating = password_rating_t::weak;
    } else if (in_use && in_use(p)) {
        v.rating = password_rating_t::in_use;
    } else if (p.length() >= 10 && score > 30) {
        v.rating = password_rating_t::safe;
    } else {
        v.rating = password_rating_t::medium;
    }
    v.ok_enabled = (v.rating == password_rating_t::medium || v.rating == password_rating_t::safe) &&
                   !first.empty() && !second.empty();
    return v;
}

profile_password_index_t::profile_password_index_t(base::config_store_t& config)
    : store_(&config, this) {}

profile_password_index_t::~profile_password_index_t() { forget(); }

void profile_password_index_t::forget() {
    for (auto& [digest, salt] : digests_) {
        digest.wipe();
        salt.wipe();
    }
    digests_.clear();
}

void profile_password_index_t::on_profiles_changed(const base::string_t&, int32_t) {
    stale_ = true;
}

bool profile_password_index_t::in_use(const base::string_t& password) {
    // Cleared before the read: a change during it makes the next call read
    // again.
    if (stale_.exchange(false)) {
        forget();
        digests_ = store_.password_digests();
    }
    bool match = false;
    for (const auto& [digest, salt] : digests_) {
        base::shared_buffer_t offered = service::password_digest(password, salt);
        match = match || service::digests_equal(digest, offered);
        offered.wipe();
    }
    return match;
}

const char* password_rating_key(password_rating_t rating) {
    switch (rating) {
    case password_rating_t::not_matching: return "qx.cfg.sec.access.not_matching";
    case password_rating_t::weak: return "qx.cfg.sec.strength.weak";
    case password_rating_t::in_use: return "qx.cfg.sec.strength.already_in_use";
    case password_rating_t::medium: return "qx.cfg.sec.strength.medium";
    case password_rating_t::safe: return "qx.cfg.sec.strength.safe";
    }
    return "qx.cfg.sec.strength.weak";
}

const char* password_rating_colour(password_rating_t rating) {
    switch (rating) {
    case password_rating_t::medium: return "#FFFF90";
    case password_rating_t::safe: return "#90FF90";
    default: return "#FF9090";
    }
}

}  // namespace settings
