#include "x11/session_environment.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace x11 {
namespace {

using pairs_t = std::vector<std::pair<std::string, std::string>>;

pairs_t plain(const environment_t& env) {
    pairs_t out;
    for (const auto& [n, v] : env)
        out.emplace_back(n.c_str(), v.c_str());
    return out;
}

std::string value(const environment_t& env, const char* name) {
    for (const auto& [n, v] : env)
        if (n == base::string_t(name))
            return v.c_str();
    return "<absent>";
}

// A fake /proc: process folders whose environ holds the given strings.
class fake_proc_t {
public:
    fake_proc_t() {
        root_ = dir_.path() + "/proc";
        ::mkdir(root_.c_str(), 0755);
    }

    void add(const std::string& pid, const std::vector<std::string>& strings) {
        const std::string folder = root_ + "/" + pid;
        ::mkdir(folder.c_str(), 0755);
        std::ofstream out(folder + "/environ", std::ios::binary);
        for (const std::string& s : strings)
            out << s << '\0';
    }
    // With the default seat and session.
    void add_in_session(const std::string& pid, std::vector<std::string> strings) {
        strings.insert(strings.begin(), {"XDG_SEAT=seat0", "XDG_SESSION_ID=2"});
        add(pid, strings);
    }
    std::string path(const std::string& pid) const { return root_ + "/" + pid + "/environ"; }

    session_scan_t scan(const std::string& home = "") const {
        session_scan_t s;
        s.proc_root = root_.c_str();
        s.user_lookup = [home](uint32_t uid) {
            base::user_info_t info;
            info.uid = uid;
            info.found = !home.empty();
            info.error = home.empty() ? 2 : 0;
            info.home = home.c_str();
            return info;
        };
        return s;
    }
    const std::string& folder() const { return dir_.path(); }

private:
    test::temp_dir_t dir_;
    std::string root_;
};

const uint32_t me = uint32_t(::getuid());

TEST(session_environment, environ_strings_parse_into_unique_names) {
    const std::string block = std::string("FOO=a=b\0=x\0BAR\0FOO=c\0\0Z=\0", 25);
    environment_t env;
    parse_environ(reinterpret_cast<const uint8_t*>(block.data()), block.size(), env);
    EXPECT_EQ((pairs_t{{"FOO", "c"}, {"", "x"}, {"BAR", ""}, {"Z", ""}}), plain(env));
}

TEST(session_environment, the_most_common_value_wins_and_ties_go_to_the_first) {
    fake_proc_t three;
    three.add_in_session("100", {"DISPLAY=:0"});
    three.add_in_session("101", {"DISPLAY=:1"});
    three.add_in_session("102", {"DISPLAY=:0"});
    EXPECT_EQ(":0", value(find_session_environment(me, "seat0", "2", three.scan()), "DISPLAY"));

    // A tie goes to the value seen first, in the order the folder lists.
    fake_proc_t two;
    two.add_in_session("200", {"DISPLAY=:1"});
    two.add_in_session("201", {"DISPLAY=:0"});
    std::string first;
    DIR* dir = ::opendir((two.folder() + "/proc").c_str());
    ASSERT_NE(nullptr, dir);
    while (const dirent* e = ::readdir(dir))
        if (first.empty() && e->d_name[0] == '2')
            first = e->d_name;
    ::closedir(dir);
    EXPECT_EQ(first == "200" ? ":1" : ":0",
              value(find_session_environment(me, "seat0", "2", two.scan()), "DISPLAY"));
}

TEST(session_environment, only_processes_of_the_session_and_user_vote) {
    fake_proc_t proc;
    proc.add_in_session("10", {"DISPLAY=:5", "DBUS_SESSION_BUS_ADDRESS=", "XAUTHORITY=/a"});
    proc.add("11", {"DISPLAY=:9", "XDG_SEAT=seat1", "XDG_SESSION_ID=2"});  // other seat
    proc.add("12", {"DISPLAY=:9"});                                        // no seat
    proc.add("self", {"DISPLAY=:9", "XDG_SEAT=seat0", "XDG_SESSION_ID=2"});
    proc.add_in_session("13", {"DISPLAY=:9"});
    ASSERT_EQ(0, ::chown(proc.path("13").c_str(), me + 1, 0));  // another user's
    ::mkdir((proc.folder() + "/proc/14").c_str(), 0755);
    ::mkdir(proc.path("14").c_str(), 0755);  // cannot be read as a file

    const environment_t env = find_session_environment(me, "seat0", "2", proc.scan());
    EXPECT_EQ(":5", value(env, "DISPLAY"));
    EXPECT_EQ("", value(env, "DBUS_SESSION_BUS_ADDRESS"));  // present, empty
    EXPECT_EQ("/a", value(env, "XAUTHORITY"));

    // Seat and session both empty: every process of the user votes.
    const environment_t all = find_session_environment(me, "", "", proc.scan());
    EXPECT_EQ(":9", value(all, "DISPLAY"));  // 11, 12 and self against 10
}

TEST(session_environment, the_home_authority_file_is_the_fallback) {
    fake_proc_t proc;
    test::temp_dir_t home;
    proc.add_in_session("20", {"DISPLAY=:0"});
    {
        test::trace_capture_t trace;
        const environment_t env =
            find_session_environment(me, "seat0", "2", proc.scan(home.path()));
        EXPECT_EQ("<absent>", value(env, "XAUTHORITY"));  // no file yet
        EXPECT_EQ(1u, trace.count("no readable authority file"));
    }
    std::ofstream(home.path() + "/.Xauthority") << "x";
    environment_t env = find_session_environment(me, "seat0", "2", proc.scan(home.path()));
    ASSERT_FALSE(env.empty());
    EXPECT_EQ("XAUTHORITY", std::string(env.back().first.c_str()));
    EXPECT_EQ(home.path() + "/.Xauthority", std::string(env.back().second.c_str()));

    // An empty voted value is filled in place.
    proc.add_in_session("21", {"XAUTHORITY=", "DISPLAY=:0"});
    env = find_session_environment(me, "seat0", "2", proc.scan(home.path()));
    EXPECT_EQ(home.path() + "/.Xauthority", value(env, "XAUTHORITY"));
    EXPECT_NE("XAUTHORITY", std::string(env.back().first.c_str()));

    test::trace_capture_t trace;
    env = find_session_environment(me, "seat0", "2", proc.scan(""));  // no user entry
    EXPECT_EQ("", value(env, "XAUTHORITY"));
    EXPECT_EQ(1u, trace.count("no user entry"));
}

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    int64_t now = 1'000'000;
};

TEST(session_environment, finding_the_display_ends_at_the_deadline_or_when_cancelled) {
    fake_proc_t proc;
    proc.add_in_session("30", {"DISPLAY=:3"});
    manual_clock_t clock;
    session_wait_t wait;
    wait.deadline_us = 1'000'000;
    wait.clock = &clock;
    int scans = 0;
    wait.sleep_us = [&](int64_t us) {
        clock.now += us;
        ++scans;
    };
    base::string_t xauthority, display;
    EXPECT_FALSE(find_session_display(xauthority, display, me, "seat0", "2", wait, proc.scan()));
    EXPECT_STREQ(":3", display.c_str());
    EXPECT_EQ(2, scans);  // 0, 0.5 and 1 s

    std::atomic<bool> cancelled{true};
    wait.cancelled = &cancelled;
    scans = 0;
    EXPECT_FALSE(find_session_display(xauthority, display, me, "seat0", "2", wait, proc.scan()));
    EXPECT_EQ(0, scans);

    proc.add_in_session("31", {"DISPLAY=:3", "XAUTHORITY=/run/auth"});
    EXPECT_TRUE(find_session_display(xauthority, display, me, "seat0", "2", wait, proc.scan()));
    EXPECT_STREQ("/run/auth", xauthority.c_str());
}

}  // namespace
}  // namespace x11
