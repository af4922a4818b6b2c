// The settings roles' note to the service: each written layer is told once
// per main-loop turn, "several layers" stands for the three files, and
// everything queued is sent before the notifier goes. Their watch of the
// layer files: what another process writes reaches the store's watchers.
// The machine's window refused before any window: to a user, and where
// the settings are switched off.
#include "app/roles/settings_role.h"

#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/app/cli_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace app {
namespace {

struct sent_t {
    std::mutex mutex;
    std::vector<int32_t> layers;
    std::vector<int32_t> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return layers;
    }
};

TEST(settings_notifier_t, layers_are_told_once_per_turn_and_in_order) {
    sent_t sent;
    {
        settings_notifier_t notifier([&](int32_t layer) {
            std::lock_guard<std::mutex> lock(sent.mutex);
            sent.layers.push_back(layer);
        });
        notifier.layer_written(7);
        notifier.layer_written(6);
        notifier.layer_written(7);
        notifier.layer_written(0);  // no layer: never told
        // The turn ends: the idle callback hands them over.
        while (g_main_context_iteration(nullptr, FALSE)) {}
        ASSERT_TRUE(::test::wait_until([&] { return sent.copy().size() == 2; }));
        EXPECT_EQ(sent.copy(), (std::vector<int32_t>{6, 7}));
        notifier.layer_written(13);
        notifier.layer_written(8);
    }
    // Destruction sends what was still pending.
    EXPECT_EQ(sent.copy(), (std::vector<int32_t>{6, 7, 6, 7, 8}));
}

// A proxy change goes out behind the layers written before it, within
// the same turn, so the service has reloaded them when it reconnects.
TEST(settings_notifier_t, proxy_change_follows_the_layers_written_before_it) {
    sent_t sent;
    settings_notifier_t notifier([&](int32_t layer) {
        std::lock_guard<std::mutex> lock(sent.mutex);
        sent.layers.push_back(layer);
    });
    notifier.layer_written(8);
    notifier.layer_written(6);
    notifier.proxy_changed();
    notifier.layer_written(7);
    while (g_main_context_iteration(nullptr, FALSE)) {}
    ASSERT_TRUE(::test::wait_until([&] { return sent.copy().size() == 4; }));
    EXPECT_EQ(sent.copy(), (std::vector<int32_t>{6, 8, settings_notifier_t::proxy_change, 7}));
}

// The value of `key` the store reads now ("" when none).
std::string read_key(const config_store_t& store, const char* key) {
    base::string_t text;
    return store.get(base::string_t(key), text) ? text.c_str() : "";
}

TEST(layer_file_watch_t, another_process_write_reaches_the_store) {
    ::test::temp_dir_t dir;
    const std::string system_conf = dir.file("system.conf");
    const std::string user_conf = dir.file("user.conf");
    ::test::write_file(system_conf, "qx.a=1\n");
    config_store_t store;
    store.add_file_layer(6, system_conf.c_str());
    // user.conf does not exist yet: its first write is seen too.
    store.add_file_layer(7, user_conf.c_str());
    layer_file_watch_t watch(store, {{6, system_conf}, {7, user_conf}});
    ASSERT_TRUE(watch.watching());
    const auto in_place = [](const std::string& path, const std::string& text) {
        ::test::write_file(path, text);
    };
    const auto renamed = [](const std::string& path, const std::string& text) {
        ::test::write_file(path + ".new", text);
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    };
    const struct {
        const char* name;
        std::string path;
        void (*write)(const std::string&, const std::string&);
        const char* key;
        const char* text;
        const char* expected;
    } cases[] = {
        {"rewritten in place", system_conf, in_place, "qx.a", "qx.a=2\n", "2"},
        {"renamed into place", system_conf, renamed, "qx.a", "qx.a=3\n", "3"},
        {"a file that came later", user_conf, renamed, "qx.b", "qx.b=u\n", "u"},
        {"removed", user_conf,
         [](const std::string& path, const std::string&) { ASSERT_EQ(unlink(path.c_str()), 0); },
         "qx.b", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(c.path, c.text);
        EXPECT_TRUE(::test::wait_until([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {}
            return read_key(store, c.key) == c.expected;
        })) << read_key(store, c.key);
    }
}

TEST(admin_settings_role, refuses_users_and_switched_off_settings_before_any_window) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the user case runs the program as nobody";
    test::prefix_scope_t names;
    ::test::temp_dir_t home;
    // A portable copy keeps the machine's files in the data folder.
    const std::string data = home.file(".quenlix_" + names.text());
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    ::test::write_file(data + "/system.conf", "qx.ui.cfg_enabled=false\n");
    chmod(home.path().c_str(), 0755);
    struct case_t {
        const char* name;
        std::vector<std::string> prefix;  // before the program
        const char* says;
    };
    const case_t cases[] = {
        {"a user",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         "runs as root only"},
        {"settings switched off", {}, "switched off"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.prefix;
        argv.push_back(test::quenlix_path());
        argv.push_back("--admin-settings:security");
        ::test::child_options_t options;
        options.error_file = home.file("stderr");
        options.output_file = home.file("stdout");
        options.replace_env = true;
        // No DISPLAY: a window would fail later, and differently.
        options.env = {"QX_PREFIX=" + names.text(), "HOME=" + home.path(), "PATH=/usr/bin:/bin"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                options.env.push_back(std::string(keep) + "=" + v);
        ::test::child_process_t run(argv, options);
        EXPECT_EQ(run.wait_exit_for(::test::wait_ceiling_ms), 1);
        const std::string errors = ::test::read_file(home.file("stderr"));
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
}

}  // namespace
}  // namespace app
