#include "app/cli_tools.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <string>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "app/roles.h"
#include "base/folders.h"
#include "base/string_containers.h"
#include "ipc/namespace.h"
#include "tests/app/cli_fixture.h"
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

TEST(run_cli_tool, tools_without_their_subsystem_say_so) {
    const mode_t tools[] = {mode_t::set_password};
    ::test::temp_dir_t dir;
    for (mode_t m : tools) {
        SCOPED_TRACE(mode_option(m));
        FILE* out = fopen(dir.file("out").c_str(), "w+");
        ASSERT_TRUE(out);
        EXPECT_EQ(run_cli_tool(m, "qxa-none", out), exit_not_built);
        fclose(out);
        EXPECT_EQ(::test::read_file(dir.file("out")),
                  std::string(mode_option(m)) + " is not available in this build.\n");
    }
}

TEST(print_setting, prints_what_the_readable_layers_give) {
    ::test::temp_dir_t dir;
    role_paths_t paths;
    paths.home = dir.path().c_str();
    paths.data_folder = dir.file("data").c_str();
    paths.global_folder = paths.data_folder;
    role_paths_set(paths);
    ::test::write_file(dir.file("data/user.conf"), "qx.vexnet.alias=bob\n");
    struct case_t {
        mode_t mode;
        int code;
        const char* output;
    };
    const case_t cases[] = {
        {mode_t::get_alias, 0, "bob\n"},  // user.conf over the default
        {mode_t::get_id, 0, "0\n"},       // the built-in default
        {mode_t::get_status, 0, "0\n"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(mode_option(c.mode));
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
    EXPECT_DEATH(run_cli_tool(mode_t::tray, "qx", stdout), "is not a command-line tool");
}

}  // namespace
}  // namespace app
