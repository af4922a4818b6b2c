// service/admission/login_throttle.h: how long a client that failed to log in
// must wait before it may try again: 0, 1, 10, 20, 60, 300 and 3600 s
// after 0 to 6 failures, a day after 7 or more, counted from its last
// failure on a clock that does not jump. Scheduler thread only.
#pragma once

#include <cstdint>
#include <map>

#include "base/log/log.h"
#include "base/time/clock.h"

namespace service {

class login_throttle_t {
public:
    // `clock` (borrowed) replaces the system's for tests.
    explicit login_throttle_t(const base::clock_source_t* clock = nullptr);

    // The wait in seconds after `failures` failures.
    static uint32_t wait_s(uint32_t failures);

    // True (with a warning naming the wait and the seconds left) while the
    // client's wait has not passed.
    [[nodiscard]] bool is_blocked(uint32_t client_id);
    // A failure counts one more and restarts the wait; a success forgets
    // the client.
    void record(uint32_t client_id, bool success);
    uint32_t failures(uint32_t client_id) const;

private:
    struct entry_t {
        uint32_t failures = 0;
        int64_t last_us = 0;
    };
    int64_t now_us() const;

    base::logger_t logger_;
    const base::clock_source_t* clock_;
    std::map<uint32_t, entry_t> entries_;
};

}  // namespace service
