#include "service/admission/feature_state.h"

#include "base/errors/exception.h"

namespace service {

bool feature_state_t::is_active() const {
    const uint32_t needed = supported_bit | allowed_bit | enabled_bit;
    return (bits_ & needed) == needed;
}

void feature_state_t::set_allowed(bool on) {
    bits_ = on ? bits_ | allowed_bit : bits_ & ~allowed_bit;
}

uint32_t feature_state_t::set_enabled(bool on) {
    if (on)
        bits_ = (bits_ | enabled_bit) & ~disabled_bit;
    else
        bits_ = (bits_ | disabled_bit) & ~enabled_bit;
    return bits_;
}

void feature_state_t::set_supported(bool on) {
    bits_ = on ? bits_ | supported_bit : bits_ & ~supported_bit;
}

base::string_t feature_state_t::to_string() const {
    base::string_t text("(");
    if (is_enabled())
        text.append("enabled ");
    if (is_disabled())
        text.append("disabled ");
    text.append(is_allowed() ? "allowed " : "forbidden ");
    text.append(is_supported() ? "supported" : "unsupported");
    text.append(")");
    return text;
}

feature_state_t permission_state_set_t::state(uint32_t index) const {
    if (index >= permission_count)
        throw base::invalid_argument_exception_t("perm", index);
    return states_[index];
}

feature_state_t& permission_state_set_t::state_ref(uint32_t index) {
    if (index >= permission_count)
        throw base::invalid_argument_exception_t("perm", index);
    return states_[index];
}

}  // namespace service
