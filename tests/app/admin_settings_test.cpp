#include "app/admin_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/launcher.h"
#include "ipc/namespace.h"
#include "tests/app/cli_fixture.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

using argv_t = std::vector<std::string>;

class recorder_t : public spawner_t {
public:
    int32_t spawn(const launch_command_t& command, void (*before_exec)(void*, int32_t),
                  void* context) override {
        commands.push_back(command.argv);
        if (before_exec)
            before_exec(context, getpid());
        return getpid();
    }
    std::vector<argv_t> commands;
};

class authorizer_t : public admin_authorizer_t {
public:
    bool agent_available() override { return agent; }
    bool authorise() override {
        ++asked;
        return grant;
    }
    bool request_from_service(uint32_t page) override {
        requested.push_back(page);
        return true;
    }
    bool agent = false;
    bool grant = false;
    int asked = 0;
    std::vector<uint32_t> requested;
};

// A folder holding an executable "gksu".
struct gksu_folder_t {
    ::test::temp_dir_t dir;
    std::string gksu = dir.file("gksu");
    gksu_folder_t() {
        ::test::write_file(gksu, "#!/bin/sh\n");
        chmod(gksu.c_str(), 0755);
    }
};

TEST(admin_settings_access_t, unlock_takes_the_first_usable_way) {
    struct case_t {
        const char* name;
        uint32_t uid;
        bool agent;
        bool grant;
        bool gksu_found;
        bool started;
        argv_t launcher_argv;  // what the launcher started
        argv_t gksu_argv;      // what ran through gksu
        std::vector<uint32_t> service_pages;
    };
    gksu_folder_t folder;
    const std::string exe = "/opt/qx dir/quenlix";
    const case_t cases[] = {
        {"root starts the window at once",
         0,
         true,
         true,
         true,
         true,
         {exe, "--admin-settings:security:set-password"},
         {},
         {}},
        {"agent grants: the service is asked", 1000, true, true, true, true, {}, {}, {3}},
        {"agent refuses: nothing else is tried", 1000, true, false, true, false, {}, {}, {}},
        {"no agent: gksu runs the program",
         1000,
         false,
         false,
         true,
         true,
         {},
         {folder.gksu, "'/opt/qx dir/quenlix' --admin-settings"},
         {}},
        {"no agent and no gksu", 1000, false, false, false, false, {}, {}, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::prefix_scope_t names;
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open(names.prefix(), true));
        recorder_t launched;
        process_launcher_t launcher(&space, exe.c_str(), &launched);
        recorder_t direct;
        authorizer_t authorizer;
        authorizer.agent = c.agent;
        authorizer.grant = c.grant;
        admin_settings_options_t options;
        options.global = true;
        options.program = exe.c_str();
        options.search_path =
            c.gksu_found ? ("/nonexistent::" + folder.dir.path()).c_str() : "/nonexistent";
        options.uid = c.uid;
        options.authorizer = &authorizer;
        options.spawner = &direct;
        admin_settings_access_t access(launcher, options);
        EXPECT_EQ(access.unlock(3), c.started);
        EXPECT_EQ(launched.commands, c.launcher_argv.empty()
                                         ? std::vector<argv_t>{}
                                         : std::vector<argv_t>{c.launcher_argv});
        EXPECT_EQ(direct.commands,
                  c.gksu_argv.empty() ? std::vector<argv_t>{} : std::vector<argv_t>{c.gksu_argv});
        EXPECT_EQ(authorizer.requested, c.service_pages);
        EXPECT_EQ(authorizer.asked, c.uid != 0 && c.agent ? 1 : 0);
    }
}

TEST(admin_settings_access_t, read_only_only_for_users_of_an_installed_system) {
    struct case_t {
        bool global;
        uint32_t uid;
        bool read_only;
    };
    const case_t cases[] = {
        {true, 1000, true}, {true, 0, false}, {false, 1000, false}, {false, 0, false}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.global) + " " + std::to_string(c.uid));
        recorder_t launched;
        process_launcher_t launcher(nullptr, "/opt/qx/quenlix", &launched);
        admin_settings_options_t options;
        options.global = c.global;
        options.uid = c.uid;
        admin_settings_access_t access(launcher, options);
        const settings_lock_t& lock = access;
        EXPECT_EQ(lock.read_only(), c.read_only);
    }
}

TEST(admin_settings_access_t, restart_starts_a_front_end_then_ends_this_one) {
    recorder_t launched;
    process_launcher_t launcher(nullptr, "/opt/qx/quenlix", &launched);
    struct state_t {
        recorder_t* launched;
        size_t started_before_end = 99;
    } state{&launched};
    admin_settings_options_t options;
    options.end_frontend = [](void* context) {
        auto* s = static_cast<state_t*>(context);
        s->started_before_end = s->launched->commands.size();
    };
    options.end_context = &state;
    admin_settings_access_t access(launcher, options);
    access.restart();
    EXPECT_EQ(launched.commands, (std::vector<argv_t>{{"/opt/qx/quenlix", "--frontend"}}));
    EXPECT_EQ(state.started_before_end, 1u);
}

TEST(find_on_path, finds_executables_in_absolute_folders_only) {
    gksu_folder_t folder;
    ::test::temp_dir_t plain;
    ::test::write_file(plain.file("gksu"), "not executable");
    chmod(plain.file("gksu").c_str(), 0644);
    const std::string found = folder.gksu;
    struct case_t {
        std::string path;
        std::string name;
        std::string expected;
    };
    const case_t cases[] = {
        {plain.path() + ":" + folder.dir.path(), "gksu", found},  // not executable skipped
        {"::" + folder.dir.path() + ":", "gksu", found},
        {"relative:" + plain.path(), "gksu", ""},
        {folder.dir.path(), "../" + folder.dir.path().substr(1) + "/gksu", ""},
        {folder.dir.path(), "", ""},
        {"", "gksu", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.name);
        EXPECT_EQ(std::string(find_on_path(c.name.c_str(), c.path.c_str()).c_str()), c.expected);
    }
}

}  // namespace
}  // namespace app
