#include "app/launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/desktop_launcher.h"
#include "app/roles/cmdline.h"
#include "base/log/signal_safe_text.h"
#include "base/system/folders.h"
#include "base/system/session_provider.h"
#include "base/system/sysinfo.h"
#include "ipc/namespace.h"
#include "x11/session_environment.h"

extern char** environ;

namespace app {
namespace {

// One trace line written by hand from the child of fork (no locks, no
// allocation).
void child_log(int fd, const char* what, const char* path, int error) {
    char buffer[1024];
    base::signal_safe_text_t line(buffer, sizeof(buffer));
    line.text("  error launcher child ").number(getpid()).text(" - ").text(what).text(" ");
    line.text(path).text(": errno ").number(error);
    line.write_line(fd);
}

std::string get_env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// The user id of a command that must not start (no usable user).
constexpr uint32_t no_user = 0xffffffffu;

struct register_context_t {
    ipc::ipc_namespace_t* space;
    ipc::process_kind_t kind;
};

void register_child(void* context, int32_t pid) {
    auto* c = static_cast<register_context_t*>(context);
    if (!c->space || c->kind == process_launcher_t::unregistered)
        return;
    base::process_handle_t handle = base::process_handle_from_pid(pid);
    c->space->register_starting(c->kind, handle);
}

}  // namespace

spawner_t::spawner_t() = default;
spawner_t::~spawner_t() = default;

int32_t spawner_t::spawn(const launch_command_t& command, void (*before_exec)(void*, int32_t),
                         void* context) {
    static const base::logger_t log("launcher");
    if (command.argv.empty() || command.argv[0].empty()) {
        log.error("start without a program path");
        return 0;
    }
    // Everything the child touches is built here, before fork.
    std::vector<char*> argv;
    for (const std::string& a : command.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (!command.inherit_environment) {
        for (const std::string& e : command.environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char* const* env = command.inherit_environment ? environ : envp.data();
    std::vector<gid_t> groups(command.groups.begin(), command.groups.end());
    int trace_fd = base::log_sink().descriptor();
    if (trace_fd < 0)
        trace_fd = 2;
    const char* path = argv[0];

    // `gate`: the child waits on it for the parent's step. `changed`: the
    // child's byte once it is its user, so whoever finds it registered
    // finds that user, not root.
    int gate[2];
    int changed[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
        log.error("cannot start %s: pipe failed, errno %d", path, errno);
        return 0;
    }
    if (pipe2(changed, O_CLOEXEC) != 0) {
        log.error("cannot start %s: pipe failed, errno %d", path, errno);
        close(gate[0]);
        close(gate[1]);
        return 0;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        log.error("cannot start %s: fork failed, errno %d", path, errno);
        for (int fd : {gate[0], gate[1], changed[0], changed[1]})
            close(fd);
        return 0;
    }
    if (pid == 0) {
        // The child: async-signal-safe calls only.
        close(gate[1]);
        close(changed[0]);
        char byte = 1;
        if (command.change_user) {
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(command.gid) != 0 ||
                setuid(command.uid) != 0) {
                child_log(trace_fd, "cannot take the user identity for", path, errno);
                _exit(126);
            }
        }
        while (write(changed[1], &byte, 1) < 0 && errno == EINTR) {}
        close(changed[1]);
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {}
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);  // ignored stays ignored across exec
        setsid();
        execve(path, argv.data(), env);
        const int error = errno;
        child_log(trace_fd, "exec failed for", path, error);
        child_log(trace_fd, "the child ends without running", path, error);
        _exit(127);
    }
    close(gate[0]);
    close(changed[1]);
    // A byte, or the end when the child could not change: it has gone.
    char byte;
    while (read(changed[0], &byte, 1) < 0 && errno == EINTR) {}
    close(changed[0]);
    if (before_exec)
        before_exec(context, int32_t(pid));
    close(gate[1]);
    return int32_t(pid);
}

session_environment_source_t::session_environment_source_t() = default;
session_environment_source_t::~session_environment_source_t() = default;

bool session_environment_source_t::find(uint32_t uid, const base::string_t& seat,
                                        const base::string_t& session,
                                        std::vector<std::pair<std::string, std::string>>& out) {
    // Voted from the environments of the user's processes in the session.
    const x11::environment_t voted = x11::find_session_environment(uid, seat, session);
    for (const auto& [name, value] : voted)
        out.emplace_back(name.c_str(), value.c_str());
    return !voted.empty();
}

process_launcher_t::process_launcher_t(ipc::ipc_namespace_t* space, const base::string_t& program,
                                       spawner_t* spawner,
                                       session_environment_source_t* environment)
    : logger_("launcher"),
      space_(space),
      program_(program.c_str()),
      spawner_(spawner ? spawner : &own_spawner_),
      environment_(environment ? environment : &own_environment_) {}

process_launcher_t::~process_launcher_t() = default;

std::vector<std::string> process_launcher_t::make_argv(
    std::initializer_list<std::string> args) const {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

base::process_handle_t process_launcher_t::start(std::vector<std::string> argv,
                                                 ipc::process_kind_t kind) {
    if (template_.change_user && template_.uid == no_user) {
        logger_.error("%s refused: no usable user for the children",
                      argv.size() > 1 ? argv[1].c_str() : "");
        return base::process_handle_t();
    }
    launch_command_t command = template_;
    command.argv = std::move(argv);
    register_context_t context{space_, kind};
    const int32_t pid = spawner_->spawn(command, register_child, &context);
    if (pid <= 0) {
        logger_.error("%s %s could not be started", program_.c_str(),
                      command.argv.size() > 1 ? command.argv[1].c_str() : "");
        return base::process_handle_t();
    }
    logger_.info("started %s as %d", command.argv.size() > 1 ? command.argv[1].c_str() : "", pid);
    return base::process_handle_from_pid(pid);
}

base::process_handle_t process_launcher_t::launch_frontend_process(uint32_t mode,
                                                                   const base::string_t& argument) {
    const ipc::process_kind_t kind = ipc::process_kind_t::frontend;
    switch (mode) {
    case frontend_mode_plain:
        if (argument.empty())
            return start(make_argv({"--frontend"}), kind);
        return start(make_argv({"--frontend", argument.c_str()}), kind);
    case frontend_mode_accept:
        join_active_session(false);
        return start(make_argv({"--accept"}), kind);
    case frontend_mode_file_transfer:
        return start(make_argv({"--file-transfer", argument.c_str()}), kind);
    default:
        logger_.error("front-end launch mode %u is not known", mode);
        return base::process_handle_t();
    }
}

base::process_handle_t process_launcher_t::start_frontend_for_address(const base::string_t& address,
                                                                      bool file_transfer) {
    if (address.empty())
        return launch_frontend_process(frontend_mode_plain, address);
    return launch_frontend_process(
        file_transfer ? frontend_mode_file_transfer : frontend_mode_plain, address);
}

int32_t process_launcher_t::start_backend(const backend_start_request_t& request) {
    const ipc::process_kind_t kind = ipc::process_kind_t::backend;
    join_active_session(request.kind == backend_start_request_t::kind_elevated);
    if (!backend_program_.empty()) {
        std::vector<std::string> argv{backend_program_, "--backend"};
        if (request.kind == backend_start_request_t::kind_elevated)
            argv.push_back("--elevated");
        if (space_)
            argv.push_back(std::string("--namespace=") + space_->base_name().c_str());
        return start(std::move(argv), kind).pid;
    }
    base::process_handle_t h = request.kind == backend_start_request_t::kind_elevated
                                   ? start(make_argv({"--backend", "--elevated"}), kind)
                                   : start(make_argv({"--backend"}), kind);
    return h.pid;
}

bool process_launcher_t::start_tray(uint32_t session) {
    if (space_ && space_->has_process(ipc::process_kind_t::control, session)) {
        logger_.info("a tray runs in session %u already", session);
        return false;
    }
    join_active_session(false);
    return start(make_argv({"--tray"}), ipc::process_kind_t::control).pid > 0;
}

bool process_launcher_t::start_unblock_input(const std::vector<int32_t>& device_ids) {
    join_active_session(false);
    std::vector<std::string> argv = make_argv({"--unblock-input"});
    for (int32_t id : device_ids)
        argv.push_back(std::to_string(id));
    return start(std::move(argv), unregistered).pid > 0;
}

bool process_launcher_t::start_settings(uint32_t page) {
    const ipc::process_kind_t kind = ipc::process_kind_t::settings;
    join_active_session(false);
    if (page <= 1)
        return start(make_argv({"--settings"}), kind).pid > 0;
    const std::string option = std::string("--settings:") + settings_page_name(page).c_str();
    return start(make_argv({option}), kind).pid > 0;
}

bool process_launcher_t::start_admin_settings(uint32_t page) {
    if (space_ && space_->has_process(ipc::process_kind_t::global_settings, ipc::any_session)) {
        logger_.info("a global-settings window runs already");
        return false;
    }
    const ipc::process_kind_t kind = ipc::process_kind_t::global_settings;
    join_active_session(true);
    if (page == 1)
        return start(make_argv({"--admin-settings"}), kind).pid > 0;
    const std::string option = std::string("--admin-settings:") + settings_page_name(page).c_str();
    return start(make_argv({option}), kind).pid > 0;
}

base::process_handle_t process_launcher_t::start_local_service() {
    // The service registers itself; no reservation, which would make it
    // see its own slot as a live service.
    return start(make_argv({"--local-service"}), unregistered);
}

bool process_launcher_t::start_playback_browser() {
    return start(make_argv({"--playback-browser"}), ipc::process_kind_t::frontend).pid > 0;
}

bool process_launcher_t::current_desktop_session(uint32_t& session) const {
    session = base::current_desktop_session();
    return session != base::session_provider_t::no_session;
}

bool process_launcher_t::start_play(const base::string_t& path) {
    return start(make_argv({"--play", path.c_str()}), ipc::process_kind_t::frontend).pid > 0;
}

void process_launcher_t::join_active_session(bool as_root) {
    if (!space_ || !space_->is_global())
        return;
    base::session_provider_t* provider = base::session_provider_get();
    const int64_t user = provider->active_user();
    if (user < 0) {
        logger_.error("no active desktop session: children are not started");
        template_ = launch_command_t();
        template_.change_user = true;
        template_.uid = template_.gid = no_user;
        return;
    }
    prepare_user_environment(uint32_t(user), provider->display_name().c_str(),
                             provider->seat_id().c_str(), provider->xdg_session_id().c_str());
    if (!as_root || template_.uid == no_user)
        return;
    // Root with the session's display: this process's environment, the
    // session's display variables over it.
    launch_command_t root;
    root.inherit_environment = false;
    const char* const session_names[] = {"DISPLAY",
                                         "XAUTHORITY",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         "XDG_CURRENT_DESKTOP",
                                         "GNOME_DESKTOP_SESSION_ID",
                                         "XDG_SESSION_TYPE"};
    auto is_session_name = [&](const std::string& entry) {
        for (const char* name : session_names)
            if (entry.rfind(std::string(name) + "=", 0) == 0)
                return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!is_session_name(*e))
            root.environment.emplace_back(*e);
    for (const std::string& entry : template_.environment)
        if (is_session_name(entry))
            root.environment.push_back(entry);
    template_ = std::move(root);
}

void process_launcher_t::prepare_user_environment(uint32_t uid, const base::string_t& display_name,
                                                  const base::string_t& seat,
                                                  const base::string_t& session) {
    if (!space_ || !space_->is_global())
        return;
    base::user_info_t user = base::get_user_info(uid);
    if (!user.found) {
        // Children would otherwise run as this (root) process in a user's
        // desktop: refuse every start until a usable user is given.
        logger_.error("user %u not found: children are not started", uid);
        template_ = launch_command_t();
        template_.change_user = true;
        template_.uid = template_.gid = no_user;
        return;
    }
    std::vector<std::pair<std::string, std::string>> voted;
    environment_->find(uid, seat, session, voted);
    auto voted_value = [&voted](const char* name) {
        for (const auto& [k, v] : voted)
            if (k == name)
                return v;
        return std::string();
    };
    launch_command_t t;
    t.inherit_environment = false;
    auto add = [&t](const char* name, const std::string& value) {
        if (!value.empty())
            t.environment.push_back(std::string(name) + "=" + value);
    };
    add("DISPLAY",
        display_name.empty() ? voted_value("DISPLAY") : std::string(display_name.c_str()));
    const std::string xauthority = voted_value("XAUTHORITY");
    add("XAUTHORITY",
        xauthority.empty() ? std::string(user.home.c_str()) + "/.Xauthority" : xauthority);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP",
                             "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP",
                             "DESKTOP_SESSION", "LANG"})
        add(name, voted_value(name));
    add("HOME", user.home.c_str());
    add("USER", user.name.c_str());
    add("LOGNAME", user.name.c_str());
    add("SHELL", user.shell.c_str());
    const std::string path = get_env("PATH");
    add("PATH", path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path);
    // The installation's own settings (its prefix above all: a child
    // without it looks for another installation), the system bus this
    // process found its desktop sessions on (a child asking another
    // logind would serve another session) and the sanitizers' go along
    // from this process.
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QX_", 0) == 0 || entry.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0 ||
            entry.rfind("ASAN_OPTIONS=", 0) == 0 || entry.rfind("UBSAN_OPTIONS=", 0) == 0 ||
            entry.rfind("LSAN_OPTIONS=", 0) == 0)
            t.environment.push_back(entry);
    }
    t.change_user = true;
    t.uid = user.uid;
    t.gid = user.gid;
    int count = 64;
    std::vector<gid_t> groups(size_t(count), 0);
    if (getgrouplist(user.name.c_str(), gid_t(user.gid), groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(user.name.c_str(), gid_t(user.gid), groups.data(), &count) < 0)
            count = 0;
    }
    groups.resize(size_t(count));
    if (groups.empty())
        groups.push_back(gid_t(user.gid));
    t.groups.assign(groups.begin(), groups.end());
    template_ = std::move(t);
}

bool tray_autostart_write(bool write, const base::string_t& folder, const base::string_t& program) {
    static const base::logger_t log("launcher");
    std::string path = folder.c_str();
    if (path.empty() || path.back() != '/')
        path += '/';
    path += std::string(base::product_prefix().c_str()) + "_global_tray.desktop";
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        log.warning("%s cannot be removed: errno %d", path.c_str(), errno);
    if (!write)
        return true;
    const std::string text = "[Desktop Entry]\nType=Application\nName=Quenlix\nExec=" +
                             desktop_exec_argument(program.c_str()) +
                             " --tray\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        log.error("%s cannot be created: errno %d", path.c_str(), errno);
        return false;
    }
    bool ok =
        fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        log.error("%s cannot be written: errno %d", path.c_str(), errno);
        unlink(path.c_str());
    }
    return ok;
}

void reap_children() {
    const int saved = errno;
    int status;
    while (waitpid(-1, &status, WNOHANG) > 0) {}
    errno = saved;
}

}  // namespace app
