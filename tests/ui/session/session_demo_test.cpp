// The session demo on an Xvfb of its own, in both GL paths and at device
// scales 1 and 2: the remote picture under the view equals the peer's, and
// the closing dialog shows.
// The screenshots land in <build>/ui-screenshots/session_demo_*.png.
// The dialogs are drawn by GTK alone, so they run in one GL path.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace {

TEST(ui_session_demo, shows_the_remote_picture_and_dialogs_in_both_gl_paths) {
    // The server sets DISPLAY for this process; other tests of the binary
    // get the display they started with back.
    const test::env_scope_t display_kept("DISPLAY", getenv("DISPLAY"));
    // Room for a dialog's window at device scale 2.
    test::xvfb_server_t server(1600, 1200);
    QX_REQUIRE_XVFB(server);
    const std::string shots = QX_UI_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    // The remote picture in both GL paths; the dialogs (drawn by GTK
    // alone) once.
    // At device scale 2 too: one remote pixel stays one screen pixel.
    const struct {
        const char* gl;
        const char* scene;
        const char* scale;
    } runs[] = {
        {"default", "session", "1"}, {"gles", "session", "1"},       {"default", "session", "2"},
        {"gles", "session", "2"},    {"default", "connecting", "1"}, {"default", "password", "1"},
        {"default", "closing", "1"}, {"default", "closing", "2"},
    };
    for (const auto& [gl, scene, scale] : runs) {
        const std::string name = std::string(gl) + "_" + scene + (scale[0] == '2' ? "_x2" : "");
        SCOPED_TRACE(name);
        test::child_options_t options;
        options.capture_output = true;
        test::child_process_t demo(
            {"/usr/bin/env", "DISPLAY=" + server.display(), "NO_AT_BRIDGE=1",
             test::helper_path("ui_session_demo"), "--gl", gl, "--scene", scene, "--scale", scale,
             "--shot", shots + "/session_demo_" + name + ".png"},
            options);
        ASSERT_TRUE(demo.started());
        const std::string output = demo.read_all();
        EXPECT_EQ(demo.wait_exit(), 0) << output;
        if (std::string(scene) == "session") {
            EXPECT_NE(output.find("wrong pixels 0"), std::string::npos) << output;
        }
    }
}

}  // namespace
