// app/roles/cli_tools.h: the command-line tools of the program ("--set-password",
// "--get-alias", "--get-id", "--get-status", "--delete-config-cache").
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/roles/cmdline.h"
#include "base/text/string.h"

namespace base {
struct process_handle_t;
}
namespace ipc {
class ipc_namespace_t;
}
namespace prot {
class packet_t;
}

namespace app {

// Exit code of a role or tool whose subsystem is not built yet.
constexpr int exit_not_built = 2;

// Runs the tool of `mode` against the service of namespace base name
// `prefix`; the process exit code (0 done, 1 refused or no service,
// exit_not_built). Messages for the user go to `out`.
int run_cli_tool(mode_t mode, const base::string_t& prefix, FILE* out);

// Connects to the service, sends `packet` after the hello, says the
// connection is done and waits (up to 5 s) until the service has read it
// and closed its side. Runs its own fiber scheduler: any thread that runs
// none. False when the service cannot be reached or did not take it.
bool send_to_service(ipc::ipc_namespace_t& space, const base::process_handle_t& service,
                     const prot::packet_t& packet);

// "--get-alias", "--get-id": the setting `key` as the configuration
// layers readable by this user give it, one line; exit 1 with "<key> is
// not set." when no file sets it (a value equal to the built-in default
// counts as not set) or with the reason when the files cannot be read.
int print_setting(const char* key, FILE* out);
// "--get-status": the relay state as a number and its word ("0 offline",
// "1 connecting", "2 online", "3 failed"); exit 1 when no service has
// written it, or its last word was offline (printed as "0 offline (...)":
// the built-in default).
int print_relay_state(FILE* out);
// The word of a relay state number ("unknown" past 3).
const char* relay_state_name(uint32_t state);

// "--delete-config-cache": asks the running service to drop its cached
// remote configuration. Refused (exit 1, nothing sent) for a non-root user
// of an installed system.
int delete_config_cache(const base::string_t& prefix, FILE* out);

// One line from `fd` without its line end (and a trailing CR); a terminal
// gets its echo switched off for the read and back on. False when nothing
// at all could be read.
bool read_password_line(int fd, base::string_t& password);
// "--set-password": the password from `input_fd`, refused (exit 1, one
// line, nothing written) when the configuration files cannot be written,
// when it is empty or too weak, or when a profile already has it; else set
// on "_unattended_access" (defined first when it is not) and exit 0.
int set_access_password_command(int input_fd, FILE* out);

}  // namespace app
