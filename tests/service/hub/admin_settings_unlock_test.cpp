// The machine's settings window asked for by a user, end to end: the
// system service (`quenlix --service`, root) with the active desktop
// session of the user nobody, polkit stood in for by helpers/fake_polkit
// on a dbus-daemon of the test's own, and a settings process of nobody
// sending IPC 0x2a {17}. The service asks polkit about that process (the
// kernel's pid, its start time, its uid) and starts
// "--admin-settings:access" on the test's Xvfb only when polkit says yes.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/roles/roles.h"
#include "base/system/folders.h"
#include "desktop/dbus_object.h"
#include "ipc/ipc_packets.h"
#include "service/sessions/script_process.h"
#include "tests/service/fake_polkit.h"
#include "tests/service/real_service.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace service::test {
namespace {

// The system service of a test prefix, its global folder removed at the end.
class system_service_t {
public:
    system_service_t(const std::string& bus, const std::string& display, uint32_t active_uid)
        : global_("/etc/quenlix_" + names.text()),
          trace_(global_ + "/quenlix_" + names.text() + ".trace") {
        // logind on the same bus, with the user's session active on the
        // test's display.
        ::test::child_options_t fake;
        fake.capture_output = true;
        fake.feed_input = true;
        logind_ = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{::test::helper_path("desktop_fake_bus"), bus, "login1"}, fake);
        if (logind_->read_line() != "ready")
            return;
        const std::string session = "session c2 uid=" + std::to_string(active_uid) +
                                    " display=" + display + " seat=seat0 tty=tty7 active=1";
        logind_->write_line(session);
        for (std::string line = logind_->read_line(); line != "done " + session;
             line = logind_->read_line())
            if (line.empty())
                return;
        ::test::child_options_t options;
        options.output_file = home.file("stdout");
        options.error_file = home.file("stderr");
        options.replace_env = true;
        options.env = {"QX_PREFIX=" + names.text(), "HOME=" + home.path(), "PATH=/usr/bin:/bin",
                       "DBUS_SYSTEM_BUS_ADDRESS=" + bus, "DISPLAY=" + display};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                options.env.push_back(std::string(keep) + "=" + v);
        service = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{app::test::quenlix_path(), "--service"}, options);
        serving = ::test::wait_for_file_text(trace_, "serves in the global namespace");
    }
    ~system_service_t() {
        service->kill(SIGTERM);
        EXPECT_EQ(service->wait_exit_for(::test::wait_ceiling_ms), 0);
        base::remove_tree(global_.c_str());
    }
    std::string trace() const { return ::test::read_file(trace_); }
    [[nodiscard]] bool wait_for_trace(const std::string& text) const {
        return ::test::wait_for_file_text(trace_, text);
    }
    // How often `text` is in the trace.
    size_t count(const std::string& text) const {
        const std::string t = trace();
        size_t n = 0;
        for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1))
            ++n;
        return n;
    }

    app::test::prefix_scope_t names;
    ::test::temp_dir_t home;
    std::unique_ptr<::test::child_process_t> service;
    bool serving = false;

private:
    std::unique_ptr<::test::child_process_t> logind_;
    std::string global_;
    std::string trace_;
};

// Whether a mapped top-level window of `display` has the title `name`.
bool top_level_named(const std::string& display, const std::string& name) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    bool found = false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            char* title = nullptr;
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                XFetchName(d, children[i], &title) && title) {
                found = name == title;
                XFree(title);
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

// The pid in the launcher's "started <option> as <pid>" line; 0 when none.
int32_t started_pid(const std::string& trace, const std::string& option) {
    const std::string head = "started " + option + " as ";
    const size_t at = trace.find(head);
    return at == std::string::npos ? 0 : atoi(trace.c_str() + at + head.size());
}

TEST(admin_settings_unlock, polkit_decides_about_the_requesting_process) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the system service runs as root";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    app::record_program_version();
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    ::test::private_bus_t bus;
    if (!bus.running())
        GTEST_SKIP() << "dbus-daemon did not start";
    // One answer per request, in turn.
    fake_polkit_t polkit(bus, {"no", "challenge", "yes"});
    ASSERT_TRUE(polkit.ok());
    system_service_t system(bus.address(), xvfb.display(), nobody->pw_uid);
    // The number the service's logind provider gives the fake's session c2.
    const uint32_t active_session =
        desktop::dbus_object_t::path_id("/org/freedesktop/login1/session/c2");
    ASSERT_TRUE(system.serving) << system.trace();

    struct case_t {
        const char* answer;
        const char* verdict;  // the service's trace when refused
        bool window;
    };
    const case_t cases[] = {
        {"no", "refused", false},
        {"challenge", "challenge", false},
        {"yes", "authorised", true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.answer);
        // A settings process of nobody in nobody's (the active) session.
        std::unique_ptr<::test::child_process_t> requester = standin(
            {system.names.text(), "1", "6", "0", "nobody", "program", "life=60000",
             "session=" + std::to_string(active_session), send_option(ipc::ipc_pkt_2a_t(17))});
        ASSERT_EQ(requester->read_line(), "uid " + std::to_string(nobody->pw_uid));
        const uint64_t start_time = process_start_time(requester->pid());
        ASSERT_NE(start_time, 0u);
        EXPECT_EQ(polkit.next_check(),
                  "check unix-process pid=" + std::to_string(requester->pid()) + " start-time=" +
                      std::to_string(start_time) + " uid=" + std::to_string(nobody->pw_uid) +
                      " action=org.freedesktop.policykit.exec flags=1 -> answer " + c.answer);
        const std::string pid = std::to_string(requester->pid());
        const std::string verdict =
            c.window ? "settings window (page 17) starts for pid " + pid
                     : "settings window for pid " + pid + ": polkit " + c.verdict;
        EXPECT_TRUE(system.wait_for_trace(verdict)) << system.trace();
        EXPECT_EQ(system.count("started --admin-settings"), c.window ? 1u : 0u) << system.trace();
        requester->close_input();
        requester->kill(SIGTERM);
        requester->wait_exit();
    }
    // The window runs as root on the session's display, at the page asked.
    const int32_t window = started_pid(system.trace(), "--admin-settings:access");
    ASSERT_GT(window, 0) << system.trace();
    EXPECT_TRUE(::test::wait_until([&] { return top_level_named(xvfb.display(), "Quenlix"); }))
        << "no settings window on " << xvfb.display();
    kill(window, SIGTERM);
}

}  // namespace
}  // namespace service::test
