// app/cli_tools.h: the command-line tools of the program ("--set-password",
// "--get-alias", "--get-id", "--get-status", "--delete-config-cache").
#pragma once

#include <cstdio>

#include "app/cmdline.h"
#include "base/text/string.h"

namespace app {

// Exit code of a role or tool whose subsystem is not built yet.
constexpr int exit_not_built = 2;

// Runs the tool of `mode` against the service of namespace base name
// `prefix`; the process exit code (0 done, 1 refused or no service,
// exit_not_built). Messages for the user go to `out`.
int run_cli_tool(mode_t mode, const base::string_t& prefix, FILE* out);

// "--get-alias", "--get-id", "--get-status": the setting `key` as the
// configuration layers readable by this user give it, one line; exit 1
// when it is not set or the files cannot be read.
int print_setting(const char* key, FILE* out);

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
