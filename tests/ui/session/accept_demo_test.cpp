// The accept demo on an Xvfb of its own: every scene shows and is written
// as <build>/ui-screenshots/accept_demo_<scene>.png, once more under a
// system account's user id, where the window draws its own title bar.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace {

TEST(ui_accept_demo, every_scene_shows_and_is_photographed) {
    // The server sets DISPLAY for this process; the old value comes back
    // at the end.
    const test::env_scope_t display_kept("DISPLAY", getenv("DISPLAY"));
    test::xvfb_server_t server(1280, 1024);
    QX_REQUIRE_XVFB(server);
    const std::string shots = QX_UI_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    const struct {
        const char* scene;
        const char* uid;  // empty: the test's own
    } runs[] = {
        {"request", ""},      {"scam", ""},  {"chat", ""},       {"permissions", ""},
        {"disconnected", ""}, {"close", ""}, {"request", "500"},
    };
    for (const auto& [scene, uid] : runs) {
        const std::string name = std::string(scene) + (*uid ? std::string("_uid") + uid : "");
        SCOPED_TRACE(name);
        const std::string file = shots + "/accept_demo_" + name + ".png";
        std::filesystem::remove(file);
        std::vector<std::string> argv = {"/usr/bin/env",   "DISPLAY=" + server.display(),
                                         "NO_AT_BRIDGE=1", test::helper_path("ui_accept_demo"),
                                         "--scene",        scene,
                                         "--shot",         file};
        if (*uid) {
            argv.push_back("--uid");
            argv.push_back(uid);
        }
        test::child_options_t options;
        options.capture_output = true;
        test::child_process_t demo(argv, options);
        ASSERT_TRUE(demo.started());
        const std::string output = demo.read_all();
        EXPECT_EQ(demo.wait_exit(), 0) << output;
        EXPECT_GT(std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0u, 1000u);
    }
    // A bad scene is refused before any window.
    test::child_options_t options;
    options.capture_output = true;
    test::child_process_t bad({test::helper_path("ui_accept_demo"), "--scene", "nothing", "--shot",
                               shots + "/unused.png"},
                              options);
    ASSERT_TRUE(bad.started());
    (void)bad.read_all();
    EXPECT_EQ(bad.wait_exit(), 2);
}

}  // namespace
