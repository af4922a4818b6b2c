#include "session/tunnel/tcp_tunnel_script_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/config/config_store.h"
#include "base/ipc/private_folder.h"
#include "base/log/log.h"
#include "base/system/folders.h"
#include "base/text/encoding.h"
#include "base/text/string_containers.h"
#include "ipc/script_packets.h"
#include "session/tunnel/tcp_tunnel_script.h"

extern char** environ;

namespace tunnel {
namespace {

const base::logger_t& script_runner_logger() {
    static const base::logger_t logger("tcp_tunnel_script");
    return logger;
}

constexpr const char* script_prefix = "quenlix-script-";

bool ends_with(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

std::string real_executable(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return {};
    struct stat info {};
    if (::stat(resolved, &info) != 0 || !S_ISREG(info.st_mode) || ::access(resolved, X_OK) != 0)
        return {};
    return resolved;
}

// Owns the opened script folder; the parents are made 0700 first.
bool open_script_folder(base::private_folder_t& folder) {
    const std::string path = script_folder();
    const std::string parent = path.substr(0, path.rfind('/'));
    if (!parent.empty())
        (void)base::make_directories(base::string_t(parent.c_str()));
    return folder.open(base::string_t(path.c_str()), uint32_t(::getuid()), 0700, true);
}

// One candidate command line; the program is argv[0].
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        script_runner_logger().warning("could not start %s: %s", argv[0], std::strerror(rc));
        return 0;
    }
    return pid;
}

// The script is not needed once its child has ended; nothing else waits
// for that child, so this also reaps it.
void remove_when_ended(pid_t pid, std::string path) {
    std::thread([pid, path = std::move(path)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (!path.empty())
            ::unlink(path.c_str());
    }).detach();
}

}  // namespace

std::string script_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/quenlix-scripts";
    const base::string_t home = base::home_folder();
    return std::string(home.c_str(), home.length()) + "/.local/share/quenlix/scripts";
}

void remove_stale_scripts() {
    base::private_folder_t folder;
    if (!open_script_folder(folder))
        return;
    const std::string path = script_folder();
    const base::string_array_t names = base::list_directory(base::string_t(path.c_str()));
    for (uint32_t i = 0; i < names.count(); ++i) {
        const base::string_t& name = names[i];
        if (std::strncmp(name.c_str(), script_prefix, std::strlen(script_prefix)) == 0)
            ::unlinkat(folder.fd(), name.c_str(), 0);
    }
}

std::string find_command(const std::string& command) {
    if (command.empty())
        return {};
    if (command[0] == '$') {
        const char* value = std::getenv(command.c_str() + 1);
        return value == nullptr || value[0] == 0 ? std::string() : find_command(value);
    }
    if (command.find('/') != std::string::npos)
        return real_executable(command);
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty entry is the current folder, as the shell takes it.
        const std::string dir = end == start ? "." : dirs.substr(start, end - start);
        std::string found = real_executable(dir + "/" + command);
        if (!found.empty())
            return found;
        start = end + 1;
    }
    return {};
}

std::vector<std::string> terminal_argv(const std::string& terminal, const std::string& script,
                                       bool& known) {
    known = true;
    if (ends_with(terminal, "/xterm") || terminal == "xterm")
        return {terminal, "-hold", "-e", script};
    if (ends_with(terminal, "/gnome-terminal") || terminal == "gnome-terminal")
        return {terminal, "--", script};
    if (ends_with(terminal, "/konsole") || ends_with(terminal, "/xfce4-terminal") ||
        terminal == "konsole" || terminal == "xfce4-terminal")
        return {terminal, "--hold", "-e", script};
    if (ends_with(terminal, "/terminator") || terminal == "terminator")
        return {terminal, "-e", script};
    known = false;
    return {terminal, "-e", script};
}

int exec_terminal(const std::string& terminal, const std::string& script) {
    bool known = false;
    const std::vector<std::string> args = terminal_argv(terminal, script, known);
    char* argv[5] = {};
    for (size_t i = 0; i < args.size() && i < 4; ++i)
        argv[i] = const_cast<char*>(args[i].c_str());
    ::execv(argv[0], argv);
    return 0;
}

base::process_handle_t run_script_file(const base::string_t& script, bool in_terminal) {
    const auto& log = script_runner_logger();
    base::private_folder_t folder;
    if (!open_script_folder(folder)) {
        log.error("no private folder for the tunnel script");
        return {};
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s%llX-", script_prefix,
                  static_cast<unsigned long long>(base::random_u64()));
    // Never follows a link and never reuses a file someone placed there.
    const int fd =
        ::openat(folder.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        log.error("could not create the tunnel script file: %s", std::strerror(errno));
        return {};
    }
    const std::string path = script_folder() + "/" + name;
    bool written = ::fchmod(fd, 0700) == 0;
    const char* bytes = script.c_str();
    size_t left = script.length();
    while (written && left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written) {
            bytes += n;
            left -= size_t(n);
        }
    }
    written = ::close(fd) == 0 && written;
    if (!written) {
        log.error("could not write the tunnel script file: %s", std::strerror(errno));
        ::unlinkat(folder.fd(), name, 0);
        return {};
    }

    pid_t pid = 0;
    bool remove_at_end = true;
    if (in_terminal) {
        std::vector<std::string> terminals;
        for (const char* command : {"x-terminal-emulator", "$TERM"}) {
            std::string found = find_command(command);
            if (!found.empty())
                terminals.push_back(std::move(found));
        }
        for (const char* command :
             {"gnome-terminal", "konsole", "xfce4-terminal", "terminator", "xterm"}) {
            std::string found = find_command(command);
            // By name: the arguments follow the name, not where it leads.
            if (!found.empty())
                terminals.push_back(std::move(found));
        }
        for (size_t i = 0; pid == 0 && i < terminals.size(); ++i) {
            bool known = false;
            const auto args = terminal_argv(terminals[i], path, known);
            if (known)
                log.info("running the tunnel script in %s", terminals[i].c_str());
            else
                log.warning("running the tunnel script in unknown terminal %s",
                            terminals[i].c_str());
            pid = spawn(args);
            // gnome-terminal hands the command to its server and ends at
            // once: the file stays until the next tray start.
            if (pid != 0 && ends_with(terminals[i], "/gnome-terminal"))
                remove_at_end = false;
        }
        if (pid == 0)
            log.error("no terminal emulator could be started; running the script directly");
    }
    if (pid == 0) {
        const bool interpreter = script.length() >= 2 && std::strncmp(script.c_str(), "#!", 2) == 0;
        pid = interpreter ? spawn({path}) : spawn({"/bin/sh", path});
    }
    if (pid == 0) {
        ::unlinkat(folder.fd(), name, 0);
        return {};
    }
    remove_when_ended(pid, remove_at_end ? path : std::string());
    return base::process_handle_from_pid(int32_t(pid));
}

ipc::script_launch_result_pkt_t tray_run_tunnel_script(const base::config_store_t& store,
                                                       const ipc::script_launch_pkt_t& request) {
    bool allowed = true;
    base::string_t value;
    if (store.get_from(base::config_store_t::all_layers, "qx.features.tcp_tun_script", value,
                       nullptr, nullptr)) {
        bool well_formed = false;
        allowed = parse_flag_text(value, well_formed) && well_formed;
    }
    if (!allowed) {
        script_runner_logger().warning("tunnel scripts are switched off; not running it");
        return ipc::script_launch_result_pkt_t(request.session, {});
    }
    return ipc::script_launch_result_pkt_t(request.session,
                                           run_script_file(request.script, request.in_terminal));
}

}  // namespace tunnel
