#include "app/roles/cli_tools.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "app/config/paths.h"
#include "app/roles/roles.h"
#include "base/system/folders.h"
#include "base/text/string_containers.h"
#include "input/input_blocker.h"
#include "ipc/namespace.h"
#include "tests/app/cli_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

constexpr uint32_t nobody = 65534;

// Runs `quenlix args...` as user `uid` (fork, drop the identity, exec);
// the exit code and the standard output.
int run_as(uint32_t uid, const test::prefix_scope_t& names, const char* arg, std::string& output) {
    ::test::temp_dir_t dir;
    chmod(dir.path().c_str(), 0777);
    const std::string out = dir.file("out");
    const std::string exe = test::quenlix_path();
    std::string env_prefix = "QX_PREFIX=" + names.text();
    std::string env_home = "HOME=" + dir.path();
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(arg), nullptr};
    char* envp[] = {env_prefix.data(), env_home.data(), nullptr};
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(fd, 1) < 0 || setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(120);
        execve(argv[0], argv, envp);
        _exit(121);
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    output = ::test::read_file(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(delete_config_cache, non_root_user_of_an_installed_system_is_refused_and_sends_nothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the tool as another user, which needs root";
    record_program_version();
    test::prefix_scope_t names;
    ipc::ipc_namespace_t space;
    ASSERT_TRUE(space.open(names.prefix(), true));
    ASSERT_TRUE(
        space.register_self(ipc::process_kind_t::service, base::process_handle_from_pid(getpid())));
    std::string output;
    EXPECT_EQ(run_as(nobody, names, "--delete-config-cache", output), 1);
    EXPECT_EQ(output,
              "Deleting the config cache requires administrator privileges and an installed "
              "service. 1 / " +
                  std::to_string(nobody) + "\n");
    // No mailbox was made for a request.
    for (const base::string_t& name : base::list_directory("/dev/shm"))
        EXPECT_EQ(std::string(name.c_str()).find(names.text() + "_mailbox_"), std::string::npos)
            << name.c_str();
}

// "quenlix --set-password" with the password lines fed on its standard
// input (none at all when `lines` is null); exit code and output.
int set_password(const test::prefix_scope_t& names, const std::vector<std::string>* lines,
                 std::string& output) {
    ::test::temp_dir_t home;
    ::test::child_options_t o;
    o.feed_input = true;
    o.output_file = home.file("out");
    o.replace_env = true;
    o.env = {"QX_PREFIX=" + names.text(), test::home_variable(), "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = getenv(keep))
            o.env.push_back(std::string(keep) + "=" + v);
    ::test::child_process_t child({test::quenlix_path(), "--set-password"}, o);
    if (lines)
        for (const std::string& line : *lines)
            child.write_line(line);
    child.close_input();
    const int code = child.wait_exit_for(30000);
    output = ::test::read_file(home.file("out"));
    return code;
}

// SHA-256 over password, one zero byte and the salt, with OpenSSL alone.
std::string expected_digest(const std::string& password, const std::string& salt_hex) {
    std::string input = password + std::string(1, '\0');
    for (size_t i = 0; i + 1 < salt_hex.size(); i += 2)
        input += char(std::stoi(salt_hex.substr(i, 2), nullptr, 16));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::string conf_value(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Where a tool of a system that is not installed keeps system.conf and
// service.conf: the data folder below HOME.
std::string configuration_folder(const test::prefix_scope_t& names) {
    return std::string(base::home_folder().c_str()) + "/.quenlix_" + names.text();
}

TEST(set_password_command, sets_the_access_password_once_and_refuses_weak_or_reused_ones) {
    record_program_version();
    test::prefix_scope_t names;
    test::data_folder_t data(names);
    const std::string folder = configuration_folder(names);
    std::string output;
    const std::vector<std::string> good = {"Sesame-Open-42"};
    ASSERT_EQ(set_password(names, &good, output), 0) << output;
    EXPECT_EQ(output, "The access password was set.\n");
    const std::string service = ::test::read_file(folder + "/service.conf");
    const std::string system = ::test::read_file(folder + "/system.conf");
    const std::string pwd_key = "qx.security.permission_profiles._unattended_access.pwd";
    const std::string salt =
        conf_value(service, "qx.security.permission_profiles._unattended_access.salt");
    ASSERT_EQ(salt.size(), 32u);
    EXPECT_EQ(conf_value(service, pwd_key), expected_digest("Sesame-Open-42", salt));
    EXPECT_EQ(conf_value(service, "qx.vexnet.pwd_hash"), expected_digest("Sesame-Open-42", salt));
    EXPECT_EQ(system.find(".pwd"), std::string::npos);
    EXPECT_EQ(system.find(".salt"), std::string::npos);
    EXPECT_EQ(system.find("pwd_hash"), std::string::npos);

    struct refusal_t {
        std::vector<std::string> lines;
        bool no_input;
        const char* message;
    };
    const refusal_t refusals[] = {
        {{"Sesame-Open-42"}, false, "There is a profile already using this password.\n"},
        {{"aaaaaaaa"}, false, "The password is too weak; choose a longer, more varied one.\n"},
        {{""}, false, "No password was given.\n"},
        {{}, true, "No password was given.\n"},
    };
    for (const refusal_t& r : refusals) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(set_password(names, r.no_input ? nullptr : &r.lines, output), 1);
        EXPECT_EQ(output, r.message);
        EXPECT_EQ(::test::read_file(folder + "/service.conf"), service);
        EXPECT_EQ(::test::read_file(folder + "/system.conf"), system);
    }
}

TEST(set_password_command, weak_password_on_a_fresh_installation_writes_nothing) {
    record_program_version();
    test::prefix_scope_t names;
    test::data_folder_t data(names);
    const std::string folder = configuration_folder(names);
    std::string output;
    const std::vector<std::string> weak = {"abcdefgh"};
    EXPECT_EQ(set_password(names, &weak, output), 1);
    EXPECT_EQ(access((folder + "/service.conf").c_str(), F_OK), -1);
    EXPECT_EQ(access((folder + "/system.conf").c_str(), F_OK), -1);
}

TEST(read_password_line, a_terminal_reads_without_echo_and_gets_its_echo_back) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    // Typed after the echo is off (the read blocks until then).
    std::thread typist([&] {
        for (int i = 0; i < 200; ++i) {
            termios now{};
            if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO))
                break;
            usleep(5000);
        }
        ASSERT_EQ(write(master, "Sesame-Open-42\n", 15), 15);
    });
    base::string_t password;
    EXPECT_TRUE(read_password_line(slave, password));
    typist.join();
    EXPECT_EQ(password, "Sesame-Open-42");
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    // Nothing of the password came back on the terminal.
    pollfd p{master, POLLIN, 0};
    std::string echoed;
    while (poll(&p, 1, 50) > 0) {
        char buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        echoed.append(buffer, size_t(n));
    }
    EXPECT_EQ(echoed.find("Sesame"), std::string::npos) << echoed;
    close(slave);
    close(master);
}

TEST(read_password_line, a_pipe_gives_one_line_and_nothing_counts_as_no_input) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "first\r\nsecond\n", 14), 14);
    close(fds[1]);
    base::string_t password;
    EXPECT_TRUE(read_password_line(fds[0], password));
    EXPECT_EQ(password, "first");
    EXPECT_TRUE(read_password_line(fds[0], password));
    EXPECT_EQ(password, "second");
    EXPECT_FALSE(read_password_line(fds[0], password));
    EXPECT_EQ(password, "");
    close(fds[0]);
}

TEST(set_password_command, non_root_user_of_an_installed_system_cannot_write_service_conf) {
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the tool as another user, which needs root";
    record_program_version();
    test::prefix_scope_t names;
    ipc::ipc_namespace_t space;
    ASSERT_TRUE(space.open(names.prefix(), true));
    // The installed service runs: its files are root's, whatever HOME the
    // user has.
    ASSERT_TRUE(
        space.register_self(ipc::process_kind_t::service, base::process_handle_from_pid(getpid())));
    std::string output;
    EXPECT_EQ(run_as(nobody, names, "--set-password", output), 1);
    EXPECT_NE(output.find("service.conf cannot be written"), std::string::npos) << output;
}

// A value the built-in defaults give (no ID yet, no alias, no relay state
// written) is "not set": exit 1, so scripts can tell. The relay state
// carries its word.
TEST(print_setting, prints_what_the_readable_layers_give) {
    ::test::temp_dir_t dir;
    role_paths_t paths;
    paths.home = dir.path().c_str();
    paths.data_folder = dir.file("data").c_str();
    paths.global_folder = paths.data_folder;
    role_paths_set(paths);
    struct case_t {
        const char* service_conf;  // null: no file
        const char* user_conf;
        mode_t mode;
        int code;
        const char* output;
    };
    const case_t cases[] = {
        {nullptr, nullptr, mode_t::get_alias, 1, "qx.vexnet.alias is not set.\n"},
        {nullptr, nullptr, mode_t::get_id, 1, "qx.vexnet.id is not set.\n"},
        {nullptr, nullptr, mode_t::get_status, 1, "0 offline (qx.vexnet.relay.state is not set)\n"},
        {nullptr, "qx.vexnet.alias=bob\n", mode_t::get_alias, 0, "bob\n"},
        {"qx.vexnet.id=100000007\n", nullptr, mode_t::get_id, 0, "100000007\n"},
        {"qx.vexnet.id=0\n", nullptr, mode_t::get_id, 1, "qx.vexnet.id is not set.\n"},
        {"qx.vexnet.relay.state=2\n", nullptr, mode_t::get_status, 0, "2 online\n"},
        {"qx.vexnet.relay.state=1\n", nullptr, mode_t::get_status, 0, "1 connecting\n"},
        {"qx.vexnet.relay.state=3\n", nullptr, mode_t::get_status, 0, "3 failed\n"},
        {"qx.vexnet.relay.state=0\n", nullptr, mode_t::get_status, 1,
         "0 offline (qx.vexnet.relay.state is not set)\n"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(mode_option(c.mode)) + " " +
                     (c.service_conf ? c.service_conf
                      : c.user_conf  ? c.user_conf
                                     : "-"));
        ::unlink(dir.file("data/service.conf").c_str());
        ::unlink(dir.file("data/user.conf").c_str());
        base::make_directories(dir.file("data").c_str());
        if (c.service_conf)
            ::test::write_file(dir.file("data/service.conf"), c.service_conf);
        if (c.user_conf)
            ::test::write_file(dir.file("data/user.conf"), c.user_conf);
        FILE* out = fopen(dir.file("out").c_str(), "w+");
        ASSERT_TRUE(out);
        EXPECT_EQ(run_cli_tool(c.mode, "qxa-none", out), c.code);
        fclose(out);
        EXPECT_EQ(::test::read_file(dir.file("out")), c.output);
    }
    FILE* out = fopen(dir.file("out").c_str(), "w+");
    EXPECT_EQ(print_setting("qx.no.such.key", out), 1);
    fclose(out);
    EXPECT_EQ(::test::read_file(dir.file("out")), "qx.no.such.key is not set.\n");
    // Reading created nothing.
    EXPECT_NE(access(dir.file("data/system.conf").c_str(), F_OK), 0);
    role_paths_clear();
}

// A query that only reads, run by a newcomer in the default prefix,
// answers and leaves no data folder or trace file behind.
TEST(print_setting, read_only_queries_create_nothing) {
    ::test::temp_dir_t home;
    for (const char* query : {"--get-id", "--get-alias", "--get-status", "--version"}) {
        SCOPED_TRACE(query);
        ::test::child_options_t o;
        o.capture_output = true;
        o.error_file = home.file("stderr");
        o.replace_env = true;
        o.env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                o.env.push_back(std::string(keep) + "=" + v);
        ::test::child_process_t child({test::quenlix_path(), query}, o);
        const std::string output = child.read_all();
        const int code = child.wait_exit_for(30000);
        EXPECT_EQ(code, std::string(query) == "--version" ? 0 : 1) << output;
        EXPECT_FALSE(output.empty());
        // Without logind (none here) the desktop-session fallback says so
        // once; nothing else may reach the terminal.
        std::string errors = ::test::read_file(home.file("stderr"));
        const size_t fallback = errors.find("neither logind nor ConsoleKit answers");
        if (fallback != std::string::npos) {
            const size_t begin = errors.rfind('\n', fallback);
            const size_t end = errors.find('\n', fallback);
            errors.erase(begin == std::string::npos ? 0 : begin + 1,
                         end == std::string::npos ? std::string::npos : end - begin);
        }
        EXPECT_EQ(errors, "");
        EXPECT_NE(access((home.path() + "/.quenlix_qx").c_str(), F_OK), 0)
            << "the default prefix's data folder was made";
    }
}

TEST(role_t, every_mode_has_a_role_and_unknown_modes_end_the_process) {
    for (uint32_t m = 0; m <= 18; ++m) {
        const role_t& r = role_of(mode_t(m));
        EXPECT_EQ(r.mode, mode_t(m));
        EXPECT_LE(strlen(r.short_name), 15u);
    }
    EXPECT_STREQ(role_of(mode_t::backend).short_name, "back");
    EXPECT_EQ(role_of(mode_t::unblock_input).process_kind, 0u);
    EXPECT_EQ(role_of(mode_t::local_service).process_kind, 1u);
    EXPECT_DEATH(role_of(mode_t(19)), "mode 19 has no role");
}

// The roles that run without a display, a service or a terminal: each
// marked built is run (no display: the unblock tool has nothing to give
// back and ends well), each marked not built says so.
TEST(role_t, the_built_mark_says_whether_run_role_runs_the_role) {
    ::test::env_scope_t no_display("DISPLAY", nullptr);
    const mode_t modes[] = {mode_t::unblock_input, mode_t::finish_update, mode_t::accept,
                            mode_t::playback_browser, mode_t::message_system};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode_option(mode));
        role_context_t context;
        context.command.mode = mode;
        const int status = run_role(context);
        if (role_of(mode).built)
            EXPECT_NE(status, exit_not_built);
        else
            EXPECT_EQ(status, exit_not_built);
    }
}

TEST(crash_action_of, only_the_backend_gives_input_back) {
    // Only the backend blocks input and presses keys, so only its crash
    // must give them back.
    EXPECT_EQ(crash_action_of(mode_t::backend), &input::local_input_blocker_t::crash_action);
    for (mode_t other : {mode_t::local_service, mode_t::service, mode_t::unblock_input})
        EXPECT_EQ(crash_action_of(other), nullptr);
    EXPECT_DEATH(run_cli_tool(mode_t::tray, "qx", stdout), "is not a command-line tool");
}

}  // namespace
}  // namespace app
