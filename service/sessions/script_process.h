// service/sessions/script_process.h: a tunnel script process the session may stop
// later. A pid alone can be reused by any other process by then, so the
// record keeps the owner's uid and the process's start time as well, and
// signals only while all three still match.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace service {

// Field 22 of /proc/<pid>/stat (clock ticks since boot); 0 when the
// process is gone or the line cannot be read.
uint64_t process_start_time(int32_t pid);
// The text of a stat line after the command name, which may itself hold
// blanks and parentheses: the start time, or 0.
uint64_t start_time_of_stat_line(const base::string_t& line);

class script_process_t {
public:
    // Records the process now: false (nothing kept) when it does not run or
    // is not owned by `owner_uid`.
    [[nodiscard]] bool take(int32_t pid, uint32_t owner_uid);
    bool held() const { return pid_ > 0; }
    int32_t pid() const { return pid_; }
    // The same process still runs: pid, owner and start time match.
    bool same_process() const;
    // SIGTERM while same_process; false when nothing was signalled.
    bool stop();
    void clear() { pid_ = 0; }

private:
    int32_t pid_ = 0;
    uint32_t owner_uid_ = 0;
    uint64_t start_time_ = 0;
};

}  // namespace service
