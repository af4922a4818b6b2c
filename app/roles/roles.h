// app/roles/roles.h: the roles the one executable plays, what each needs, and
// the dispatch from a parsed command line to the role's entry point.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/roles/cmdline.h"
#include "base/text/string.h"

namespace ipc {
class ipc_namespace_t;
}

namespace app {

class process_launcher_t;

struct role_t {
    mode_t mode;
    uint32_t process_kind;   // IPC namespace kind; 0 none
    const char* short_name;  // role column of the trace (at most 15 characters)
    bool gui;
    bool built;  // false: the entry logs "not built yet" and fails
};

// The row of a mode (every mode has one).
const role_t& role_of(mode_t mode);

// The program's version: 6.4.2. Records it (first call wins) and returns
// its text.
base::string_t record_program_version();

// A custom prefix from QX_PREFIX (lower-case letters and digits, 1 to 24)
// until the custom-client tables carry one; null when unset or invalid
// (an invalid value is reported on `err`).
const char* custom_prefix_from_environment(FILE* err);

// What main hands the role.
struct role_context_t {
    command_line_t command;
    base::string_t program;                 // full path of this executable
    base::string_t prefix;                  // namespace base name
    ipc::ipc_namespace_t* space = nullptr;  // found for non-service roles; may be closed
    process_launcher_t* launcher = nullptr;
    int signal_fd = -1;  // stop signals (service roles)
};

// The last action after a crash of a role's process (see
// set_crash_action); null for roles that leave nothing behind. The backend
// gives back the keyboards and mice it blocked and releases the keys and
// buttons it holds.
using crash_action_t = void (*)();
crash_action_t crash_action_of(mode_t mode);

// Runs the role of ctx.command.mode, its crash action installed first; the
// process exit code.
int run_role(role_context_t& ctx);

}  // namespace app
