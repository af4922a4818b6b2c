// base/time/backoff.h: the randomised exponential back-off between connection
// attempts.
#pragma once

#include <cstdint>

namespace base {

// Randomised exponential delay between connection attempts, in
// milliseconds. Not synchronised: one owner at a time.
class backoff_t {
public:
    backoff_t();  // factor 3, jitter 0.2, current = initial = 5000, maximum 60000

    void set_factor(double factor) { factor_ = factor; }
    void set_jitter(double jitter) { jitter_ = jitter; }
    // Also raises the maximum to `ms` when it is smaller.
    void set_initial(uint32_t ms);
    // Also lowers the initial delay to `ms` when it is larger.
    void set_maximum(uint32_t ms);

    // current = initial; returns it.
    uint32_t reset();
    // current = min(maximum, current * factor, truncated).
    void advance();
    // The current delay D moved by up to D * jitter either way (random),
    // without advancing; never below 0.
    uint32_t jittered() const;
    // jittered(), then advance().
    uint32_t next();

    double factor() const { return factor_; }
    double jitter() const { return jitter_; }
    uint32_t current() const { return current_; }
    uint32_t initial() const { return initial_; }
    uint32_t maximum() const { return maximum_; }

private:
    double factor_ = 3.0;
    double jitter_ = 0.2;
    uint32_t current_ = 5000;
    uint32_t initial_ = 5000;
    uint32_t maximum_ = 60000;
};

}  // namespace base
