#include "frontend/abook/account_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/frontend/abook/model_fixture.h"

namespace abook {
namespace {

// A host whose main window shows a session (or none) and records what
// that session is told, after what the manager saw.
class session_host_t : public test::host_t {
public:
    bool tell_shown_session(uint32_t flag, uint64_t value) override {
        if (!session_shown)
            return false;
        trail.push_back("session " + std::to_string(flag) + " " + std::to_string(value));
        return true;
    }

    bool session_shown = true;
    std::vector<std::string> trail;
};

struct event_case_t {
    const char* name;
    account_event_t event;
    std::vector<std::string> told;  // after the manager's line
};

TEST(account_events, the_manager_goes_first_then_the_shown_session_by_the_flags) {
    const std::vector<event_case_t> cases = {
        {"inner flags 0: flag 1", {0, 77, 0}, {"session 1 77"}},
        {"inner flags 0, word set: still flag 1", {5, 77, 0}, {"session 1 77"}},
        {"inner flags set, word set: flag 0", {5, 1ull << 40, 2}, {"session 0 1099511627776"}},
        {"inner flags set, word 0: nothing", {0, 77, 2}, {}},
        {"all bits of the value pass", {1, ~0ull, 0x80000000u}, {"session 0 18446744073709551615"}},
    };
    for (const event_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        session_host_t host;
        on_account_event(
            c.event,
            [&](const account_event_t& e) {
                host.trail.push_back("manager " + std::to_string(e.word) + " " +
                                     std::to_string(e.value) + " " + std::to_string(e.inner_flags));
            },
            host);
        std::vector<std::string> expected = {"manager " + std::to_string(c.event.word) + " " +
                                             std::to_string(c.event.value) + " " +
                                             std::to_string(c.event.inner_flags)};
        expected.insert(expected.end(), c.told.begin(), c.told.end());
        EXPECT_EQ(host.trail, expected);
    }
}

TEST(account_events, without_a_shown_session_or_a_manager_nothing_breaks) {
    session_host_t host;
    host.session_shown = false;
    int manager_calls = 0;
    on_account_event(
        {1, 2, 0}, [&](const account_event_t&) { ++manager_calls; }, host);
    EXPECT_EQ(manager_calls, 1);
    EXPECT_TRUE(host.trail.empty());

    // No manager part: the session is still told.
    host.session_shown = true;
    on_account_event({1, 2, 0}, nullptr, host);
    EXPECT_EQ(host.trail, std::vector<std::string>{"session 1 2"});

    // A host that knows nothing of sessions (the default) tells nobody.
    test::host_t plain;
    EXPECT_FALSE(static_cast<frontend_host_t&>(plain).tell_shown_session(1, 2));
    on_account_event({1, 2, 0}, nullptr, plain);
}

}  // namespace
}  // namespace abook
