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

}  // namespace base
