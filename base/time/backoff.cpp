#include "base/time/backoff.h"

#include <cstdint>

#include "base/text/encoding.h"

namespace base {

backoff_t::backoff_t() = default;

void backoff_t::set_initial(uint32_t ms) {
    initial_ = ms;
    if (maximum_ < ms)
        maximum_ = ms;
}

void backoff_t::set_maximum(uint32_t ms) {
    maximum_ = ms;
    if (initial_ > ms)
        initial_ = ms;
}

uint32_t backoff_t::reset() {
    current_ = initial_;
    return current_;
}

void backoff_t::advance() {
    const double grown = double(current_) * factor_;
    // Compared as doubles first: a large factor would not fit 32 bits.
    if (!(grown > 0))  // a zero, negative or NaN factor
        current_ = 0;
    else
        current_ = grown >= double(maximum_) ? maximum_ : uint32_t(grown);
}

uint32_t backoff_t::jittered() const {
    const double spread = double(current_) * jitter_;
    if (!(spread >= 1.0))  // also catches a negative or NaN jitter
        return current_;
    // 2 * d fits 32 bits for any jitter up to 1; a larger one is clamped.
    const uint32_t d = spread >= double(UINT32_MAX / 2) ? UINT32_MAX / 2 : uint32_t(spread);
    const int64_t value = int64_t(current_) - d + random_below(2 * d);
    if (value < 0)
        return 0;
    return value > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(value);
}

uint32_t backoff_t::next() {
    const uint32_t delay = jittered();
    advance();
    return delay;
}

}  // namespace base
