// The entry widgets' demo as a process of its own on an Xvfb of its own,
// run as an ordinary user (uid 65534) when the test runs as root: each
// scene's clicks, typing and menus reach the widgets through XTest, the
// host hears what the scene expects, and every scene is photographed to
// <build>/ui-screenshots/abook_demo_*.png.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/demo_scene.h"

namespace {

TEST(ui_abook_demo, every_scene_runs_as_a_user_would_drive_it) {
    // The server sets DISPLAY for this process; the old value comes back
    // at the end.
    const test::env_scope_t display_kept("DISPLAY", getenv("DISPLAY"));
    test::xvfb_server_t server(1024, 768);
    QX_REQUIRE_XVFB(server);
    const std::string shots = QX_UI_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    test::temp_dir_t home;
    chmod(home.path().c_str(), 0777);

    const struct {
        const char* scene;
        const char* expect;  // a line of the output besides "scene ok"
    } runs[] = {
        {"list", "call connect office"},
        {"big_tiles", "call connect office"},
        {"small_tiles", "call connect office"},
        {"menu", "scene ok"},
        {"rename", "call rename office front desk"},
        {"header", "call sort 1 0"},
        {"popup", "scene ok"},
        {"chooser", "call select_address_book 2"},
    };
    for (const auto& [scene, expect] : runs) {
        SCOPED_TRACE(scene);
        const test::demo_scene_run_t run =
            test::run_demo_scene(server.display(), home.path(), test::helper_path("ui_abook_demo"),
                                 "abook_demo", scene, shots);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find("scene ok"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(expect), std::string::npos) << run.output;
        EXPECT_TRUE(run.shot_written) << run.output;
    }
}

}  // namespace
