// Every feature panel in each of its states, shown by ui_panels_demo as a
// process of its own on an Xvfb of its own (uid 65534 when the test runs as
// root): each picture matches its golden picture, and a second run draws
// the very same pixels. The shots go to <build>/ui-screenshots.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/demo_scene.h"
#include "tests/ui/ui_fixture.h"

namespace {

TEST(ui_panels_demo, every_panel_matches_its_golden_picture_twice) {
    const test::env_scope_t display_kept("DISPLAY", getenv("DISPLAY"));
    test::xvfb_server_t server(1280, 1024);
    QX_REQUIRE_XVFB(server);
    const std::string shots = QX_UI_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    const std::string golden_dir = QX_UI_PANELS_GOLDEN_DIR;
    const char* update = getenv("QX_UPDATE_GOLDEN");
    const bool updating = update && std::string(update) == "1";
    const char* const panels[] = {
        "welcome",        "notices",      "recordings",          "wake",
        "playback",       "vpn_settings", "vpn_connected",       "vpn_not_allowed",
        "sysinfo",        "popover",      "popover_unavailable", "tunnel_setup",
        "tunnel_resolve",
    };
    for (const char* panel : panels) {
        SCOPED_TRACE(panel);
        test::temp_dir_t home;
        chmod(home.path().c_str(), 0777);
        const test::demo_scene_run_t first =
            test::run_demo_scene(server.display(), home.path(), test::helper_path("ui_panels_demo"),
                                 "panels_demo", panel, shots);
        ASSERT_EQ(first.exit_code, 0) << first.output;
        EXPECT_NE(first.output.find("panel ok"), std::string::npos) << first.output;
        ASSERT_TRUE(first.shot_written) << first.output;
        const test::demo_scene_run_t second =
            test::run_demo_scene(server.display(), home.path(), test::helper_path("ui_panels_demo"),
                                 "panels_demo_again", panel, shots);
        ASSERT_EQ(second.exit_code, 0) << second.output;
        ASSERT_TRUE(second.shot_written) << second.output;

        const std::string name = std::string("panels_demo_") + panel + ".png";
        const std::string shot = shots + "/" + name;
        const std::string again = shots + "/panels_demo_again_" + panel + ".png";
        const std::string golden = golden_dir + "/demo_" + panel + ".png";
        if (updating)
            std::filesystem::copy_file(shot, golden,
                                       std::filesystem::copy_options::overwrite_existing);
        GdkPixbuf* a = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
        GdkPixbuf* b = gdk_pixbuf_new_from_file(again.c_str(), nullptr);
        GdkPixbuf* g = gdk_pixbuf_new_from_file(golden.c_str(), nullptr);
        ASSERT_TRUE(a && b) << shot;
        EXPECT_TRUE(g) << golden << " is missing: run with QX_UPDATE_GOLDEN=1 to write it";
        const auto same_size = [](GdkPixbuf* x, GdkPixbuf* y) {
            return gdk_pixbuf_get_width(x) == gdk_pixbuf_get_width(y) &&
                   gdk_pixbuf_get_height(x) == gdk_pixbuf_get_height(y);
        };
        // The second run: the very same pixels.
        ASSERT_TRUE(same_size(a, b)) << again;
        EXPECT_EQ(test::differing_pixels(a, b, 0), 0u) << again << " differs from " << shot;
        if (g) {
            const test::golden_tolerance_t tolerance;
            EXPECT_TRUE(same_size(a, g)) << shot << " and " << golden << " differ in size";
            if (same_size(a, g)) {
                const uint64_t allowed = uint64_t(tolerance.max_share * gdk_pixbuf_get_width(a) *
                                                  gdk_pixbuf_get_height(a));
                EXPECT_LE(test::differing_pixels(g, a, tolerance.channel), allowed)
                    << shot << " differs from " << golden;
            }
            g_object_unref(g);
        }
        g_object_unref(a);
        g_object_unref(b);
    }
}

}  // namespace
