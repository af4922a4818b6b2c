// Desktop sessions found for real across the README's two services: a
// private bus stands in as the system bus with a fake logind (or only a
// fake ConsoleKit) listing a session of the test's user on the tests'
// display. B's service keys its backend by that session's number, the
// stand-in backend finds the same session, display and user, and records
// come back through it. As root, B is the system service (`--service`)
// serving a desktop session of the user nobody: the stand-in backend runs
// as nobody on that session's display and locks it through the MATE
// screensaver of the session's bus; when another user's session becomes
// active, the service follows with a backend that runs as that user.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <libgen.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "desktop/dbus_object.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "tests/desktop/fake_bus.h"
#include "tests/service/session_viewer.h"
#include "tests/service/two_services.h"
#include "tests/support/env_scope.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using two::b_password;
using two::two_services_t;
using viewing::as_viewer;
using viewing::prove;
using viewing::request;
using viewing::same_record;
using viewing::viewer_t;

TEST(desktop_session_two_services, b_serves_the_session_its_logind_or_consolekit_names) {
    struct case_t {
        const char* services;
        const char* session_path;
    };
    const case_t cases[] = {
        {"login1", "/org/freedesktop/login1/session/c2"},
        {"consolekit", "/org/freedesktop/ConsoleKit/Session_c2"},
    };
    const std::string display = ":57";
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.services);
        ::test::fake_bus_t fake(c.services);
        ASSERT_TRUE(fake.ready());
        fake.command("session c2 uid=" + std::to_string(getuid()) + " display=" + display +
                     " seat=seat0 tty=tty7 type=x11 class=user service=lightdm remote=0 active=1");
        ::test::env_scope_t bus("QX_TEST_SYSTEM_BUS", fake.bus().address().c_str());
        const uint32_t number = desktop::dbus_object_t::path_id(c.session_path);
        if (std::string(c.services) == "login1") {
            EXPECT_EQ(number, 1845376424u);
        }

        two_services_t s(false);
        ASSERT_TRUE(s.ready());
        as_viewer([&] {
            viewer_t v(s.b().port());
            ASSERT_TRUE(v.open(request(s.a().id()))) << s.traces();
            bool accepted = false;
            ASSERT_TRUE(prove(v, b_password, &accepted)) << s.traces();
            ASSERT_TRUE(accepted) << s.traces();
            ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << s.traces();
            const std::vector<uint8_t> record{0x42, 7, 7};
            v.send_raw(record.data(), uint32_t(record.size()), 5);
            EXPECT_TRUE(same_record(v.next_record(), record, 5)) << s.traces();
        });
        const std::string expected = "standin: desktop session " + std::to_string(number) +
                                     " display " + display + " user " + std::to_string(getuid());
        EXPECT_NE(s.b().trace().find(expected), std::string::npos) << s.traces();
    }
}

// A process of `user` in desktop session `session` on seat0: the launcher
// of a system service takes the session's bus and desktop from such
// processes.
class session_process_t {
public:
    session_process_t(uid_t user, const std::vector<std::string>& env,
                      const std::string& session = "c2") {
        ::test::child_options_t options;
        options.replace_env = true;
        options.env = env;
        options.env.insert(options.env.end(), {"XDG_SEAT=seat0", "XDG_SESSION_ID=" + session});
        const std::string id = std::to_string(user);
        child_ = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                     "--clear-groups", "--", "/bin/sleep", "600"},
            options);
        // Its environment counts once the process is the user's.
        const std::string environ_path = "/proc/" + std::to_string(child_->pid()) + "/environ";
        ready_ = ::test::wait_until([&] {
            struct stat info {};
            return stat(environ_path.c_str(), &info) == 0 && info.st_uid == user;
        });
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<::test::child_process_t> child_;
    bool ready_ = false;
};

// B as the system service (`quenlix --service`, root): its configuration
// is made as for the local service (settings, `--set-password`), then
// moved to the service's folder in /etc, which goes with the test.
class system_service_t {
public:
    // `env`: more of the service's environment, which its children get.
    explicit system_service_t(std::vector<std::string> env = {})
        : side_("B", two::controlled_settings()),
          global_("/etc/quenlix_" + side_.prefix()),
          env_(std::move(env)) {}
    ~system_service_t() {
        (void)stop();
        base::remove_tree(global_.c_str());
    }
    // True once the service listens; `port` is where.
    bool start() {
        if (side_.set_password(b_password) != 0)
            return false;
        base::remove_tree(global_.c_str());
        if (mkdir(global_.c_str(), 0700) != 0)
            return false;
        for (const char* name : {"system.conf", "service.conf"})
            ::test::write_file(global_ + "/" + name, side_.file(name));
        ::test::child_options_t options = side_.options();
        options.env.push_back("QX_BACKEND_PROGRAM=" +
                              two::built(::test::helper_path("service_standin_backend")));
        options.env.push_back("QX_STANDIN_GLOBAL=1");
        options.env.insert(options.env.end(), env_.begin(), env_.end());
        options.error_file = errors_;
        service_ = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{app::test::quenlix_path(), "--service"}, options);
        if (!::test::wait_for_file_text(trace_, "connection manager started"))
            return false;
        const std::string trace = ::test::read_file(trace_);
        const size_t at = trace.find(", port ", trace.rfind("connection manager started"));
        if (at == std::string::npos)
            return false;
        port = uint16_t(std::stoul(trace.substr(at + 7)));
        return true;
    }
    // SIGTERM: the service's exit code (0 when none runs).
    int stop() {
        if (!service_)
            return 0;
        service_->kill(SIGTERM);
        const int code = service_->wait_exit_for(::test::wait_ceiling_ms);
        service_.reset();
        return code;
    }
    // The service's trace, then what it and its children wrote to
    // standard error.
    std::string traces() const {
        return ::test::read_file(trace_) + "\n--- standard error:\n" + ::test::read_file(errors_);
    }

    uint16_t port = 0;

private:
    two::side_t side_;
    std::string global_;
    std::vector<std::string> env_;
    std::string trace_ = global_ + "/quenlix_" + side_.prefix() + ".trace";
    std::string errors_ = side_.home() + "/system_service.stderr";
    std::unique_ptr<::test::child_process_t> service_;
};

// The viewer `id` admitted by the system service's password; its first
// record comes back through the backend.
void admit_with_echo(viewer_t& v, const system_service_t& b, uint32_t id) {
    ASSERT_TRUE(v.open(request(id))) << b.traces();
    bool accepted = false;
    ASSERT_TRUE(prove(v, b_password, &accepted)) << b.traces();
    ASSERT_TRUE(accepted) << b.traces();
    ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << b.traces();
    const std::vector<uint8_t> record{0x42, 7, 7};
    v.send_raw(record.data(), uint32_t(record.size()), 5);
    ASSERT_TRUE(same_record(v.next_record(), record, 5)) << b.traces();
}

// A fake's bus open to every user: the backends of the sessions' users ask it.
bool open_to_all(const ::test::fake_bus_t& fake) {
    std::string socket = fake.bus().socket_path();
    return chmod(dirname(socket.data()), 0755) == 0;
}

// A desktop session id no other test process uses: `prefix` and our pid.
std::string own_session_id(const char* prefix) { return prefix + std::to_string(getpid()); }

// The line of a session on seat0 for the fake logind.
std::string seat0_session(const std::string& id, uid_t user, const std::string& display, int tty,
                          bool active) {
    return std::string("session ") + id + " uid=" + std::to_string(user) + " display=" + display +
           " seat=seat0 tty=tty" + std::to_string(tty) +
           " type=x11 class=user service=lightdm remote=0 active=" + (active ? "1" : "0");
}

TEST(desktop_session_two_services, a_root_service_runs_the_backend_as_the_sessions_user) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the system service runs as root";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string display = ":58";
    // Session ids of this run alone: the launcher finds a session's bus by
    // a vote of its processes, and a parallel run's must not count.
    const std::string sid = own_session_id("c");
    ::test::fake_bus_t logind("login1");
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(open_to_all(logind));
    logind.command(seat0_session(sid, nobody->pw_uid, display, 7, true));
    // The session's own bus, with MATE's screensaver.
    ::test::fake_bus_t session_bus("mate");
    ASSERT_TRUE(session_bus.ready());
    ASSERT_TRUE(open_to_all(session_bus));
    session_process_t desktop(nobody->pw_uid,
                              {"DBUS_SESSION_BUS_ADDRESS=" + session_bus.bus().address(),
                               "XDG_CURRENT_DESKTOP=MATE", "DISPLAY=" + display},
                              sid);
    ASSERT_TRUE(desktop.ready());

    ::test::env_scope_t system_bus("QX_TEST_SYSTEM_BUS", logind.bus().address().c_str());
    system_service_t b;
    ASSERT_TRUE(b.start()) << b.traces();
    as_viewer([&] {
        viewer_t v(b.port);
        ASSERT_NO_FATAL_FAILURE(admit_with_echo(v, b, 41));
        const std::vector<uint8_t> lock{0x47, 1, 1};
        v.send_raw(lock.data(), uint32_t(lock.size()), 5);
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return b.traces().find("standin: lock ") != std::string::npos;
        })) << b.traces();
    });
    EXPECT_EQ(b.stop(), 0) << b.traces();
    const std::string all = b.traces();
    EXPECT_NE(all.find("standin: runs as uid " + std::to_string(nobody->pw_uid) + " on display " +
                       display),
              std::string::npos)
        << all;
    // The backend asks the logind the service asked: it finds the same session.
    const uint32_t number =
        desktop::dbus_object_t::path_id("/org/freedesktop/login1/session/" + sid);
    EXPECT_NE(all.find("standin: desktop session " + std::to_string(number) + " display " +
                       display + " user " + std::to_string(nobody->pw_uid)),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("standin: lock true, is_locked true"), std::string::npos) << all;
    EXPECT_TRUE(session_bus.wait_line("call Lock /org/mate/ScreenSaver"));
}

// Another user's desktop session becomes active: the backend serving
// nobody's session says so and ends its session for it, and the service
// follows into the new session with a backend that runs as that session's
// user on its display; the peer waits for it and goes on.
TEST(desktop_session_two_services, a_root_service_follows_into_a_session_of_another_user) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the system service runs as root";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t first = nobody->pw_uid;
    // The second user, like nobody, has no home: the backend keeps its
    // folders where a user without one does.
    uid_t second = first;
    while (const passwd* entry = getpwent()) {
        struct stat info {};
        if (entry->pw_uid != 0 && entry->pw_uid != first && stat(entry->pw_dir, &info) != 0) {
            second = entry->pw_uid;
            break;
        }
    }
    endpwent();
    if (second == first)
        GTEST_SKIP() << "no second user without a home folder";
    const std::string sid2 = own_session_id("c"), sid3 = own_session_id("d");
    ::test::fake_bus_t logind("login1");
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(open_to_all(logind));
    logind.command(seat0_session(sid2, first, ":60", 7, true));
    session_process_t first_desktop(first, {"DISPLAY=:60", "XDG_CURRENT_DESKTOP=MATE"}, sid2);
    ASSERT_TRUE(first_desktop.ready());
    session_process_t second_desktop(second, {"DISPLAY=:61", "XDG_CURRENT_DESKTOP=XFCE"}, sid3);
    ASSERT_TRUE(second_desktop.ready());
    const uint32_t c2 = desktop::dbus_object_t::path_id("/org/freedesktop/login1/session/" + sid2);
    const uint32_t c3 = desktop::dbus_object_t::path_id("/org/freedesktop/login1/session/" + sid3);

    ::test::env_scope_t system_bus("QX_TEST_SYSTEM_BUS", logind.bus().address().c_str());
    system_service_t b({"QX_STANDIN_FOLLOW_SESSION=1"});
    ASSERT_TRUE(b.start()) << b.traces();
    as_viewer([&] {
        viewer_t v(b.port);
        ASSERT_NO_FATAL_FAILURE(admit_with_echo(v, b, 43));

        logind.command(seat0_session(sid3, second, ":61", 8, false));
        logind.command("activate " + sid3);
        auto replaced = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(replaced) << b.traces();
        EXPECT_EQ(replaced->kind, prot::sess_pkt_18_t::kind_backend_new);
        ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << b.traces();
        auto wait = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(wait) << b.traces();
        EXPECT_EQ(wait->kind, prot::sess_pkt_18_t::kind_backend_restarts);
        v.send(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_back));
        const std::vector<uint8_t> again{0x42, 8, 8};
        v.send_raw(again.data(), uint32_t(again.size()), 5);
        EXPECT_TRUE(same_record(v.next_record(), again, 5)) << b.traces();
    });
    EXPECT_EQ(b.stop(), 0) << b.traces();
    const std::string all = b.traces();
    auto has = [&all](const std::string& line) { return all.find(line) != std::string::npos; };
    auto session_line = [](uint32_t session, const char* display, uid_t user) {
        return "standin: desktop session " + std::to_string(session) + " display " + display +
               " user " + std::to_string(user);
    };
    EXPECT_TRUE(has(session_line(c2, ":60", first))) << all;
    EXPECT_TRUE(has("standin: runs as uid " + std::to_string(first) + " on display :60")) << all;
    EXPECT_TRUE(has("standin: the desktop session changed (" + std::to_string(c3) + ", served " +
                    std::to_string(c2) + ")"))
        << all;
    EXPECT_TRUE(has(session_line(c3, ":61", second))) << all;
    EXPECT_TRUE(has("standin: runs as uid " + std::to_string(second) + " on display :61")) << all;
}

// No system bus: the system service knows no desktop session, starts no
// backend (nor anything else) as root, and the peer's session ends.
TEST(desktop_session_two_services, a_root_service_without_a_desktop_session_starts_no_backend) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the system service runs as root";
    system_service_t b;
    ASSERT_TRUE(b.start()) << b.traces();
    int code = -1;
    as_viewer([&] {
        viewer_t v(b.port);
        ASSERT_TRUE(v.open(request(41))) << b.traces();
        bool accepted = false;
        ASSERT_TRUE(prove(v, b_password, &accepted)) << b.traces();
        code = v.end_code();
    });
    EXPECT_NE(code, -1) << b.traces();
    EXPECT_EQ(b.stop(), 0) << b.traces();
    const std::string all = b.traces();
    EXPECT_NE(all.find("no active desktop session: children are not started"), std::string::npos)
        << all;
    EXPECT_EQ(all.find("started --backend"), std::string::npos) << all;
    EXPECT_EQ(all.find("standin:"), std::string::npos) << all;
}

}  // namespace
}  // namespace service
