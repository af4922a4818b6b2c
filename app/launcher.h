// app/launcher.h: starts the program's roles as child processes: an
// argument vector and execve, never a shell. Everything the child needs is
// built before fork; the child then calls only async-signal-safe functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "service/hub/launcher.h"

namespace ipc {
class ipc_namespace_t;
enum class process_kind_t : uint32_t;
}  // namespace ipc

namespace app {

// One prepared start: what the child executes and as whom.
struct launch_command_t {
    std::vector<std::string> argv;  // argv[0] is the program path
    // Full environment of the child; `inherit_environment` keeps ours.
    bool inherit_environment = true;
    std::vector<std::string> environment;  // "NAME=value"
    // Identity change (a root service starting a session user's process).
    bool change_user = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
};

// Runs a prepared command. The default forks and execs; tests record.
class spawner_t {
public:
    spawner_t();
    spawner_t(const spawner_t&) = delete;
    spawner_t& operator=(const spawner_t&) = delete;
    virtual ~spawner_t();

    // The child's pid, 0 on failure. `before_exec` runs in the parent after
    // fork and before the child may exec (the child waits for it), so the
    // child is registered before it can look itself up.
    virtual int32_t spawn(const launch_command_t& command, void (*before_exec)(void*, int32_t),
                          void* context);
};

// Variables of a desktop session, voted from the environments of the
// user's processes in that session (x11::find_session_environment); tests
// give their own.
class session_environment_source_t {
public:
    session_environment_source_t();
    session_environment_source_t(const session_environment_source_t&) = delete;
    session_environment_source_t& operator=(const session_environment_source_t&) = delete;
    virtual ~session_environment_source_t();

    // Appends NAME/value pairs; false when nothing is known.
    virtual bool find(uint32_t uid, const base::string_t& seat, const base::string_t& session,
                      std::vector<std::pair<std::string, std::string>>& out);
};

// What a backend is started with (declared beside the hub's launcher
// interface).
using backend_start_request_t = service::backend_start_request_t;

// Front-end launch modes.
constexpr uint32_t frontend_mode_plain = 0;          // "--frontend" [address]
constexpr uint32_t frontend_mode_accept = 1;         // "--accept"
constexpr uint32_t frontend_mode_file_transfer = 2;  // "--file-transfer" address

// Not thread-safe: one owner (the role's control thread).
class process_launcher_t : public service::launcher_t {
public:
    // `space` and the optional collaborators are borrowed and outlive the
    // launcher; null `spawner` forks and execs, null `environment` finds
    // nothing. `program` is the full path of this executable.
    process_launcher_t(ipc::ipc_namespace_t* space, const base::string_t& program,
                       spawner_t* spawner = nullptr,
                       session_environment_source_t* environment = nullptr);
    process_launcher_t(const process_launcher_t&) = delete;
    process_launcher_t& operator=(const process_launcher_t&) = delete;
    ~process_launcher_t() override;

    // The kind of a child the launcher does not register (it registers
    // itself, or never).
    static constexpr ipc::process_kind_t unregistered = ipc::process_kind_t(0);

    // Invalid handle on failure.
    base::process_handle_t launch_frontend_process(uint32_t mode,
                                                   const base::string_t& argument) override;
    // "--frontend" address, or "--file-transfer" address; an empty
    // address starts a plain front end.
    base::process_handle_t start_frontend_for_address(const base::string_t& address,
                                                      bool file_transfer);
    // "--backend" ["--elevated"]; the pid, 0 on failure. The child finds
    // its desktop session itself (prepare_user_environment).
    int32_t start_backend(const backend_start_request_t& request) override;
    // "--tray", unless a live tray is registered for `session` (the child
    // joins its desktop session as start_backend's does).
    bool start_tray(uint32_t session) override;
    // "--unblock-input" with the ids.
    bool start_unblock_input(const std::vector<int32_t>& device_ids) override;
    // "--settings", or "--settings:<name>" for a page other than 0 and 1.
    bool start_settings(uint32_t page) override;
    // Unless a global-settings process is registered: page 1 gives
    // "--admin-settings", any other "--admin-settings:<name>".
    bool start_admin_settings(uint32_t page) override;
    // The started service's handle; invalid on failure.
    base::process_handle_t start_local_service();
    bool start_playback_browser();
    // The installed session provider's active desktop session; false when
    // it knows none.
    [[nodiscard]] bool current_desktop_session(uint32_t& session) const override;
    // The "play" child of a recording.
    bool start_play(const base::string_t& path) override;

    // Children from now on run as `uid` in that desktop session's
    // environment when the namespace is global; for a local namespace the
    // children keep this process's identity and environment.
    void prepare_user_environment(uint32_t uid, const base::string_t& display_name,
                                  const base::string_t& seat, const base::string_t& session);
    const launch_command_t& template_command() const { return template_; }

    // Backends start from `path` instead of this executable, with
    // "--namespace=<name>" added (stand-in backends of tests and demos).
    void set_backend_program(const std::string& path) { backend_program_ = path; }

    // The argument vector of a start, program path first (for tests).
    std::vector<std::string> make_argv(std::initializer_list<std::string> args) const;

private:
    // In the global namespace, before a child of the active desktop
    // session starts: prepare_user_environment with the session provider's
    // user, display, seat and session; with `as_root` the child keeps this
    // process's identity and takes only the session's display variables.
    // No active user: every start is refused until one is known.
    void join_active_session(bool as_root);
    // Starts argv; registers the child `starting` as `kind` unless it is
    // unregistered.
    base::process_handle_t start(std::vector<std::string> argv, ipc::process_kind_t kind);

    base::logger_t logger_;
    ipc::ipc_namespace_t* space_;
    std::string program_;
    std::string backend_program_;
    spawner_t own_spawner_;
    spawner_t* spawner_;
    session_environment_source_t own_environment_;
    session_environment_source_t* environment_;
    launch_command_t template_;
};

// Writes ("/etc/xdg/autostart/" in production) or removes the desktop
// entry that starts `program` "--tray" at every desktop login. An existing
// entry is always removed first. False when the write failed.
bool tray_autostart_write(bool write, const base::string_t& folder, const base::string_t& program);

// Reaps every ended child without blocking (the SIGCHLD handler's body;
// async-signal-safe).
void reap_children();

}  // namespace app
