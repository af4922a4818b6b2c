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
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace {

TEST(ui_abook_demo, every_scene_runs_as_a_user_would_drive_it) {
    const char* before = getenv("DISPLAY");
    const std::string saved = before ? before : "";
    test::xvfb_server_t server(1024, 768);
    if (saved.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", saved.c_str(), 1);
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
        {"header", "call sort 1 0"},
        {"popup", "scene ok"},
        {"chooser", "call select_address_book 2"},
    };
    for (const auto& [scene, expect] : runs) {
        SCOPED_TRACE(scene);
        const std::string shot = home.path() + "/abook_demo_" + scene + ".png";
        std::vector<std::string> argv;
        if (geteuid() == 0)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        for (const std::string& a : std::vector<std::string>{
                 std::string("/usr/bin/env"), "DISPLAY=" + server.display(),
                 std::string("NO_AT_BRIDGE=1"), "HOME=" + home.path(),
                 "XDG_RUNTIME_DIR=" + home.path(), test::helper_path("ui_abook_demo"),
                 std::string("--scene"), std::string(scene), std::string("--shot"), shot})
            argv.push_back(a);
        test::child_options_t options;
        options.capture_output = true;
        test::child_process_t demo(argv, options);
        ASSERT_TRUE(demo.started());
        const std::string output = demo.read_all();
        EXPECT_EQ(demo.wait_exit(), 0) << output;
        EXPECT_NE(output.find("scene ok"), std::string::npos) << output;
        EXPECT_NE(output.find(expect), std::string::npos) << output;
        EXPECT_TRUE(std::filesystem::exists(shot)) << output;
        std::error_code ignored;
        std::filesystem::copy_file(shot, shots + "/abook_demo_" + scene + ".png",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
}

}  // namespace
