// base/threads/atomic.h: atomic operations on plain integer locations of 8, 16 or
// 32 bits (signed or unsigned) and atomic booleans over one byte.
//
// A location is an ordinary integer that is touched only through these
// calls. Every read-modify-write is one locked instruction and a full
// barrier (sequentially consistent). Loads are plain reads (relaxed: the
// same instruction, but visible to the race checkers as atomic).
#pragma once

#include <cstdint>
#include <type_traits>

namespace base {

template <typename T>
concept atomic_integer = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                         (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

// ---- integers: results are the new value unless said otherwise ----

template <atomic_integer T>
inline T atomic_increment(T& location) {
    return __atomic_add_fetch(&location, T(1), __ATOMIC_SEQ_CST);
}

// 0 means the last reference went away.
template <atomic_integer T>
inline T atomic_decrement(T& location) {
    return __atomic_sub_fetch(&location, T(1), __ATOMIC_SEQ_CST);
}

// `n` of either signedness is converted to the element type first
// (wrapping, as unsigned arithmetic does).
template <atomic_integer T, atomic_integer N>
inline T atomic_add(T& location, N n) {
    return __atomic_add_fetch(&location, static_cast<T>(n), __ATOMIC_SEQ_CST);
}

template <atomic_integer T>
inline T atomic_pre_increment(T& location) {
    return atomic_increment(location);
}
template <atomic_integer T>
inline T atomic_pre_decrement(T& location) {
    return atomic_decrement(location);
}
// The old value.
template <atomic_integer T>
inline T atomic_post_increment(T& location) {
    return __atomic_fetch_add(&location, T(1), __ATOMIC_SEQ_CST);
}
// The old value.
template <atomic_integer T>
inline T atomic_post_decrement(T& location) {
    return __atomic_fetch_sub(&location, T(1), __ATOMIC_SEQ_CST);
}

template <atomic_integer T>
inline T atomic_load(const T& location) {
    return __atomic_load_n(&location, __ATOMIC_RELAXED);
}
template <atomic_integer T>
inline T atomic_read(const T& location) {
    return atomic_load(location);
}

// Stores `desired` if the location holds `expected`; returns the value
// found before (equal to `expected` exactly when it stored).
template <atomic_integer T>
inline T atomic_compare_exchange(T& location, T expected, T desired) {
    __atomic_compare_exchange_n(&location, &expected, desired, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

// The old value.
template <atomic_integer T>
inline T atomic_exchange(T& location, T value) {
    return __atomic_exchange_n(&location, value, __ATOMIC_SEQ_CST);
}

// A plain store, then an exchange as the barrier; the value exchanged out
// (normally the one just stored).
template <atomic_integer T>
inline T atomic_store(T& location, T value) {
    __atomic_store_n(&location, value, __ATOMIC_RELAXED);
    return atomic_exchange(location, value);
}
template <atomic_integer T>
inline T atomic_init_zero(T& location) {
    return atomic_store(location, T(0));
}

// Returns `value`.
template <atomic_integer T>
inline T atomic_assign(T& location, T value) {
    atomic_exchange(location, value);
    return value;
}

// True when the old value differed from `value`.
template <atomic_integer T>
inline bool atomic_exchange_changed(T& location, T value) {
    return atomic_exchange(location, value) != value;
}

// ---- booleans: one byte, 0 false, anything else true ----

inline void atomic_byte_init(uint8_t& location) { atomic_store(location, uint8_t(0)); }
inline void atomic_byte_store(uint8_t& location, bool value) {
    atomic_store(location, uint8_t(value));
}
inline bool atomic_bool_load(const uint8_t& location) { return atomic_load(location) != 0; }
inline bool atomic_bool_read(const uint8_t& location) { return atomic_bool_load(location); }
// True when the stored value (as a bool) differed from `value`.
inline bool atomic_bool_exchange_changed(uint8_t& location, bool value) {
    return (atomic_exchange(location, uint8_t(value)) != 0) != value;
}
// The old value.
inline bool atomic_bool_exchange(uint8_t& location, bool value) {
    return atomic_exchange(location, uint8_t(value)) != 0;
}
// Returns `value`.
inline bool atomic_byte_exchange(uint8_t& location, bool value) {
    atomic_exchange(location, uint8_t(value));
    return value;
}
// Compare-and-swap; returns the old value as a bool, not whether it
// swapped.
inline bool atomic_byte_compare_exchange(uint8_t& location, bool expected, bool desired) {
    return atomic_compare_exchange(location, uint8_t(expected), uint8_t(desired)) != 0;
}
inline bool atomic_bool_equals(const uint8_t& location, bool value) {
    return atomic_bool_load(location) == value;
}
inline bool atomic_bool_differs(const uint8_t& location, bool value) {
    return atomic_bool_load(location) != value;
}

}  // namespace base
