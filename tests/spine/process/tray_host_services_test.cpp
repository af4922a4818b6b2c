// The real "quenlix --tray" on the test's own display beside a plug-in
// host process of the same user: the tray registers its translation
// provider with the host's localization service, through which the host
// translates the tray's texts, and the host reaches the user's cache
// service in the tray. Both run as nobody when the test runs as root (GUI
// roles refuse root).
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/cli_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_lsan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr uint32_t nobody = 65534;

// The next line of `child` that starts with `head` ("" when none came);
// other lines are skipped.
std::string line_starting(test::child_process_t& child, const std::string& head) {
    for (;;) {
        const std::string line = child.read_line(int(test::wait_ceiling_ms));
        if (line.empty() || line.rfind(head, 0) == 0)
            return line;
    }
}

TEST(tray_host_services, a_plugin_host_translates_through_the_trays_provider_and_uses_its_cache) {
    test::xvfb_server_t& x = test::shared_xvfb();
    QX_REQUIRE_XVFB(x);
    app::test::prefix_scope_t names;
    test::temp_dir_t home;
    chmod(home.path().c_str(), 0777);
    const app::test::data_folder_t data(names, home.path());
    std::vector<std::string> tray_argv;
    std::vector<std::string> host_argv = {test::helper_path("spine_localization_host"),
                                          names.text()};
    if (geteuid() == 0) {
        tray_argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        host_argv.push_back(std::to_string(nobody));
    }
    tray_argv.insert(tray_argv.end(), {app::test::quenlix_path(), "--tray"});

    // The host first: the tray looks for a localization service once.
    test::child_options_t host_options;
    host_options.capture_output = true;
    host_options.feed_input = true;
    host_options.error_file = home.file("host.err");
    test::child_process_t host(host_argv, host_options);
    ASSERT_EQ(host.read_line(int(test::wait_ceiling_ms)), "published")
        << test::read_file(home.file("host.err"));

    test::child_options_t options;
    options.replace_env = true;
    options.env = {"QX_PREFIX=" + names.text(), "HOME=" + home.path(), "PATH=/usr/bin:/bin",
                   "DISPLAY=" + x.display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "LANG=C",
                   // No session bus of the machine: the own user's session.
                   "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home.file("no_bus")};
    options.env.push_back(::test::gui_lsan_options(home.file("lsan.supp")));
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = getenv(keep))
            options.env.push_back(std::string(keep) + "=" + v);
    options.output_file = home.file("tray.out");
    options.error_file = home.file("tray.err");
    test::child_process_t tray(tray_argv, options);

    ASSERT_EQ(line_starting(host, "provider"), "provider qx")
        << data.trace() << test::read_file(home.file("tray.err"));
    EXPECT_TRUE(data.wait_for_trace("translation provider registered as \"qx\"")) << data.trace();
    const struct {
        const char* key;
        const char* text;
    } rows[] = {
        {"qx.ctrl.new_connection", "text New Session"},
        {"qx.ctrl.quit_menu", "text Quit"},
        {"qx.no.such.key", "text "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        host.write_line(std::string("loc qx ") + row.key);
        EXPECT_EQ(line_starting(host, "text"), row.text);
    }
    // The user's cache service of the tray: an entry written by the host
    // lands in the tray's folder.
    host.write_line("cache host_entry from the host");
    EXPECT_EQ(host.read_line(int(test::wait_ceiling_ms)), "cache 0 from the host");
    EXPECT_NE(test::read_file(data.path() + "/cache/host_entry.cache").find("from the host"),
              std::string::npos);

    tray.kill(SIGTERM);
    tray.wait_exit();
    host.close_input();
    EXPECT_EQ(host.wait_exit_for(test::wait_ceiling_ms), 0);
}

}  // namespace
