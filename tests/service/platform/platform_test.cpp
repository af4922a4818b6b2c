// The shared platform functions: forwarded signals, restart questions,
// thumbnail paths and the fixed answers.
#include "service/platform/platform.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/system/session_provider.h"
#include "base/text/string_view.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "vexnet/address.h"

namespace service {
namespace {

// --- Signals.

class recording_target_t : public signal_target_t {
public:
    void on_signal(int signal_number) override {
        numbers.push_back(signal_number);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<int> numbers;
    std::vector<std::thread::id> threads;
};

// Puts the default disposition back and forgets the target.
class signal_test : public testing::Test {
protected:
    void TearDown() override {
        set_signal_target(nullptr);
        (void)deliver_forwarded_signals();
        signal(SIGTERM, SIG_DFL);
        signal(SIGUSR1, SIG_DFL);
    }
};

TEST_F(signal_test, a_signal_before_the_target_is_set_is_ignored) {
    forward_signal(SIGTERM);
    ASSERT_EQ(raise(SIGTERM), 0);  // would end the process without the handler
    EXPECT_EQ(deliver_forwarded_signals(), 0u);

    recording_target_t target;
    set_signal_target(&target);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(target.numbers.empty());  // nothing runs in signal context
    EXPECT_EQ(deliver_forwarded_signals(), 1u);
    EXPECT_EQ(target.numbers, std::vector<int>{SIGTERM});
    EXPECT_EQ(target.threads[0], std::this_thread::get_id());
}

TEST_F(signal_test, the_descriptor_wakes_the_owner_and_bursts_are_all_delivered) {
    recording_target_t target;
    set_signal_target(&target);
    forward_signal(SIGUSR1);
    forward_signal(SIGTERM);
    const int fd = forwarded_signal_fd();
    ASSERT_GE(fd, 0);
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);

    // Signals sent to the process from another thread while this one is
    // busy: each is recorded, none is lost, nothing blocks.
    std::thread sender([] {
        for (int i = 0; i < 200; ++i)
            kill(getpid(), i % 2 ? SIGTERM : SIGUSR1);
    });
    sender.join();
    // Delivery to this process is asynchronous: wait for the last one.
    uint32_t total = 0;
    for (int i = 0; i < 200 && total < 2; ++i) {
        p.revents = 0;
        if (poll(&p, 1, 10) == 1)
            total += deliver_forwarded_signals();
    }
    // Standard signals of one number pending at once merge into one.
    EXPECT_GE(total, 2u);
    EXPECT_LE(total, 200u);
    EXPECT_EQ(target.numbers.size(), total);
    for (int n : target.numbers)
        EXPECT_TRUE(n == SIGTERM || n == SIGUSR1) << n;
    EXPECT_EQ(signal_target(), &target);
}

// A fault signal cannot be handed on later: returning from its handler
// would fault again forever. The process ends by that signal instead.
TEST(signal_death_test, fatal_faults_keep_their_default_action) {
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                recording_target_t target;
                set_signal_target(&target);
                forward_signal(sig);
                raise(sig);
                _exit(0);  // not reached
            },
            testing::KilledBySignal(sig), "");
    }
}

// --- Restart questions and fixed answers.

class provider_t : public base::session_provider_t {
public:
    bool can_reboot() const override { return can; }
    bool reboot() override {
        ++reboots;
        return accepts;
    }
    bool can = false;
    bool accepts = false;
    int reboots = 0;
};

TEST(platform, restart_questions_follow_the_provider) {
    // The base provider: no restart.
    EXPECT_FALSE(can_reboot());
    EXPECT_FALSE(reboot_if_possible());

    provider_t provider;
    base::session_provider_set(&provider);
    struct case_t {
        bool can, accepts;
        bool expected;
        int reboots;
    };
    const case_t cases[] = {
        {false, true, false, 0},  // never asked when it cannot
        {true, false, false, 1},
        {true, true, true, 1},
    };
    for (const case_t& c : cases) {
        provider.can = c.can;
        provider.accepts = c.accepts;
        provider.reboots = 0;
        EXPECT_EQ(can_reboot(), c.can);
        EXPECT_EQ(reboot_if_possible(), c.expected);
        EXPECT_EQ(provider.reboots, c.reboots);
    }
    base::session_provider_set(nullptr);
}

TEST(platform, fixed_answers_of_this_platform) {
    EXPECT_FALSE(restart_option_supported("a", "b"));
    EXPECT_FALSE(restart_option("a", "b"));
    EXPECT_FALSE(optional_capability());
    EXPECT_EQ(thumbnail_size().cx, 210);
    EXPECT_EQ(thumbnail_size().cy, 150);
    base::shared_buffer_t out = base::shared_buffer_t::from_bytes("x", 1);
    EXPECT_EQ(read_executable_payload("/proc/self/exe", out), 7u);
    EXPECT_EQ(out.size(), 0u);
}

// --- Thumbnails.

std::string data_folder_text;
base::string_t data_folder_of_test() { return base::string_t(data_folder_text.c_str()); }

class thumbnail_test : public testing::Test {
protected:
    void SetUp() override {
        data_folder_text = dir_.path();
        set_data_folder_source(&data_folder_of_test);
        std::string folder = dir_.file("thumbnails");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    void TearDown() override { set_data_folder_source(nullptr); }
    std::string thumb(const std::string& name) const { return dir_.file("thumbnails/" + name); }

    test::temp_dir_t dir_;
};

TEST_F(thumbnail_test, the_name_is_the_hashed_address_text) {
    const vexnet::address_t address = vexnet::address_t::from_text("12345");
    // The first 16 hex digits of SHA-256("12345").
    const std::string hashed = thumb("5994471abb01112a.png");
    EXPECT_EQ(std::string(thumbnail_path(true, address).c_str()), hashed);
    EXPECT_EQ(std::string(thumbnail_path(true, address).c_str()), hashed);
    EXPECT_EQ(std::string(thumbnail_path(false, address).c_str()), hashed + ".ico");

    // Paths not set up: empty.
    data_folder_text.clear();
    EXPECT_TRUE(thumbnail_path(true, address).empty());
    set_data_folder_source(nullptr);
    EXPECT_TRUE(thumbnail_path(true, address).empty());
    base::string_t out = "stale";
    EXPECT_FALSE(thumbnail_path_find(out, true, address, 42));
    EXPECT_TRUE(out.empty());
}

TEST_F(thumbnail_test, find_tries_the_hashed_name_then_the_client_id) {
    const vexnet::address_t address = vexnet::address_t::from_text("12345");
    const std::string hashed = thumb("5994471abb01112a.png");
    base::string_t out;
    EXPECT_FALSE(thumbnail_path_find(out, true, address, 42));
    EXPECT_TRUE(out.empty());

    test::write_file(thumb("42.png"), "x");
    EXPECT_FALSE(thumbnail_path_find(out, true, address, 0));  // only the hashed name
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(thumbnail_path_find(out, true, address, 42));
    EXPECT_EQ(std::string(out.c_str()), thumb("42.png"));
    EXPECT_FALSE(thumbnail_path_find(out, false, address, 42));  // wants "42.png.ico"
    test::write_file(thumb("42.png.ico"), "x");
    ASSERT_TRUE(thumbnail_path_find(out, false, address, 42));
    EXPECT_EQ(std::string(out.c_str()), thumb("42.png.ico"));

    test::write_file(hashed, "x");
    ASSERT_TRUE(thumbnail_path_find(out, true, address, 42));
    EXPECT_EQ(std::string(out.c_str()), hashed);
}

TEST(platform, print_line_writes_the_text_and_a_line_feed) {
    testing::internal::CaptureStdout();
    print_line("hello");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");
}

}  // namespace
}  // namespace service
