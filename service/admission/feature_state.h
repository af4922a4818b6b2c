// service/admission/feature_state.h: the state of one session feature or permission
// (allowed, switched on or off, supported by the peer) and the 17 states
// of a session's permissions. Plain values, copied freely.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "service/admission/permission_names.h"

namespace service {

class feature_state_t {
public:
    static constexpr uint32_t allowed_bit = 1;
    static constexpr uint32_t enabled_bit = 2;
    static constexpr uint32_t disabled_bit = 4;
    static constexpr uint32_t supported_bit = 8;

    feature_state_t() = default;  // supported only
    feature_state_t(const feature_state_t&) = default;
    feature_state_t& operator=(const feature_state_t&) = default;

    void copy(const feature_state_t& other) { bits_ = other.bits_; }
    // A raw word is kept as given, enabled and disabled together included.
    void assign_bits(uint32_t word) { bits_ = word; }
    uint32_t bits() const { return bits_; }

    bool is_allowed() const { return bits_ & allowed_bit; }
    bool is_forbidden() const { return !is_allowed(); }
    bool is_enabled() const { return bits_ & enabled_bit; }
    bool is_disabled() const { return bits_ & disabled_bit; }
    bool is_supported() const { return bits_ & supported_bit; }
    // Supported, allowed and enabled; the disabled bit is not looked at.
    bool is_active() const;

    void set_allowed(bool on);
    // Keeps enabled and disabled exclusive; returns the new word.
    uint32_t set_enabled(bool on);
    void enable() { set_enabled(true); }
    void disable() { set_enabled(false); }
    void set_supported(bool on);

    // "(enabled disabled allowed|forbidden supported|unsupported)", the
    // first two only when set.
    base::string_t to_string() const;

private:
    uint32_t bits_ = supported_bit;
};

// One state per permission index, every one new (supported only) at first.
class permission_state_set_t {
public:
    // An index above 16 throws base::invalid_argument_exception_t ("perm").
    feature_state_t state(uint32_t index) const;
    feature_state_t& state_ref(uint32_t index);

private:
    feature_state_t states_[permission_count];
};

}  // namespace service
