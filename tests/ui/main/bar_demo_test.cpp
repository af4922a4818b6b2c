// The main bar demo as a process of its own on an Xvfb of its own, run as
// an ordinary user (uid 65534) when the test runs as root: a client ID
// typed through XTest reaches the front end's connect unchanged, and each
// panel state and each menu is photographed to <build>/ui-screenshots/bar_demo_*.png.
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

TEST(ui_bar_demo, typed_id_connects_and_every_panel_state_shows) {
    // The server sets DISPLAY for this process; the old value comes back
    // at the end.
    const test::env_scope_t display_kept("DISPLAY", getenv("DISPLAY"));
    test::xvfb_server_t server(1280, 800);
    QX_REQUIRE_XVFB(server);
    const std::string shots = QX_UI_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    test::temp_dir_t home;
    chmod(home.path().c_str(), 0777);

    const struct {
        const char* scene;
        const char* expect;
    } runs[] = {
        {"connect", "call connect(123 456 789,125,0,0)"},
        {"session", "scene ok"},
        {"settings", "scene ok"},
        {"address_book", "scene ok"},
        {"playback", "scene ok"},
        {"menu_keyboard", "scene ok"},
        {"menu_display", "scene ok"},
        {"menu_actions", "scene ok"},
        {"menu_permissions", "scene ok"},
        {"menu_application", "scene ok"},
        {"alias", "call register demo@qx"},
    };
    for (const auto& [scene, expect] : runs) {
        SCOPED_TRACE(scene);
        const test::demo_scene_run_t run =
            test::run_demo_scene(server.display(), home.path(), test::helper_path("ui_bar_demo"),
                                 "bar_demo", scene, shots);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find(expect), std::string::npos) << run.output;
        EXPECT_TRUE(run.shot_written) << run.output;
    }
}

}  // namespace
