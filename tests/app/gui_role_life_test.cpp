// The life of a portable installation as a person meets it, with the real
// program as nobody (window roles refuse root) on the test's own display:
// a front end started with no service running brings up a local service
// and the tray of its desktop session; with the window closed the tray
// keeps the service through its idle check; killed, the installation's
// leftovers go at the next start; stopped, it leaves nothing in /dev/shm
// or the temp folder.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace app {
namespace {

// The pid that follows `mark` in the trace's last line holding it; 0 when
// none does.
int32_t pid_after(const std::string& trace, const std::string& mark) {
    const size_t at = trace.rfind(mark);
    if (at == std::string::npos)
        return 0;
    return int32_t(std::stol(trace.substr(at + mark.size())));
}

// Running: neither gone nor a zombie its new parent has not reaped yet
// (these processes are not the test's children).
bool alive(int32_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    const std::string stat = ::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Names in /dev/shm and /tmp that begin with the prefix and '_'.
std::vector<std::string> objects_of(const std::string& prefix) {
    std::vector<std::string> found;
    for (const char* folder : {"/dev/shm", "/tmp"}) {
        DIR* d = opendir(folder);
        if (!d)
            continue;
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix + "_", 0) == 0)
                found.push_back(std::string(folder) + "/" + e->d_name);
        closedir(d);
    }
    return found;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += n + "\n";
    return text;
}

class gui_role_life_t : public testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(xvfb_);
        // The service and the tray outlive the front end that started
        // them: adopted here, they are reaped here (the machine's init may
        // leave them zombies, which still look alive).
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        chmod(home_.path().c_str(), 0777);
        if (geteuid() == 0)
            as_user_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // The service it starts stays on this machine: no relay is named,
        // and discovery is off.
        ASSERT_EQ(mkdir(data_.path().c_str(), 0700), 0);
        const std::string conf = data_.path() + "/service.conf";
        ::test::write_file(conf, "qx.discovery.enabled=false\n");
        if (geteuid() == 0) {
            ASSERT_EQ(chown(data_.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown(conf.c_str(), 65534, 65534), 0);
        }
        options_.replace_env = true;
        options_.env = {"QX_PREFIX=" + names_.text(), "HOME=" + home_.path(), "PATH=/usr/bin:/bin",
                        "DISPLAY=" + xvfb_.display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                        // No system bus: the own user's desktop session.
                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_.file("no_bus"),
                        ::test::gui_lsan_options(home_.file("lsan.supp"))};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                options_.env.push_back(std::string(keep) + "=" + v);
    }

    // The front end as the user, its output in files named after `name`.
    std::unique_ptr<::test::child_process_t> start_frontend(const std::string& name) {
        std::vector<std::string> argv = as_user_;
        argv.push_back(test::quenlix_path());
        argv.push_back("--frontend");
        ::test::child_options_t o = options_;
        o.output_file = home_.file(name + ".out");
        o.error_file = home_.file(name + ".err");
        return std::make_unique<::test::child_process_t>(argv, o);
    }
    std::string trace() const { return data_.trace(); }
    // Waits until the trace holds `text` at least `count` times.
    bool wait_for_count(const std::string& text, size_t count) const {
        return ::test::wait_until([&] {
            const std::string t = trace();
            size_t n = 0;
            for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1))
                ++n;
            return n >= count;
        });
    }
    void TearDown() override {
        for (int32_t pid : adopted_)
            if (alive(pid))
                kill(pid, SIGKILL);
        for (int32_t pid : adopted_)
            (void)wait_gone(pid);
        (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Remembers a process the front end started, ended at the test's end.
    int32_t adopt(int32_t pid) {
        adopted_.push_back(pid);
        return pid;
    }
    // Waits until `pid` has gone, reaping it once it is this process's.
    static bool wait_gone(int32_t pid) {
        return ::test::wait_until([&] {
            (void)waitpid(pid_t(pid), nullptr, WNOHANG);
            return kill(pid, 0) != 0;
        });
    }

    ::test::xvfb_server_t xvfb_{1024, 768};
    test::prefix_scope_t names_;
    ::test::temp_dir_t home_;
    test::data_folder_t data_{names_, home_.path()};
    std::vector<std::string> as_user_;
    ::test::child_options_t options_;
    std::vector<int32_t> adopted_;
};

TEST_F(gui_role_life_t, a_front_end_starts_service_and_tray_and_the_tray_keeps_the_service) {
    auto frontend = start_frontend("frontend1");
    ASSERT_TRUE(data_.wait_for_trace("started --tray as ")) << trace();
    const std::string first = trace();
    const int32_t service = adopt(pid_after(first, "no service runs: local service "));
    const int32_t tray = adopt(pid_after(first, "started --tray as "));
    ASSERT_TRUE(alive(service)) << first;
    ASSERT_TRUE(alive(tray)) << first;
    EXPECT_NE(first.find("service " + std::to_string(service) + " registered"), std::string::npos);
    // The tray found the service the front end started and started none.
    ASSERT_TRUE(data_.wait_for_trace("starting as --tray")) << trace();
    EXPECT_EQ(first.find("local service", first.find("starting as --tray")), std::string::npos);

    // The window closes (a stop signal ends it as its close would): the
    // tray alone keeps the installation reachable past the idle check.
    frontend->kill(SIGTERM);
    EXPECT_EQ(frontend->wait_exit(), 0) << ::test::read_file(home_.file("frontend1.err"));
    ASSERT_TRUE(wait_for_count("keeps the local service", 1)) << trace();
    EXPECT_TRUE(alive(service));

    // Killed: what it leaves goes at the next start, which makes the
    // namespace anew.
    kill(tray, SIGKILL);
    kill(service, SIGKILL);
    ASSERT_TRUE(wait_gone(tray));
    ASSERT_TRUE(wait_gone(service));
    const std::vector<std::string> left = objects_of(names_.text());
    EXPECT_FALSE(left.empty()) << "a killed installation leaves its objects";
    auto again = start_frontend("frontend2");
    ASSERT_TRUE(wait_for_count("started --tray as ", 2)) << trace();
    const std::string second = trace();
    const int32_t service2 = adopt(pid_after(second, "no service runs: local service "));
    const int32_t tray2 = adopt(pid_after(second, "started --tray as "));
    ASSERT_NE(service2, service);
    EXPECT_NE(second.find("rows of ended processes removed"), std::string::npos) << second;
    for (const std::string& name : objects_of(names_.text())) {
        for (int32_t dead : {service, tray})
            EXPECT_EQ(name.find("_" + std::to_string(dead) + "_"), std::string::npos)
                << name << " of ended process " << dead;
    }

    // Stopped as run.sh stops it: nothing of the installation is left.
    again->kill(SIGTERM);
    EXPECT_EQ(again->wait_exit(), 0) << ::test::read_file(home_.file("frontend2.err"));
    kill(tray2, SIGTERM);
    kill(service2, SIGTERM);
    ASSERT_TRUE(wait_gone(tray2));
    ASSERT_TRUE(wait_gone(service2));
    EXPECT_TRUE(::test::wait_until([&] { return objects_of(names_.text()).empty(); }))
        << listed(objects_of(names_.text())) << trace();
}

}  // namespace
}  // namespace app
