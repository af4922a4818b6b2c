// x11/session_environment.h: the environment of a user's desktop session
// (DISPLAY, XAUTHORITY, the session bus...) voted from the environments of
// that user's processes in the session, for programs started from outside
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/system/sysinfo.h"
#include "base/text/string.h"

namespace base {
class clock_source_t;
}  // namespace base

namespace x11 {

using environment_t = std::vector<std::pair<base::string_t, base::string_t>>;

// Parses one environ block (NUL-separated strings) into `out`: "=x" gives
// the empty name, "NAME" without "=" an empty value, and a later string of
// a name already there replaces its value in place.
void parse_environ(const uint8_t* bytes, size_t length, environment_t& out);

struct session_scan_t {
    base::string_t proc_root = "/proc";
    // The user database (tests give a fake one).
    std::function<base::user_info_t(uint32_t)> user_lookup = base::get_user_info;
};

// Every process of `uid` whose XDG_SEAT and XDG_SESSION_ID equal `seat`
// and `session` (or every process of `uid` when both are empty) votes for
// each variable; the most common non-empty value wins, the first seen on a
// tie. Without a voted XAUTHORITY, a readable ~/.Xauthority is used. Never
// fails: unreadable processes are skipped.
environment_t find_session_environment(uint32_t uid, const base::string_t& seat,
                                       const base::string_t& session,
                                       const session_scan_t& scan = session_scan_t());

struct session_wait_t {
    int64_t deadline_us = 30'000'000;
    int64_t retry_us = 500'000;
    const std::atomic<bool>* cancelled = nullptr;  // may be null
    const base::clock_source_t* clock = nullptr;   // null: the system's
    // How the wait between scans is made (tests advance their clock).
    std::function<void(int64_t)> sleep_us;
};

// DISPLAY and XAUTHORITY of the session, scanning again every retry_us
// until XAUTHORITY is found. False ("not found") when the deadline passes
// or `cancelled` is set first; the values found so far are stored anyway.
[[nodiscard]] bool find_session_display(base::string_t& xauthority, base::string_t& display,
                                        uint32_t uid, const base::string_t& seat,
                                        const base::string_t& session,
                                        const session_wait_t& wait = session_wait_t(),
                                        const session_scan_t& scan = session_scan_t());

}  // namespace x11
