// bench/support/busy_load.h: a loaded machine for benchmarks that measure
// beside a baseline under load.
#pragma once

#include <sys/types.h>

namespace bench {

// One spinning thread per processor while it lives, in a process of its
// own, so that the processor time of the measured processes does not
// count the load. Off: nothing is started.
class busy_load_t {
public:
    explicit busy_load_t(bool on);
    ~busy_load_t();
    busy_load_t(const busy_load_t&) = delete;
    busy_load_t& operator=(const busy_load_t&) = delete;

private:
    pid_t child_ = -1;
};

}  // namespace bench
