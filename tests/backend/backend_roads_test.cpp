// The real programs end to end: quenlix-relay, A's and B's
// "quenlix --local-service", B's service starting the real
// "quenlix --backend" on the test's Xvfb. A's stand-in front end reaches B
// through the relay and by IP, hears the seventeen permission states and
// the capability word, and its text and click arrive in windows on B's
// display. A killed backend is replaced for the next session; SIGTERM to
// B ends the backend with it and leaves nothing of the prefix behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/process.h"
#include "tests/service/two_services.h"
#include "tests/session/support/backend_traces.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"

namespace service {
namespace {

using two::b_password;
using two::line_child_t;
using two::two_services_t;

using ::test::last_backend;
using ::test::shm_objects;

// A's stand-in front end; `password` empty: it answers a challenge with
// nothing it knows.
std::unique_ptr<line_child_t> frontend(two_services_t& s, const std::string& address,
                                       const std::vector<std::string>& extra,
                                       const std::string& password = b_password) {
    std::vector<std::string> argv = {::test::helper_path("frontend_standin"),
                                     "--namespace=" + s.a().prefix(),
                                     "--type=1",
                                     "--address=" + address,
                                     "--channels=61",
                                     "--timeout=180000"};
    if (!password.empty())
        argv.push_back("--password=" + password);
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<line_child_t>(argv, s.a().options());
}

// Waits for the seventeen permission states (session records 0x06).
int states_seen(line_child_t& fe) {
    int states = 0;
    while (states < 17 && !fe.wait_for("record 06", 60000).empty())
        ++states;
    return states;
}

// How many times B's service started a backend.
size_t backends_started(service::two::side_t& side) {
    const std::string trace = side.trace();
    size_t n = 0;
    for (size_t at = trace.find("started --backend as "); at != std::string::npos;
         at = trace.find("started --backend as ", at + 1))
        ++n;
    return n;
}

// Two sessions that arrive together share the one backend the first
// started: the second waits while it comes up instead of starting another,
// which could not register beside it and would end the session.
TEST(backend_roads, sessions_arriving_together_share_the_backend_that_comes_up) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    // Over two addresses: B lets one attempt at a time run per address.
    const std::string port = std::to_string(s.b().port());
    auto first = frontend(s, "127.0.0.1:" + port, {"--keys=ab"});
    auto second = frontend(s, "[::1]:" + port, {"--keys=cd"});
    EXPECT_EQ(states_seen(*first), 17) << first->lines() << s.traces();
    EXPECT_EQ(states_seen(*second), 17) << second->lines() << s.traces();
    ASSERT_FALSE(first->wait_for("input sent").empty()) << first->lines();
    ASSERT_FALSE(second->wait_for("input sent").empty()) << second->lines();
    EXPECT_TRUE(::test::wait_until([&] { return keys.text().size() == 4; }))
        << keys.text() << s.traces();
    EXPECT_EQ(backends_started(s.b()), 1u) << s.traces();
    EXPECT_EQ(s.b().trace().find("ended before it could be reached"), std::string::npos)
        << s.traces();
}

TEST(backend_roads, the_real_backend_serves_the_relay_and_the_ip_road_and_ends_with_b) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    ::test::click_window_t clicks;
    ASSERT_TRUE(clicks.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());

    // Through the relay: states, capability word, text and a click.
    int32_t killed = 0;
    {
        auto fe = frontend(
            s, std::to_string(s.b().id()),
            {"--keys=Grüße €", "--click=" + std::to_string(::test::click_window_t::left + 50) +
                                   "," + std::to_string(::test::click_window_t::top + 60)});
        const std::string caps = fe->wait_for("caps ", 60000);
        ASSERT_FALSE(caps.empty()) << fe->lines() << s.traces();
        EXPECT_NE(std::stoull(caps.substr(5), nullptr, 16), 0u) << caps;
        EXPECT_EQ(states_seen(*fe), 17) << fe->lines() << s.traces();
        ASSERT_FALSE(fe->wait_for("input sent").empty()) << fe->lines();
        EXPECT_TRUE(::test::wait_until([&] { return keys.text() == "Grüße €"; }))
            << keys.text() << s.traces();
        EXPECT_EQ(clicks.wait_press(), std::make_pair(50, 60)) << s.traces();
        // A killed backend: the service starts a new one for the running
        // session or ends it with (5, 2).
        const int32_t pid = last_backend(s.b());
        ASSERT_GT(pid, 0) << s.traces();
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        killed = pid;
        bool ended = false;
        EXPECT_TRUE(::test::wait_until([&] {
            ended = ended || fe->wait_for("0x0b ", 100) == "0x0b 5 2";
            const int32_t now = last_backend(s.b());
            return ended || (now > 0 && now != pid);
        })) << fe->lines()
            << s.traces();
        if (!ended)
            fe->child().kill(SIGTERM);
        EXPECT_EQ(fe->child().wait_exit_for(20000), ended ? 0 : -SIGTERM) << fe->lines();
    }
    // By IP: the next session gets a working backend, and a second session
    // beside it is served by the same backend.
    keys.clear();
    {
        auto fe = frontend(s, "127.0.0.1:" + std::to_string(s.b().port()), {"--keys=abc"});
        EXPECT_EQ(states_seen(*fe), 17) << fe->lines() << s.traces();
        ASSERT_FALSE(fe->wait_for("input sent").empty()) << fe->lines();
        EXPECT_TRUE(::test::wait_until([&] { return keys.text() == "abc"; }))
            << keys.text() << s.traces();
        const int32_t pid = last_backend(s.b());
        ASSERT_GT(pid, 0) << s.traces();
        auto second = frontend(s, "127.0.0.1:" + std::to_string(s.b().port()), {"--keys= xyz"});
        EXPECT_EQ(states_seen(*second), 17) << second->lines() << s.traces();
        ASSERT_FALSE(second->wait_for("input sent").empty()) << second->lines();
        EXPECT_TRUE(::test::wait_until([&] { return keys.text() == "abc xyz"; }))
            << keys.text() << s.traces();
        EXPECT_EQ(last_backend(s.b()), pid) << s.traces();
        EXPECT_NE(s.b().trace().find("backend " + std::to_string(pid) + " takes the session too"),
                  std::string::npos)
            << s.traces();
        // SIGTERM to B: its backend goes with it, row and objects too.
        EXPECT_EQ(s.b().stop(), 0) << s.traces();
        EXPECT_TRUE(::test::wait_until([&] { return base::process_has_ended(pid); }))
            << "the backend outlived its service";
        // It heard the stop (or lost its channel) and ended its sessions.
        EXPECT_NE(s.b().trace().find(": every session ends"), std::string::npos) << s.traces();
        // Nothing of either backend stays: the killed one's objects went
        // with the service's clean-up, the stopped one's with its exit.
        for (const int32_t gone : {killed, pid})
            EXPECT_TRUE(::test::wait_until([&] {
                return shm_objects(s.b().prefix(), gone).empty();
            })) << gone
                << ": " << shm_objects(s.b().prefix(), gone).front() << s.traces();
    }
}

// How often `what` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// A running backend that dies after B's service chose it for a new session
// but before it took the session (killed just before the session came): the
// service starts a fresh backend, which serves the session, instead of
// ending it with (5, 2). The backend is stopped first so that the service
// surely chooses it while it is still alive, then killed.
TEST(backend_roads, a_session_given_to_a_backend_that_dies_gets_a_fresh_one) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    const std::string address = "127.0.0.1:" + std::to_string(s.b().port());
    {
        auto fe = frontend(s, address, {});
        ASSERT_EQ(states_seen(*fe), 17) << fe->lines() << s.traces();
    }
    ASSERT_TRUE(::test::wait_until([&] {
        return s.b().trace().find("session 1 ended") != std::string::npos;
    })) << s.traces();
    const int32_t doomed = last_backend(s.b());
    ASSERT_GT(doomed, 0) << s.traces();
    ASSERT_EQ(kill(doomed, SIGSTOP), 0);
    const std::string chosen = "backend " + std::to_string(doomed) + " takes the session too";
    const size_t before = occurrences(s.b().trace(), chosen);

    auto fe = frontend(s, address, {"--keys=fresh"});
    const bool was_chosen =
        ::test::wait_until([&] { return occurrences(s.b().trace(), chosen) > before; });
    ASSERT_EQ(kill(doomed, SIGKILL), 0);
    ASSERT_TRUE(was_chosen) << s.traces();
    EXPECT_EQ(states_seen(*fe), 17) << fe->lines() << s.traces();
    EXPECT_EQ(fe->lines().find("0x0b "), std::string::npos) << fe->lines();
    ASSERT_FALSE(fe->wait_for("input sent").empty()) << fe->lines() << s.traces();
    EXPECT_TRUE(::test::wait_until([&] { return keys.text() == "fresh"; }))
        << keys.text() << s.traces();
    const int32_t fresh = last_backend(s.b());
    EXPECT_GT(fresh, 0);
    EXPECT_NE(fresh, doomed) << s.traces();
}

// The local user of B, played through the backend's accept pipe: the
// sessions it is shown and its answers.
class local_user_t {
public:
    local_user_t() {
        ok_ = mkfifo(folder_.file("answers").c_str(), 0600) == 0;
        setenv("QX_ACCEPT_PIPE", folder_.path().c_str(), 1);
    }
    ~local_user_t() { unsetenv("QX_ACCEPT_PIPE"); }
    bool ok() const { return ok_; }
    // The number of the `nth` session (from 1) the backend shows; 0 when
    // none came.
    uint32_t wait_shown(size_t nth) {
        std::vector<std::string> lines;
        (void)::test::wait_until([&] {
            lines.clear();
            const std::string text = ::test::read_file(folder_.file("requests"));
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                lines.push_back(text.substr(at, end - at));
            return lines.size() >= nth;
        });
        if (lines.size() < nth || lines[nth - 1].rfind("waiting ", 0) != 0)
            return 0;
        return uint32_t(std::stoul(lines[nth - 1].substr(8)));
    }
    // What the backend announced, for a failure's message.
    std::string requests() const {
        return "requests: [" + ::test::read_file(folder_.file("requests")) + "]\n";
    }
    // Non-blocking: no backend reading the FIFO fails the test, not hangs it.
    void answer(const std::string& word, uint32_t number) {
        const std::string line = word + " " + std::to_string(number) + "\n";
        const int fd = open(folder_.file("answers").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "nobody reads the answers";
        EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        close(fd);
    }

private:
    ::test::temp_dir_t folder_;
    bool ok_ = false;
};

// Without logon by password the session waits for B's user: an acceptance
// admits it and A's text reaches B's display; a refusal ends the next one
// with (5, 6) before anything is granted. (Accepted first: a refusal counts
// as a failed attempt, which makes the peer's next try wait.) B also has a
// password, so A's challenge goes unanswered: wrong proofs from A would end
// the session before the local user's answer.
TEST(backend_roads, the_local_user_of_b_accepts_or_refuses_an_interactive_session) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    local_user_t user;
    ASSERT_TRUE(user.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display(),
                     "qx.security.interactive_access=0\n");
    ASSERT_TRUE(s.ready());
    const std::string b = std::to_string(s.b().id());
    {
        auto fe = frontend(s, b, {"--keys=yes", "--hold-challenge"}, "");
        const uint32_t shown = user.wait_shown(1);
        ASSERT_NE(shown, 0u) << user.requests() << fe->lines() << s.traces();
        user.answer("accept", shown);
        EXPECT_EQ(states_seen(*fe), 17) << fe->lines() << s.traces();
        ASSERT_FALSE(fe->wait_for("input sent").empty()) << fe->lines();
        EXPECT_TRUE(::test::wait_until([&] { return keys.text() == "yes"; }))
            << keys.text() << s.traces();
    }
    {
        auto fe = frontend(s, b, {"--keys=no", "--hold-challenge"}, "");
        const uint32_t shown = user.wait_shown(2);
        ASSERT_NE(shown, 0u) << user.requests() << fe->lines() << s.traces();
        user.answer("refuse", shown);
        EXPECT_EQ(fe->wait_for("0x0b ", 60000), "0x0b 5 6") << fe->lines() << s.traces();
        EXPECT_EQ(fe->child().wait_exit_for(20000), 0) << fe->lines();
        EXPECT_EQ(fe->lines().find("record 06"), std::string::npos)
            << "states before the local user decided:\n"
            << fe->lines();
    }
    // B's service may write its line after A has heard the refusal.
    EXPECT_TRUE(::test::wait_until([&] {
        return s.b().trace().find("the local user rejected") != std::string::npos;
    })) << s.traces();
    EXPECT_EQ(keys.text(), "yes") << "the refused session typed";
}

// A wrong password against the real backend: the service refuses it
// before any backend takes the session (none is started for it; a running
// one gets no session), and the peer's next right try, once its wait after
// the failure has passed, is served.
TEST(backend_roads, a_wrong_password_is_refused_cleanly_and_the_next_right_one_is_served) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    const std::string b = std::to_string(s.b().id());
    const auto count = [&](const std::string& what) {
        const std::string trace = s.b().trace();
        size_t n = 0;
        for (size_t at = 0; (at = trace.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    const auto wrong = [&] {
        auto fe = frontend(s, b, {"--keys=wrong"}, "Not-The-Password");
        EXPECT_EQ(fe->wait_for("0x0b ", 60000), "0x0b 5 3") << fe->lines() << s.traces();
        EXPECT_EQ(fe->child().wait_exit_for(20000), 0) << fe->lines();
        EXPECT_EQ(fe->lines().find("record 06"), std::string::npos) << fe->lines();
    };
    // The right password: refused with (5, 12) while the failure's wait
    // lasts, then admitted and typing; the session ends with the front end.
    const auto right = [&](const std::string& text) {
        std::unique_ptr<line_child_t> fe;
        std::string refused;
        EXPECT_TRUE(::test::wait_until([&] {
            fe = frontend(s, b, {"--keys=" + text});
            for (std::string line = fe->wait_for("", 60000); !line.empty();
                 line = fe->wait_for("", 60000)) {
                if (line.rfind("caps ", 0) == 0)  // the backend's word: admitted
                    return true;
                if (line.rfind("0x0b ", 0) == 0) {
                    refused = line;
                    break;
                }
            }
            return false;
        })) << refused
            << s.traces();
        EXPECT_TRUE(refused.empty() || refused == "0x0b 5 12") << refused;
        EXPECT_EQ(states_seen(*fe), 17) << fe->lines() << s.traces();
        EXPECT_TRUE(::test::wait_until([&] { return keys.text().find(text) != std::string::npos; }))
            << keys.text() << s.traces();
    };

    wrong();
    EXPECT_EQ(count("started --backend as "), 0u) << "a backend for a refused peer\n" << s.traces();
    right("one");
    const int32_t pid = last_backend(s.b());
    ASSERT_GT(pid, 0) << s.traces();
    // The first session's end reaches the backend before the count.
    ASSERT_TRUE(::test::wait_until([&] { return count("session 1 ended") == 1; })) << s.traces();
    const size_t taken = count("taking the service's channel");
    wrong();
    EXPECT_EQ(count("taking the service's channel"), taken) << "the backend got a refused session\n"
                                                            << s.traces();
    right(" two");
    EXPECT_EQ(keys.text(), "one two");
    EXPECT_EQ(last_backend(s.b()), pid) << s.traces();
    EXPECT_EQ(count("started --backend as "), 1u) << s.traces();
}

// Mailbox objects (/dev/shm) of B's prefix whose creator is `pid`; 0 for
// every creator.
size_t mailbox_objects(const std::string& prefix, int32_t pid = 0) {
    const std::string stem = prefix + "_mailbox_" + (pid ? std::to_string(pid) + "_" : "");
    size_t n = 0;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* entry = readdir(dir))
            n += std::string(entry->d_name).rfind(stem, 0) == 0;
        closedir(dir);
    }
    return n;
}

// A long-running service keeps nothing of the sessions that ended: the
// mailboxes it made for each session's channel to the backend go with the
// session, so the count of B's objects stays where one session left it.
TEST(backend_roads, ended_sessions_leave_no_mailbox_objects_behind) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    const std::string trace = s.b().trace();
    const std::string mark = "starting as --local-service (pid ";
    ASSERT_NE(trace.find(mark), std::string::npos) << trace;
    const int32_t service = int32_t(std::stol(trace.substr(trace.find(mark) + mark.size())));
    const std::string address = "127.0.0.1:" + std::to_string(s.b().port());
    size_t after_first = 0;
    constexpr int sessions = 6;
    for (int i = 1; i <= sessions; ++i) {
        {
            auto fe = frontend(s, address, {});
            ASSERT_EQ(states_seen(*fe), 17) << fe->lines() << s.traces();
        }
        const std::string ended = "session " + std::to_string(i) + " ended";
        ASSERT_TRUE(::test::wait_until([&] {
            return s.b().trace().find(ended) != std::string::npos;
        })) << s.traces();
        // Both ends of the session's channel are gone once the service
        // has dropped the session too.
        EXPECT_TRUE(::test::wait_until([&] {
            return mailbox_objects(s.b().prefix(), service) == 0;
        })) << i
            << ": " << mailbox_objects(s.b().prefix(), service) << " objects of the service";
        if (i == 1)
            after_first = mailbox_objects(s.b().prefix());
    }
    EXPECT_EQ(mailbox_objects(s.b().prefix()), after_first);
}

}  // namespace
}  // namespace service
