#include "app/roles/cli_tools.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/roles/service_hooks.h"
#include "app/roles/service_main.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/account_manager_packets.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/namespace.h"
#include "service/admission/access_password.h"
#include "service/admission/profile_store.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace app {
namespace {

const base::logger_t& cli_tools_logger() {
    static const base::logger_t log("cli");
    return log;
}

bool readable(const base::string_t& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

// The file, or its folder when the file does not exist yet.
bool path_writable(const base::string_t& path) {
    if (access(path.c_str(), W_OK) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    const int32_t slash = path.rfind("/");
    const base::string_t folder = slash > 0 ? path.substr(0, slash) : base::string_t(".");
    return access(folder.c_str(), W_OK) == 0;
}

enum class reading_t { set, not_set, unreadable };

// `key` as the configuration layers readable by this user give it; `text`
// gets the value, or the reason the files cannot be read.
reading_t read_setting(const char* key, base::string_t& text) {
    // Only files that exist and may be read: a tool creates nothing.
    config_paths_t paths;
    uint32_t flags = 0;
    const base::string_t system_conf = global_config_path("system.conf");
    const base::string_t user_conf = user_path("user.conf");
    const base::string_t service_conf = global_config_path("service.conf");
    if (readable(system_conf)) {
        paths.system_conf = system_conf;
        flags |= config_load_system;
    }
    if (readable(user_conf)) {
        paths.user_conf = user_conf;
        flags |= config_load_user;
    }
    if (readable(service_conf)) {
        paths.service_conf = service_conf;
        flags |= config_load_service;
    }
    try {
        config_t config(0, flags, paths);
        // The built-in defaults fill every key: a value that only repeats
        // its default was never set by a service or a user.
        config_t defaults(0, 0, config_paths_t());
        base::string_t fallback;
        if (!config.store().get(key, text) ||
            (defaults.store().get(key, fallback) && text == fallback))
            return reading_t::not_set;
        return reading_t::set;
    } catch (const base::exception_t& e) {
        cli_tools_logger().error("the configuration cannot be read: %s", e.what());
        text = e.what();
        return reading_t::unreadable;
    }
}

}  // namespace

// Connects to the service, sends `packet`, says the connection is done and
// waits (up to 5 s) until the service has read it and closed its side.
bool send_to_service(ipc::ipc_namespace_t& space, const base::process_handle_t& service,
                     const prot::packet_t& packet) {
    bool delivered = false;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
            try {
                stream->connect(space, base::process_handle_from_pid(getpid()), service);
            } catch (const vexnet::socket_exception_t& e) {
                cli_tools_logger().error("the service cannot be reached: %s", e.what());
                return;
            }
            ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
            // The service serves a process once it has said hello. With a
            // client configuration it first hands that over and holds
            // everything back until it is confirmed: this short-lived
            // process needs none and confirms at once.
            if (socket->send(ipc::ipc_hello_pkt_t()) != result_success ||
                socket->send(packet) != result_success ||
                socket->send(ipc::ipc_pkt_63_t()) != result_success) {
                cli_tools_logger().error("the request could not be sent");
                socket->unbind();
                stream->close();
                return;
            }
            stream->mark_closed();
            fiber::timer_t timer;
            timer.start(5000);
            while (fiber::msg_ref_t m = fiber::receive(true)) {
                if (m->is<fiber::timer_t::expired_msg_t>()) {
                    cli_tools_logger().error("the service did not take the request within 5 s");
                    break;
                }
                if (m->is<vexnet::close_msg_t>()) {
                    delivered = true;
                    break;
                }
            }
            socket->unbind();
            stream->close();
        },
        "cli");
    scheduler.run();
    return delivered;
}

const char* relay_state_name(uint32_t state) {
    switch (state) {
    case 0: return "offline";
    case 1: return "connecting";
    case 2: return "online";
    case 3: return "failed";
    default: return "unknown";
    }
}

int print_setting(const char* key, FILE* out) {
    base::string_t value;
    switch (read_setting(key, value)) {
    case reading_t::set: fprintf(out, "%s\n", value.c_str()); return 0;
    case reading_t::not_set: fprintf(out, "%s is not set.\n", key); return 1;
    case reading_t::unreadable:
        fprintf(out, "The configuration cannot be read: %s\n", value.c_str());
        return 1;
    }
    return 1;
}

int print_relay_state(FILE* out) {
    static const char* const key = "qx.vexnet.relay.state";
    base::string_t value;
    switch (read_setting(key, value)) {
    case reading_t::set: {
        const uint32_t state = uint32_t(strtoul(value.c_str(), nullptr, 10));
        fprintf(out, "%u %s\n", state, relay_state_name(state));
        return 0;
    }
    case reading_t::not_set:
        // Offline, or no service of this installation has ever run.
        fprintf(out, "0 offline (%s is not set)\n", key);
        return 1;
    case reading_t::unreadable:
        fprintf(out, "The configuration cannot be read: %s\n", value.c_str());
        return 1;
    }
    return 1;
}

int delete_config_cache(const base::string_t& prefix, FILE* out) {
    ipc::ipc_namespace_t space;
    const base::process_handle_t service = space.find_service(prefix);
    if (space.is_global() && getuid() != 0) {
        fprintf(out,
                "Deleting the config cache requires administrator privileges and an installed "
                "service. %d / %d\n",
                1, int(getuid()));
        return 1;
    }
    if (!base::process_handle_valid(service)) {
        fprintf(out, "No service is running.\n");
        return 1;
    }
    // Registered under the tools' own kind, not as the control process: that
    // kind is the tray's, one per desktop session, and the service sends it
    // the session notices; a tool under it would be refused while a tray
    // runs, or keep the launcher from starting the tray.
    if (!space.register_self(ipc::process_kind_t::tool, base::process_handle_from_pid(getpid())))
        cli_tools_logger().warning("this tool could not register in the process table");
    cli_tools_logger().info("asking service %d to delete the config cache", service.pid);
    if (!send_to_service(space, service, ipc_delete_config_cache_pkt_t()))
        return 1;
    return 0;
}

bool read_password_line(int fd, base::string_t& password) {
    password.clear();
    termios saved{};
    const bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        (void)tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    bool any = false;  // a byte or the line end was read
    char ch = 0;
    for (;;) {
        const ssize_t n = read(fd, &ch, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (ch == '\n')
            break;
        password.append(&ch, 1);
    }
    ch = 0;
    if (terminal)
        (void)tcsetattr(fd, TCSAFLUSH, &saved);
    // A trailing carriage return of a line typed elsewhere is not part of it.
    if (password.length() > 0 && password.at(password.length() - 1) == '\r')
        password = password.substr(0, int32_t(password.length() - 1));
    return any;
}

int set_access_password_command(int input_fd, FILE* out) {
    static const char* const profile = "_unattended_access";
    config_paths_t paths;
    paths.system_conf = global_config_path("system.conf");
    paths.user_conf = user_path("user.conf");
    paths.service_conf = global_config_path("service.conf");
    if (paths.system_conf.empty() || paths.service_conf.empty()) {
        fprintf(out, "The configuration folder is not known.\n");
        return 1;
    }
    // The digest goes to service.conf: refuse before anything is read.
    if (!path_writable(paths.system_conf) || !path_writable(paths.service_conf)) {
        cli_tools_logger().error("--set-password: the configuration files cannot be written");
        fprintf(out, "%s cannot be written: run this command as the service's user (root).\n",
                paths.service_conf.c_str());
        return 1;
    }
    if (isatty(input_fd))
        fprintf(out, "New access password: "), fflush(out);
    base::string_t password;
    const bool got = read_password_line(input_fd, password);
    if (isatty(input_fd))
        fprintf(out, "\n");
    if (!got || password.empty()) {
        fprintf(out, "No password was given.\n");
        return 1;
    }
    if (!service::password_acceptable(password)) {
        password.wipe();
        fprintf(out, "The password is too weak; choose a longer, more varied one.\n");
        return 1;
    }
    try {
        register_permission_conversions();
        config_t config(0, config_load_system | config_load_user | config_load_service, paths);
        service::permission_profile_store_t store(&config.store());
        if (store.verify_password(password)) {
            password.wipe();
            fprintf(out, "There is a profile already using this password.\n");
            return 1;
        }
        if (!store.profile_exists(profile))
            store.create_profile(profile);
        store.set_profile_password(profile, password);
        const bool stored = store.verify_password(password);
        password.wipe();
        if (!stored) {
            fprintf(out, "The password could not be stored in %s.\n", paths.service_conf.c_str());
            return 1;
        }
        cli_tools_logger().info("--set-password: the access password was set");
        fprintf(out, "The access password was set.\n");
        return 0;
    } catch (const base::exception_t& e) {
        password.wipe();
        cli_tools_logger().error("--set-password: %s", e.what());
        fprintf(out, "The configuration cannot be read: %s\n", e.what());
        return 1;
    }
}

int run_cli_tool(mode_t mode, const base::string_t& prefix, FILE* out) {
    base::log_set_role_name("cli");
    switch (mode) {
    case mode_t::delete_config_cache: return delete_config_cache(prefix, out);
    case mode_t::get_alias: return print_setting("qx.vexnet.alias", out);
    case mode_t::get_id: return print_setting("qx.vexnet.id", out);
    case mode_t::get_status: return print_relay_state(out);
    case mode_t::set_password: return set_access_password_command(STDIN_FILENO, out);
    default: cli_tools_logger().explode("mode %u is not a command-line tool", uint32_t(mode));
    }
}

}  // namespace app
