// The admission gates in their order: each refusal's outcome and result,
// and the settings that must not refuse.
#include "service/admission/admission_gates.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/service/manual_clock.h"

#include "prot/setup_packets.h"
#include "service/admission/admission_throttle.h"
#include "service/admission/session_auth.h"
#include "tests/service/profile_fixture.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

using test::manual_clock_t;

const std::string login_on = "qx.security.login_enabled=true\n";

prot::sess_hello_pkt_t request(uint32_t low, uint32_t high, uint64_t channels = 61) {
    prot::sess_hello_pkt_t hello;
    hello.min_version = low;
    hello.max_version = high;
    hello.value = channels;
    return hello;
}

TEST(check_admission, gates_in_order) {
    struct case_t {
        const char* name;
        std::string system;
        std::string overrides;
        prot::sess_hello_pkt_t hello;
        uint32_t incoming;
        uint32_t outcome;
        result_t result;
    };
    const case_t cases[] = {
        {"admitted", login_on, "", request(1, 4), 0, admit_passed, {}},
        {"accept off", login_on + "qx.features.accept=false\n", "", request(1, 4), 0,
         admit_refused_logon, desk_rt_logon_disabled},
        {"accept unreadable",
         login_on + "qx.features.accept=perhaps\n",
         "",
         request(1, 4),
         0,
         admit_passed,
         {}},
        {"login off", "qx.security.login_enabled=false\n", "", request(1, 4), 0,
         admit_refused_logon, desk_rt_logon_disabled},
        {"login absent (fresh installation)", "", "", request(1, 4), 0, admit_refused_logon,
         desk_rt_logon_disabled},
        {"login unreadable", "qx.security.login_enabled=perhaps\n", "", request(1, 4), 0,
         admit_refused_logon, desk_rt_logon_disabled},
        {"no common level", login_on, "", request(5, 9), 0, admit_refused_level,
         desk_rt_invalid_ver},
        {"limit reached", login_on + "qx.session.limit_incoming=1\n", "", request(1, 4), 1,
         admit_refused_limit, desk_rt_incoming_limit_reached},
        {"limit not reached",
         login_on + "qx.session.limit_incoming=2\n",
         "",
         request(1, 4),
         1,
         admit_passed,
         {}},
        {"limit not a number",
         login_on + "qx.session.limit_incoming=x\n",
         "",
         request(1, 4),
         9,
         admit_passed,
         {}},
        {"file manager locked off", login_on, "qx.security.file_manager=false\n", request(1, 4, 10),
         0, admit_refused_file_manager, desk_rt_rejected},
        {"file manager off, unlocked",
         login_on + "qx.security.file_manager=false\n",
         "",
         request(1, 4, 10),
         0,
         admit_passed,
         {}},
        {"file manager locked off, other channels",
         login_on,
         "qx.security.file_manager=false\n",
         request(1, 4, 11),
         0,
         admit_passed,
         {}},
        {"access list refuses",
         login_on + "qx.security.acl_enabled=true\nqx.security.acl_list=99:true\n", "",
         request(1, 4), 0, admit_refused_acl, desk_rt_acl_denied},
        {"access list admits",
         login_on + "qx.security.acl_enabled=true\nqx.security.acl_list=42:true\n",
         "",
         request(1, 4),
         0,
         admit_passed,
         {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        profile_config_t config(files().system(c.system).overrides(c.overrides));
        admission_throttle_t throttle;
        const admission_verdict_t verdict =
            check_admission(config.store(), c.hello, c.incoming, throttle, {42, {}, {}});
        EXPECT_EQ(verdict.outcome, c.outcome);
        EXPECT_EQ(verdict.result, c.result);
        EXPECT_EQ(verdict.admitted(), c.outcome == admit_passed);
        if (verdict.admitted()) {
            EXPECT_EQ(verdict.level, 4u);
        }
    }
}

TEST(check_admission, throttled_client_then_retry_after_the_wait) {
    profile_config_t config(files().system(login_on));
    manual_clock_t clock;
    admission_throttle_t throttle(&clock);
    throttle.record_outcome(42, base::string_t(), auth_failed);
    admission_verdict_t verdict =
        check_admission(config.store(), request(1, 4), 0, throttle, {42, {}, {}});
    EXPECT_EQ(verdict.outcome, admit_refused_throttled);
    EXPECT_EQ(verdict.result, desk_rt_retry_limit_reached);
    EXPECT_TRUE(
        check_admission(config.store(), request(1, 4), 0, throttle, {43, {}, {}}).admitted());
    clock.now += 1000000;
    EXPECT_TRUE(
        check_admission(config.store(), request(1, 4), 0, throttle, {42, {}, {}}).admitted());
}

TEST(check_admission, level_is_the_highest_common_one) {
    profile_config_t config(files().system(login_on));
    admission_throttle_t throttle;
    prot::sess_hello_pkt_t hello = request(1, 4);
    hello.excluded = {4};
    EXPECT_EQ(check_admission(config.store(), hello, 0, throttle, {}).level, 3u);
    EXPECT_EQ(check_admission(config.store(), request(2, 2), 0, throttle, {}).level, 2u);
}

// Before a peer's request arrives (a tunnel offer with candidates to
// dial) only the gates that do not need the request can refuse it.
TEST(would_admit, refuses_what_the_gates_would_refuse_without_a_request) {
    const std::string acl = "qx.security.acl_enabled=true\nqx.security.acl_list=42:true\n";
    struct case_t {
        const char* name;
        std::string system;
        uint32_t client_id;
        bool failed_before;
        bool admitted;
    };
    const case_t cases[] = {
        {"login on", login_on, 42, false, true},
        {"login absent", "", 42, false, false},
        {"accept off", login_on + "qx.features.accept=false\n", 42, false, false},
        {"listed", login_on + acl, 42, false, true},
        {"not listed", login_on + acl, 43, false, false},
        {"access list flag unreadable", login_on + "qx.security.acl_enabled=perhaps\n", 42, false,
         false},
        {"waiting after a failure", login_on, 42, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        profile_config_t config(files().system(c.system));
        manual_clock_t clock;
        admission_throttle_t throttle(&clock);
        if (c.failed_before)
            throttle.record_outcome(c.client_id, base::string_t(), auth_failed);
        EXPECT_EQ(would_admit(config.store(), throttle, c.client_id, base::string_t()), c.admitted);
    }
}

}  // namespace
}  // namespace service
