// base/system/run_program.h: runs a system tool without a shell for its output:
// the program is looked up only in the system's fixed folders, so neither
// PATH nor quoting can change what runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace base {

// The first of /usr/bin, /usr/sbin, /bin, /sbin that holds an executable
// `program`; "" when none does.
std::string program_path(const std::string& program);
// Runs `program` (found by program_path) with `args`, standard input and
// error on /dev/null: its standard output, at most `max_output` bytes
// kept; "" when it cannot run.
std::string run_program(const std::string& program, const std::vector<std::string>& args,
                        std::size_t max_output = 1u << 20);

// What run_program_at saw of one run.
struct program_run_t {
    bool started = false;
    bool timed_out = false;  // killed at the deadline
    int exit_status = -1;    // the exit code; -1 when it did not exit normally
    std::string output;      // standard output, at most max_output bytes
};

// Runs the executable at `path` (no shell, no PATH lookup) with `args`,
// standard input and error on /dev/null, in a process group of its own.
// Past `timeout_ms` the group is killed (SIGKILL) and reaped; the call
// never waits longer than that.
program_run_t run_program_at(const std::string& path, const std::vector<std::string>& args,
                             unsigned timeout_ms, std::size_t max_output = 1u << 20);

}  // namespace base
