#include "app/launcher.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "base/system/session_provider.h"
#include "ipc/namespace.h"
#include "ipc/peer_credential.h"
#include "tests/app/cli_fixture.h"
#include "tests/support/env_scope.h"
#include "tests/support/fixed_session.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

using argv_t = std::vector<std::string>;

// Records the commands instead of starting them; registration still runs
// with a made-up pid of this process family (our own pid).
class recorder_t : public spawner_t {
public:
    int32_t spawn(const launch_command_t& command, void (*before_exec)(void*, int32_t),
                  void* context) override {
        commands.push_back(command);
        if (before_exec)
            before_exec(context, getpid());
        return getpid();
    }
    std::vector<launch_command_t> commands;
};

struct launcher_fixture_t {
    test::prefix_scope_t names;
    ipc::ipc_namespace_t space;
    recorder_t recorder;
    process_launcher_t launcher{&space, "/opt/qx/quenlix", &recorder};
    launcher_fixture_t() { EXPECT_TRUE(space.open(names.prefix(), false)); }
    argv_t last() const {
        return recorder.commands.empty() ? argv_t() : recorder.commands.back().argv;
    }
};

TEST(process_launcher_t, builds_the_argument_vector_of_each_start) {
    struct case_t {
        const char* name;
        std::function<void(process_launcher_t&)> start;
        argv_t argv;
    };
    const std::string exe = "/opt/qx/quenlix";
    const case_t cases[] = {
        {"unblock input",
         [](process_launcher_t& l) {
             l.start_unblock_input({11, 12, -3});
         },
         {exe, "--unblock-input", "11", "12", "-3"}},
        {"admin settings default page",
         [](process_launcher_t& l) { l.start_admin_settings(1); },
         {exe, "--admin-settings"}},
        {"admin settings named page",
         [](process_launcher_t& l) { l.start_admin_settings(3); },
         {exe, "--admin-settings:security:set-password"}},
        {"admin settings unnamed page",
         [](process_launcher_t& l) { l.start_admin_settings(11); },
         {exe, "--admin-settings:default"}},
        {"settings default",
         [](process_launcher_t& l) { l.start_settings(1); },
         {exe, "--settings"}},
        {"settings page",
         [](process_launcher_t& l) { l.start_settings(7); },
         {exe, "--settings:connection"}},
        {"accept",
         [](process_launcher_t& l) { l.launch_frontend_process(frontend_mode_accept, ""); },
         {exe, "--accept"}},
        {"front end with address",
         [](process_launcher_t& l) { l.start_frontend_for_address("123 456 789", false); },
         {exe, "--frontend", "123 456 789"}},
        {"file transfer",
         [](process_launcher_t& l) { l.start_frontend_for_address("123456789", true); },
         {exe, "--file-transfer", "123456789"}},
        {"empty address is a plain front end",
         [](process_launcher_t& l) { l.start_frontend_for_address("", true); },
         {exe, "--frontend"}},
        {"address with shell text stays one word",
         [](process_launcher_t& l) { l.start_frontend_for_address("1; rm -rf ~", false); },
         {exe, "--frontend", "1; rm -rf ~"}},
        {"elevated backend",
         [](process_launcher_t& l) {
             l.start_backend({"", "", backend_start_request_t::kind_elevated, 0});
         },
         {exe, "--backend", "--elevated"}},
        {"play",
         [](process_launcher_t& l) { l.start_play("/tmp/a b.rec"); },
         {exe, "--play", "/tmp/a b.rec"}},
        {"local service",
         [](process_launcher_t& l) { l.start_local_service(); },
         {exe, "--local-service"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_fixture_t f;
        c.start(f.launcher);
        EXPECT_EQ(f.last(), c.argv);
        ASSERT_EQ(f.recorder.commands.size(), 1u);
        EXPECT_TRUE(f.recorder.commands[0].inherit_environment);
        EXPECT_FALSE(f.recorder.commands[0].change_user);
    }
}

TEST(process_launcher_t, singletons_are_not_started_twice) {
    launcher_fixture_t f;
    base::process_handle_t self = base::process_handle_from_pid(getpid());
    ASSERT_TRUE(f.space.register_self(ipc::process_kind_t::global_settings, self));
    EXPECT_FALSE(f.launcher.start_admin_settings(1));
    EXPECT_TRUE(f.recorder.commands.empty());

    launcher_fixture_t g;
    EXPECT_TRUE(g.launcher.start_tray(ipc::any_session));
    // The first start reserved the tray slot for its (live) child.
    EXPECT_FALSE(g.launcher.start_tray(ipc::any_session));
    EXPECT_EQ(g.recorder.commands.size(), 1u);
}

int wait_exit(int32_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(process_launcher_t, real_child_is_registered_before_it_runs) {
    test::prefix_scope_t names;
    ipc::ipc_namespace_t space;
    ASSERT_TRUE(space.open(names.prefix(), false));
    process_launcher_t launcher(&space, "/bin/true");
    base::process_handle_t h = launcher.launch_frontend_process(frontend_mode_plain, "");
    ASSERT_GT(h.pid, 0);
    EXPECT_EQ(space.find_process(ipc::process_kind_t::frontend, 0xffffffffu).pid, h.pid);
    EXPECT_EQ(wait_exit(h.pid), 0);
}

// The child must not run before the parent's step after the fork is done:
// here a slow step leaves a file that the child looks for first thing.
TEST(spawner_t, child_runs_only_after_the_parents_step) {
    ::test::temp_dir_t dir;
    const std::string marker = dir.file("registered");
    launch_command_t command;
    command.argv = {"/bin/sh", "-c", "test -e '" + marker + "'"};
    auto slow_step = [](void* context, int32_t) {
        usleep(200000);
        FILE* f = fopen(static_cast<const std::string*>(context)->c_str(), "w");
        if (f)
            fclose(f);
    };
    spawner_t spawner;
    std::string path = marker;
    const int32_t pid = spawner.spawn(command, slow_step, &path);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 0);
}

// A root service's child for a user is that user by the parent's step:
// whoever finds it registered and connects at once must find the user
// (its mailboxes and credential socket are that user's), not root.
TEST(spawner_t, a_child_for_a_user_is_that_user_by_the_parents_step) {
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the user needs root";
    launch_command_t command;
    command.argv = {"/bin/true"};
    command.change_user = true;
    command.uid = 65534;
    command.gid = 65534;
    auto step = [](void* context, int32_t pid) {
        *static_cast<int32_t*>(context) = ipc::process_uid(pid);
    };
    spawner_t spawner;
    int32_t seen = -1;
    const int32_t pid = spawner.spawn(command, step, &seen);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(seen, 65534);
    EXPECT_EQ(wait_exit(pid), 0);
}

TEST(process_launcher_t, failed_exec_is_logged_by_the_child) {
    test::trace_capture_t trace;
    base::logger_t("test").info("trace opened");
    process_launcher_t launcher(nullptr, "/nonexistent/quenlix-missing");
    base::process_handle_t h = launcher.launch_frontend_process(frontend_mode_accept, "");
    ASSERT_GT(h.pid, 0);
    EXPECT_EQ(wait_exit(h.pid), 127);
    EXPECT_TRUE(trace.contains("exec failed for /nonexistent/quenlix-missing: errno 2"))
        << trace.contents();
}

class voted_t : public session_environment_source_t {
public:
    bool find(uint32_t, const base::string_t&, const base::string_t&,
              std::vector<std::pair<std::string, std::string>>& out) override {
        out = {{"DISPLAY", ":7"},
               {"XAUTHORITY", "/run/user/1/gdm/Xauthority"},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus"},
               {"LD_PRELOAD", "/evil.so"}};
        return true;
    }
};

// The launcher's own source reads /proc: with seat and session empty every
// process of this user votes, this one among them.
TEST(session_environment_source_t, the_default_votes_from_the_users_processes) {
    session_environment_source_t source;
    std::vector<std::pair<std::string, std::string>> out;
    ASSERT_TRUE(source.find(getuid(), "", "", out));
    EXPECT_TRUE(
        std::any_of(out.begin(), out.end(), [](const auto& pair) { return pair.first == "PATH"; }));
}

bool has_env(const launch_command_t& c, const std::string& entry) {
    return std::find(c.environment.begin(), c.environment.end(), entry) != c.environment.end();
}

// Before each start of a session child the launcher takes the active
// desktop session's user, display, seat and session from the provider.
TEST(process_launcher_t, session_children_join_the_active_session_only_in_a_global_namespace) {
    voted_t voted;
    for (bool global : {true, false}) {
        SCOPED_TRACE(global ? "global" : "local");
        test::prefix_scope_t names;
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open(names.prefix(), global));
        recorder_t recorder;
        process_launcher_t launcher(&space, "/opt/qx/quenlix", &recorder, &voted);
        {
            const ::test::fixed_session_t session(3, getuid(), "");
            const ::test::env_scope_t own("QX_LAUNCHER_TEST", "1");
            const ::test::env_scope_t system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/t/sys");
            launcher.start_tray(0);
        }
        ASSERT_EQ(recorder.commands.size(), 1u);
        const launch_command_t& c = recorder.commands[0];
        if (!global) {
            EXPECT_TRUE(c.inherit_environment);
            EXPECT_FALSE(c.change_user);
            continue;
        }
        EXPECT_FALSE(c.inherit_environment);
        EXPECT_TRUE(c.change_user);
        EXPECT_EQ(c.uid, getuid());
        EXPECT_TRUE(has_env(c, "DISPLAY=:7"));
        EXPECT_TRUE(has_env(c, "XAUTHORITY=/run/user/1/gdm/Xauthority"));
        EXPECT_TRUE(has_env(c, "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1/bus"));
        EXPECT_FALSE(has_env(c, "LD_PRELOAD=/evil.so"));
        EXPECT_TRUE(has_env(c, "QX_LAUNCHER_TEST=1")) << "the installation's own settings go along";
        EXPECT_TRUE(has_env(c, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/t/sys"))
            << "children ask the logind the service asked";
        EXPECT_FALSE(c.groups.empty());
        // The provider's display name wins over the voted one.
        const ::test::fixed_session_t with_display(3, getuid(), ":0");
        launcher.start_tray(1);
        ASSERT_EQ(recorder.commands.size(), 2u);
        EXPECT_TRUE(has_env(recorder.commands[1], "DISPLAY=:0"));
        // The elevated backend stays this process's user, with the
        // session's display variables.
        backend_start_request_t elevated;
        elevated.kind = backend_start_request_t::kind_elevated;
        EXPECT_GT(launcher.start_backend(elevated), 0);
        ASSERT_EQ(recorder.commands.size(), 3u);
        const launch_command_t& root = recorder.commands[2];
        EXPECT_FALSE(root.change_user);
        EXPECT_TRUE(has_env(root, "DISPLAY=:0"));
        EXPECT_TRUE(has_env(root, "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1/bus"));
        EXPECT_FALSE(has_env(root, "LD_PRELOAD=/evil.so"));
    }
}

TEST(process_launcher_t, no_active_user_or_an_unknown_one_refuses_every_start) {
    test::prefix_scope_t names;
    ipc::ipc_namespace_t space;
    ASSERT_TRUE(space.open(names.prefix(), true));
    recorder_t recorder;
    process_launcher_t launcher(&space, "/opt/qx/quenlix", &recorder);
    {
        // The root service knows no desktop session: nothing starts as root.
        const ::test::fixed_session_t none(base::session_provider_t::no_session, -1);
        EXPECT_FALSE(launcher.start_tray(0));
        EXPECT_EQ(launcher.start_backend(backend_start_request_t()), 0);
        EXPECT_FALSE(launcher.start_unblock_input({3}));
    }
    const ::test::fixed_session_t unknown(3, 0x7ffffff0);
    EXPECT_FALSE(launcher.start_tray(0));
    EXPECT_TRUE(recorder.commands.empty());
}

TEST(tray_autostart_write, writes_replaces_and_removes_the_entry) {
    ::test::temp_dir_t dir;
    const std::string entry =
        dir.file(std::string(base::product_prefix().c_str()) + "_global_tray.desktop");
    ::test::write_file(entry, "stale");
    ASSERT_TRUE(tray_autostart_write(true, dir.path().c_str(), "/opt/qx dir/quenlix"));
    const std::string text = ::test::read_file(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nExec=\"/opt/qx dir/quenlix\" --tray\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("stale"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(tray_autostart_write(false, dir.path().c_str(), ""));
    EXPECT_NE(access(entry.c_str(), F_OK), 0);
    EXPECT_TRUE(tray_autostart_write(false, dir.path().c_str(), ""));
}

}  // namespace
}  // namespace app
