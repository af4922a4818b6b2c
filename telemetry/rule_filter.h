// telemetry/rule_filter.h: which events the telemetry server wants, from
// the rules of its settings answer. A rule names a category pair or a whole
// category, with a level (0 blocks, 255 no opinion, any other admits) and a
// consent mask whose bits must all be in the event's consent mask. With no
// rules from the server only the telemetry system's own category (255)
// passes. Used on the service's main fiber only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "telemetry/telemetry_records.h"

namespace telemetry {

class telemetry_rule_filter_t {
public:
    telemetry_rule_filter_t();

    // Only the built-in rule: category 255 at level 1, mask 0.
    void reset();
    // reset, then the rules in order; the first rule of a pair or category
    // wins, unknown kinds are skipped.
    void apply(const std::vector<telemetry_rule_t>& rules);
    // `category`: the category in the low byte, the subcategory in the high
    // byte; `consent_mask`: the consent bits the event carries.
    bool passes(uint16_t category, uint32_t consent_mask) const;

private:
    struct rule_t {
        uint16_t key;  // category × 256 + subcategory, or the category
        uint8_t level;
        uint32_t mask;
    };
    void add(const telemetry_rule_t& rule);

    base::logger_t logger_;
    std::vector<rule_t> pair_rules_;
    std::vector<rule_t> category_rules_;
};

}  // namespace telemetry
