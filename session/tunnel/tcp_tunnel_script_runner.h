// session/tunnel/tcp_tunnel_script_runner.h: runs a tunnel script once the
// tunnels stand, directly or in the desktop's terminal emulator. The file
// lies in a private folder of the user and is removed when the child ends.
#pragma once

#include <string>
#include <vector>

#include "base/system/process.h"
#include "base/text/string.h"

namespace base {
class config_store_t;
}  // namespace base
namespace ipc {
class script_launch_pkt_t;
class script_launch_result_pkt_t;
}  // namespace ipc

namespace tunnel {

// The 0700 folder the script files go to: "<runtime>/quenlix-scripts" of
// XDG_RUNTIME_DIR when that is an absolute path, else
// "<home>/.local/share/quenlix/scripts".
std::string script_folder();
// Removes files a crashed run left in the script folder; the tray calls it
// at start.
void remove_stale_scripts();

// The real path of the program PATH finds for `command` (or of the path
// itself when it holds a "/"); "" when none is executable. "$NAME" looks
// up the program the variable NAME names; unset or empty gives "".
std::string find_command(const std::string& command);

// The argument vector that starts terminal `terminal` (argument 0 and the
// program) running `script`, chosen by how the path ends. `known` is
// cleared when the ending names none of the known terminals ("-e" then).
std::vector<std::string> terminal_argv(const std::string& terminal, const std::string& script,
                                       bool& known);
// Replaces the process with the terminal running the script; returns 0
// only when that fails. Builds nothing and logs nothing once it runs, so a
// freshly forked child may call it.
int exec_terminal(const std::string& terminal, const std::string& script);

// Writes the script to a new file, starts it (in a terminal when asked,
// falling back to running it directly) and returns at once with the
// child's handle; a pid of 0 when nothing could be started. A script
// without "#!" runs through /bin/sh.
base::process_handle_t run_script_file(const base::string_t& script, bool in_terminal);

// The tray's answer to the service's request: runs the script unless
// "qx.features.tcp_tun_script" is off (or not a flag) in `store`, and
// echoes the request's id with the child's handle (pid 0: not run).
ipc::script_launch_result_pkt_t tray_run_tunnel_script(const base::config_store_t& store,
                                                       const ipc::script_launch_pkt_t& request);

}  // namespace tunnel
