#include "app/roles/service_start.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/launcher.h"
#include "app/roles/roles.h"
#include "base/system/session_provider.h"
#include "ipc/namespace.h"
#include "tests/app/cli_fixture.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

uint64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// Starts for real, in a private environment (the test's prefix, its own
// HOME), optionally running another program than the launcher asked for.
class private_spawner_t : public spawner_t {
public:
    private_spawner_t(const test::prefix_scope_t& names, std::vector<std::string> replacement = {})
        : replacement_(std::move(replacement)) {
        environment_ = {"QX_PREFIX=" + names.text(), test::home_variable(), "PATH=/usr/bin:/bin"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                environment_.push_back(std::string(keep) + "=" + v);
    }
    ~private_spawner_t() override {
        for (int32_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int32_t spawn(const launch_command_t& command, void (*before_exec)(void*, int32_t),
                  void* context) override {
        launch_command_t c = command;
        if (!replacement_.empty())
            c.argv = replacement_;
        c.inherit_environment = false;
        c.environment = environment_;
        argvs.push_back(command.argv);
        const int32_t pid = spawner_t::spawn(c, before_exec, context);
        if (pid > 0)
            pids.push_back(pid);
        return pid;
    }
    // Ends a child with `signo` and returns its exit code (-2: signal).
    int stop(int32_t pid, int signo) {
        kill(pid, signo);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -3;
        std::erase(pids, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    std::vector<std::vector<std::string>> argvs;
    std::vector<int32_t> pids;

private:
    ::test::temp_dir_t home_;
    std::vector<std::string> replacement_;
    std::vector<std::string> environment_;
};

// The real program started in a private environment of its own prefix.
struct real_start_t {
    // First: the namespace's name carries the program version.
    const base::string_t version = record_program_version();
    test::prefix_scope_t names;
    test::data_folder_t data{names};
    private_spawner_t spawner{names};
    process_launcher_t launcher{nullptr, test::quenlix_path().c_str(), &spawner};
};

TEST(find_or_start_service, starts_a_local_service_once_and_finds_it_after) {
    real_start_t run;
    auto& [version, names, data, spawner, launcher] = run;
    // The role that asks is registered first: a local service alone in its
    // namespace ends at once.
    ipc::ipc_namespace_t role;
    ASSERT_TRUE(role.open(names.prefix(), false));
    ASSERT_TRUE(
        role.register_self(ipc::process_kind_t::frontend, base::process_handle_from_pid(getpid())));

    ipc::ipc_namespace_t space;
    const base::process_handle_t service = find_or_start_service(space, launcher, names.prefix());
    ASSERT_EQ(spawner.pids.size(), 1u);
    EXPECT_EQ(spawner.argvs[0],
              (std::vector<std::string>{test::quenlix_path(), "--local-service"}));
    ASSERT_EQ(service.pid, spawner.pids[0]) << data.trace();
    // Left open on the portable namespace, where the service is registered.
    EXPECT_EQ(space.state(), ipc::ipc_namespace_t::state_open);
    EXPECT_FALSE(space.is_global());
    EXPECT_TRUE(space.has_process(ipc::process_kind_t::service, 0xffffffffu));

    // A second role finds it and starts nothing.
    ipc::ipc_namespace_t other;
    EXPECT_EQ(find_or_start_service(other, launcher, names.prefix()).pid, service.pid);
    EXPECT_EQ(spawner.pids.size(), 1u);

    space.close();
    other.close();
    EXPECT_EQ(spawner.stop(service.pid, SIGTERM), 0);
    role.close();
}

// No other process registered at all: the role's own reserved row keeps
// the started service from ending alone, and the role takes it over.
TEST(start_role_service, reserves_the_roles_row_before_the_service_starts) {
    real_start_t run;
    auto& [version, names, data, spawner, launcher] = run;
    ipc::ipc_namespace_t space;
    const base::process_handle_t service =
        start_role_service(space, launcher, names.prefix(), ipc::process_kind_t::frontend);
    ASSERT_EQ(spawner.pids.size(), 1u);
    ASSERT_EQ(service.pid, spawner.pids[0]) << data.trace();
    EXPECT_EQ(space.find_process(ipc::process_kind_t::frontend, ipc::any_session).pid, getpid());
    EXPECT_EQ(space.count_processes(ipc::process_kind_t::frontend), 1u);
    ASSERT_TRUE(space.register_self(ipc::process_kind_t::frontend,
                                    base::process_handle_from_pid(getpid())));
    EXPECT_EQ(space.count_processes(ipc::process_kind_t::frontend), 1u) << "the row taken over";
    EXPECT_TRUE(space.has_process(ipc::process_kind_t::service, ipc::any_session));
    EXPECT_EQ(data.trace().find("no other process of the installation runs"), std::string::npos)
        << data.trace();
    EXPECT_EQ(spawner.stop(service.pid, SIGTERM), 0);
    space.close();
}

TEST(find_or_start_service, gives_up_when_the_started_service_never_registers) {
    struct case_t {
        const char* name;
        std::vector<std::string> runs;  // what runs instead of the service
        uint32_t timeout_ms;
        uint64_t at_least_ms;  // the wait ends no earlier
        uint64_t below_ms;     // loose upper bound
    };
    const case_t cases[] = {
        // Ended at once (as a second service of the namespace does): no
        // need to wait the whole time.
        {"ends at once", {"/bin/false"}, 10000, 0, 8000},
        {"runs but never registers", {"/bin/sleep", "30"}, 400, 400, 8000},
        {"cannot be executed", {"/nonexistent/quenlix"}, 10000, 0, 8000},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::prefix_scope_t names;
        private_spawner_t spawner(names, c.runs);
        process_launcher_t launcher(nullptr, "/opt/qx/quenlix", &spawner);
        ipc::ipc_namespace_t space;
        const uint64_t start = now_ms();
        const base::process_handle_t service =
            find_or_start_service(space, launcher, names.prefix(), {c.timeout_ms, 50});
        const uint64_t took = now_ms() - start;
        EXPECT_FALSE(base::process_handle_valid(service));
        EXPECT_EQ(space.state(), ipc::ipc_namespace_t::state_closed);
        EXPECT_EQ(spawner.argvs.size(), 1u);
        EXPECT_GE(took, c.at_least_ms);
        EXPECT_LT(took, c.below_ms);
    }
}

TEST(find_or_start_service, a_registered_service_is_used_without_a_start) {
    test::prefix_scope_t names;
    ipc::ipc_namespace_t registry;
    ASSERT_TRUE(registry.open(names.prefix(), false));
    ASSERT_TRUE(registry.register_self(ipc::process_kind_t::service,
                                       base::process_handle_from_pid(getpid())));
    private_spawner_t spawner(names);
    process_launcher_t launcher(nullptr, "/opt/qx/quenlix", &spawner);
    ipc::ipc_namespace_t space;
    EXPECT_EQ(find_or_start_service(space, launcher, names.prefix()).pid, getpid());
    EXPECT_TRUE(spawner.argvs.empty());
}

class fixed_session_t : public base::session_provider_t {
public:
    explicit fixed_session_t(uint32_t session) : session_(session) {
        base::session_provider_set(this);
    }
    ~fixed_session_t() override { base::session_provider_set(nullptr); }
    uint32_t current_session() const override { return session_; }

private:
    uint32_t session_;
};

class recorder_t : public spawner_t {
public:
    int32_t spawn(const launch_command_t& command, void (*before_exec)(void*, int32_t),
                  void* context) override {
        argvs.push_back(command.argv);
        if (before_exec)
            before_exec(context, getpid());
        return getpid();
    }
    std::vector<std::vector<std::string>> argvs;
};

TEST(start_session_tray, one_tray_per_known_desktop_session) {
    test::prefix_scope_t names;
    ipc::ipc_namespace_t space;
    ASSERT_TRUE(space.open(names.prefix(), false));
    recorder_t recorder;
    process_launcher_t launcher(&space, "/opt/qx/quenlix", &recorder);
    // No session known: no tray.
    EXPECT_FALSE(start_session_tray(launcher));
    EXPECT_TRUE(recorder.argvs.empty());
    {
        fixed_session_t session(5);
        EXPECT_TRUE(start_session_tray(launcher));
        EXPECT_EQ(recorder.argvs,
                  (std::vector<std::vector<std::string>>{{"/opt/qx/quenlix", "--tray"}}));
        EXPECT_EQ(space.find_process(ipc::process_kind_t::control, 5).pid, getpid());
        // Its tray is reserved: the settings started next start none.
        EXPECT_FALSE(start_session_tray(launcher));
        EXPECT_EQ(recorder.argvs.size(), 1u);
    }
}

// Which roles find or start the service and a tray, with a service
// registered already (this process) so that nothing waits for one.
TEST(start_role_needs, the_front_end_settings_and_tray_find_the_service_others_not) {
    struct case_t {
        const char* name;
        mode_t mode;
        uint32_t euid;
        bool finds_service;
        bool starts_tray;
    };
    const case_t cases[] = {
        {"front end", mode_t::frontend, 1000, true, true},
        {"file transfer", mode_t::file_transfer, 1000, true, true},
        {"settings", mode_t::settings, 1000, true, true},
        {"tray", mode_t::tray, 1000, true, false},
        {"front end as root", mode_t::frontend, 0, false, false},
        {"accept window", mode_t::accept, 1000, false, false},
        {"backend", mode_t::backend, 1000, false, false},
        {"service", mode_t::local_service, 1000, false, false},
    };
    fixed_session_t session(3);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::prefix_scope_t names;
        ipc::ipc_namespace_t registry;
        ASSERT_TRUE(registry.open(names.prefix(), false));
        ASSERT_TRUE(registry.register_self(ipc::process_kind_t::service,
                                           base::process_handle_from_pid(getpid())));
        ipc::ipc_namespace_t space;
        recorder_t recorder;
        process_launcher_t launcher(&space, "/opt/qx/quenlix", &recorder);
        const base::process_handle_t service =
            start_role_needs(c.mode, c.euid, space, launcher, names.prefix());
        EXPECT_EQ(service.pid, c.finds_service ? getpid() : 0);
        std::vector<std::vector<std::string>> started;
        if (c.starts_tray)
            started.push_back({"/opt/qx/quenlix", "--tray"});
        EXPECT_EQ(recorder.argvs, started);
    }
}

}  // namespace
}  // namespace app
