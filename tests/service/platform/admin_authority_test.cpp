// Who may open the machine's settings window: polkit over a private
// dbus-daemon with the polkit stand-in (helpers/fake_polkit: it owns the
// name, answers CheckAuthorization from a script and prints the subject),
// and the service's check running off the main fiber with its verdict
// posted back.
#include "service/platform/admin_authority.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "service/hub/internal/admin_unlock.h"
#include "tests/service/fake_polkit.h"
#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

TEST(polkit_authority_t, asks_about_the_kernels_process_and_reads_the_answer) {
    ::test::private_bus_t bus;
    if (!bus.running())
        GTEST_SKIP() << "dbus-daemon did not start";
    ::test::env_scope_t env("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    struct case_t {
        const char* word;
        authority_answer_t expected;
    };
    const case_t cases[] = {
        {"yes", authority_answer_t::authorised},
        {"no", authority_answer_t::refused},
        {"challenge", authority_answer_t::challenge},
        {"silent", authority_answer_t::failed},
    };
    admin_subject_t subject;
    subject.pid = getpid();
    subject.start_time = process_start_time(getpid());
    subject.uid = 4242;
    ASSERT_NE(subject.start_time, 0u);
    const std::string expected_check =
        "check unix-process pid=" + std::to_string(getpid()) +
        " start-time=" + std::to_string(subject.start_time) +
        " uid=4242 action=org.freedesktop.policykit.exec flags=1 -> answer ";
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.word);
        test::fake_polkit_t polkit(bus, {c.word});
        ASSERT_TRUE(polkit.ok());
        polkit_authority_t authority;
        const bool silent = std::string(c.word) == "silent";
        EXPECT_EQ(int(authority.check(subject, silent ? 300 : 30000)), int(c.expected));
        EXPECT_EQ(polkit.next_check(), expected_check + c.word);
    }
}

// The action asked for is the installed one whose exec.path annotation
// names the program; the later of two such; else the generic exec action.
TEST(polkit_authority_t, asks_for_the_action_that_names_the_program) {
    ::test::private_bus_t bus;
    if (!bus.running())
        GTEST_SKIP() << "dbus-daemon did not start";
    ::test::env_scope_t env("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    const std::string program = "/opt/quenlix/quenlix";
    struct case_t {
        const char* name;
        std::vector<std::string> actions;
        const char* asked;
    };
    const case_t cases[] = {
        {"none installed", {}, "org.freedesktop.policykit.exec"},
        {"its own", {"action=com.quenlix.settings:" + program}, "com.quenlix.settings"},
        {"two name it: the later",
         {"action=com.quenlix.first:" + program, "action=org.other:/usr/bin/other",
          "action=com.quenlix.second:" + program},
         "com.quenlix.second"},
        {"another program's only",
         {"action=org.other:/usr/bin/other", "action=org.prefix:" + program + "-keepalive"},
         "org.freedesktop.policykit.exec"},
    };
    admin_subject_t subject;
    subject.pid = getpid();
    subject.start_time = process_start_time(getpid());
    subject.uid = 4242;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> script = c.actions;
        script.push_back("yes");
        test::fake_polkit_t polkit(bus, script);
        ASSERT_TRUE(polkit.ok());
        polkit_authority_t authority(base::string_t(program.c_str()));
        EXPECT_EQ(int(authority.check(subject, 30000)), int(authority_answer_t::authorised));
        EXPECT_NE(polkit.next_check().find(std::string(" action=") + c.asked + " flags=1"),
                  std::string::npos);
    }
}

TEST(polkit_authority_t, without_a_bus_nothing_is_authorised) {
    ::test::env_scope_t env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    polkit_authority_t authority;
    admin_subject_t subject;
    subject.pid = getpid();
    EXPECT_EQ(int(authority.check(subject, 1000)), int(authority_answer_t::failed));
}

// Answers from the script; while held, a check blocks until release().
struct scripted_authority_t : admin_authority_t {
    authority_answer_t answer = authority_answer_t::authorised;
    std::atomic<int> asked{0};
    authority_answer_t check(const admin_subject_t&, uint32_t) override {
        ++asked;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return !held; });
        return answer;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

TEST(admin_unlock_t, the_check_runs_beside_the_main_fiber_and_posts_its_verdict) {
    auto authority = std::make_shared<scripted_authority_t>();
    authority->held = true;
    authority->answer = authority_answer_t::challenge;
    admin_unlock_t unlock(authority);
    admin_subject_t subject;
    subject.pid = getpid();
    subject.start_time = process_start_time(getpid());
    fiber::scheduler_t scheduler;
    std::vector<std::string> got;
    fiber::spawn(
        scheduler,
        [&] {
            ASSERT_TRUE(unlock.request(17, subject, fiber::current()));
            // A second request while the first is pending is refused.
            EXPECT_FALSE(unlock.request(3, subject, fiber::current()));
            // The fiber still runs: the check is elsewhere.
            got.push_back("served");
            authority->release();
            while (fiber::msg_ref_t m = fiber::receive(true)) {
                if (auto* v = fiber::msg_as<admin_verdict_msg_t>(m)) {
                    got.push_back(std::string(authority_answer_name(v->answer)) + " " +
                                  std::to_string(v->page));
                    break;
                }
            }
        },
        "main");
    scheduler.run();
    EXPECT_EQ(got, (std::vector<std::string>{"served", "challenge 17"}));
    EXPECT_EQ(authority->asked.load(), 1);
    // Gone processes and a service without an authority never ask.
    admin_subject_t gone;
    gone.pid = getpid();
    EXPECT_FALSE(unlock.request(17, gone, nullptr));
    admin_unlock_t nobody(nullptr);
    EXPECT_FALSE(nobody.request(17, subject, nullptr));
    EXPECT_EQ(authority->asked.load(), 1);
}

}  // namespace
}  // namespace service
