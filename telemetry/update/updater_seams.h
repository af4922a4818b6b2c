// telemetry/update/updater_seams.h: the places of the updater that tests
// replace, apart from the updater so the service's options can hold them
// without the relay connection's headers.
#pragma once

#include <functional>
#include <vector>

#include "base/text/string.h"

namespace base {
class clock_source_t;
}

namespace telemetry {

// The places tests replace.
struct updater_seams_t {
    // The executable to replace; empty: the running one ("/proc/self/exe").
    base::string_t executable;
    // Starts the finishing run `program` with `arguments`; false when it
    // could not. Empty: a detached child process.
    std::function<bool(const base::string_t& program, const std::vector<base::string_t>& arguments)>
        launch;
    // The clock of the activity check and of the transfers' time-outs
    // (null: the boot clock).
    const base::clock_source_t* clock = nullptr;
    // Called after each step of an install; true stops the install right
    // there, as a process killed at that point would (tests of interrupted
    // installs). Steps: "link", "chmod", "rename".
    std::function<bool(const char* step)> interrupt;
};

}  // namespace telemetry
