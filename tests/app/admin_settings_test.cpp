#include "app/config/admin_settings.h"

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

// A folder holding an executable "tool".
struct tool_folder_t {
    ::test::temp_dir_t dir;
    std::string tool = dir.file("tool");
    tool_folder_t() {
        ::test::write_file(tool, "#!/bin/sh\n");
        chmod(tool.c_str(), 0755);
    }
};

TEST(admin_settings_access_t, root_starts_the_window_and_users_ask_the_service) {
    struct case_t {
        uint32_t uid;
        bool service_reachable;
        std::vector<argv_t> launched;
        std::vector<uint32_t> asked;
        bool result;
    };
    const case_t cases[] = {
        {0, true, {{"/opt/qx/quenlix", "--admin-settings:access"}}, {}, true},
        {1000, true, {}, {17}, true},
        {1000, false, {}, {17}, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + std::to_string(c.service_reachable));
        recorder_t launched;
        process_launcher_t launcher(nullptr, "/opt/qx/quenlix", &launched);
        std::vector<uint32_t> asked;
        admin_settings_options_t options;
        options.global = true;
        options.uid = c.uid;
        options.request_from_service = [&](uint32_t page) {
            asked.push_back(page);
            return c.service_reachable;
        };
        admin_settings_access_t access(launcher, options);
        EXPECT_EQ(access.unlock(17), c.result);
        EXPECT_EQ(launched.commands, c.launched);
        EXPECT_EQ(asked, c.asked);
    }
    // Without a way to the service nothing starts, and nothing runs as
    // root on this process's word.
    recorder_t launched;
    process_launcher_t launcher(nullptr, "/opt/qx/quenlix", &launched);
    admin_settings_options_t options;
    options.uid = 1000;
    admin_settings_access_t access(launcher, options);
    EXPECT_FALSE(access.unlock(3));
    EXPECT_TRUE(launched.commands.empty());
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

TEST(admin_settings_access_t, restart_starts_the_process_again_then_ends_this_one) {
    // The settings process has no front end: it starts itself again.
    const struct {
        bool restart_settings;
        argv_t started;
    } cases[] = {{false, {"/opt/qx/quenlix", "--frontend"}},
                 {true, {"/opt/qx/quenlix", "--settings"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restart_settings);
        recorder_t launched;
        process_launcher_t launcher(nullptr, "/opt/qx/quenlix", &launched);
        struct state_t {
            recorder_t* launched;
            size_t started_before_end = 99;
        } state{&launched};
        admin_settings_options_t options;
        options.restart_settings = c.restart_settings;
        options.end_frontend = [](void* context) {
            auto* s = static_cast<state_t*>(context);
            s->started_before_end = s->launched->commands.size();
        };
        options.end_context = &state;
        admin_settings_access_t access(launcher, options);
        access.restart();
        EXPECT_EQ(launched.commands, std::vector<argv_t>{c.started});
        EXPECT_EQ(state.started_before_end, 1u);
    }
}

TEST(find_on_path, finds_executables_in_absolute_folders_only) {
    tool_folder_t folder;
    ::test::temp_dir_t plain;
    ::test::write_file(plain.file("tool"), "not executable");
    chmod(plain.file("tool").c_str(), 0644);
    const std::string found = folder.tool;
    struct case_t {
        std::string path;
        std::string name;
        std::string expected;
    };
    const case_t cases[] = {
        {plain.path() + ":" + folder.dir.path(), "tool", found},  // not executable skipped
        {"::" + folder.dir.path() + ":", "tool", found},
        {"relative:" + plain.path(), "tool", ""},
        {folder.dir.path(), "../" + folder.dir.path().substr(1) + "/tool", ""},
        {folder.dir.path(), "", ""},
        {"", "tool", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.name);
        EXPECT_EQ(std::string(find_on_path(c.name.c_str(), c.path.c_str()).c_str()), c.expected);
    }
}

}  // namespace
}  // namespace app
