#include "telemetry/rule_filter.h"

namespace telemetry {

namespace {

constexpr uint8_t no_opinion = 255;

}  // namespace

telemetry_rule_filter_t::telemetry_rule_filter_t() : logger_("telemetry_rules") { reset(); }

void telemetry_rule_filter_t::reset() {
    pair_rules_.clear();
    category_rules_.clear();
    category_rules_.push_back({255, 1, 0});
}

void telemetry_rule_filter_t::apply(const std::vector<telemetry_rule_t>& rules) {
    reset();
    for (const telemetry_rule_t& r : rules)
        add(r);
}

void telemetry_rule_filter_t::add(const telemetry_rule_t& r) {
    logger_.debug("rule %s %u %u, level %u, mask 0x%x", r.kind == 1 ? "category" : "subcategory",
                  r.category, r.subcategory, r.level, r.mask);
    auto held = [](const std::vector<rule_t>& rules, uint16_t key) {
        for (const rule_t& rule : rules)
            if (rule.key == key)
                return true;
        return false;
    };
    if (r.kind == 0) {
        const uint16_t key = uint16_t(r.category * 256 + r.subcategory);
        if (!held(pair_rules_, key))
            pair_rules_.push_back({key, r.level, r.mask});
    } else if (r.kind == 1) {
        if (!held(category_rules_, r.category))
            category_rules_.push_back({r.category, r.level, r.mask});
    }
}

bool telemetry_rule_filter_t::passes(uint16_t category, uint32_t consent_mask) const {
    auto look = [&](const std::vector<rule_t>& rules, uint16_t key, uint8_t& level) {
        level = no_opinion;
        uint32_t mask = 0;
        for (const rule_t& rule : rules)
            if (rule.key == key) {
                level = rule.level;
                mask = rule.mask;
                break;
            }
        return level != 0 && (consent_mask & mask) == mask;
    };
    const uint8_t cat = category_of(category);
    uint8_t pair_level = 0;
    uint8_t category_level = 0;
    if (!look(pair_rules_, uint16_t(cat * 256 + subcategory_of(category)), pair_level))
        return false;
    if (!look(category_rules_, cat, category_level))
        return false;
    return uint8_t(pair_level & category_level) != no_opinion;
}

}  // namespace telemetry
