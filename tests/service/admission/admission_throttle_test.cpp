// The failed-attempt table of incoming sessions: which outcomes count, the
// count by source address, and the bound.
#include "service/admission/admission_throttle.h"

#include <gtest/gtest.h>

#include "tests/service/manual_clock.h"

#include "tests/support/trace_capture.h"

namespace service {
namespace {

using test::manual_clock_t;

const base::string_t relay;  // a peer through the relay has no address
const base::string_t address("192.0.2.7");

TEST(admission_throttle_t, outcomes_that_count_and_clear) {
    struct case_t {
        uint32_t outcome;
        uint32_t failures_after;  // after one earlier failure
    };
    const case_t cases[] = {{0, 1}, {1, 1}, {2, 2},  {4, 1},  {6, 2},  {7, 2},
                            {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 1}, {13, 1}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.outcome);
        manual_clock_t clock;
        admission_throttle_t throttle(&clock);
        throttle.record_outcome(42, address, 2);
        throttle.record_outcome(42, address, c.outcome);
        EXPECT_EQ(throttle.failures(42), c.failures_after);
        EXPECT_EQ(throttle.address_failures(address), c.failures_after);
    }
}

TEST(admission_throttle_t, one_failure_blocks_that_client_for_a_second) {
    manual_clock_t clock;
    admission_throttle_t throttle(&clock);
    throttle.record_outcome(42, relay, 2);
    clock.advance_s(0.999);
    ::test::trace_capture_t trace;
    EXPECT_TRUE(throttle.is_blocked(42, relay));
    EXPECT_TRUE(trace.contains("client 42 from the relay failed 1 times")) << trace.contents();
    EXPECT_FALSE(throttle.is_blocked(43, relay)) << "another client";
    clock.advance_s(0.001);
    EXPECT_FALSE(throttle.is_blocked(42, relay));
}

TEST(admission_throttle_t, waits_follow_the_failures) {
    manual_clock_t clock;
    admission_throttle_t throttle(&clock);
    const uint32_t waits[] = {1, 10, 20, 60, 300, 3600, 86400, 86400};
    for (uint32_t wait : waits) {
        SCOPED_TRACE(wait);
        throttle.record_outcome(5, relay, 2);
        clock.advance_s(wait - 0.5);
        EXPECT_TRUE(throttle.is_blocked(5, relay));
        clock.advance_s(0.5);
        EXPECT_FALSE(throttle.is_blocked(5, relay));
    }
}

// The rule of the table: after client 100 failed `failures` times from
// `address`, the wait of a request of `client_id` from `from` (s, counted
// from the last failure). Only the pair that failed waits the whole
// ladder; its ID elsewhere and other IDs behind its address wait at most
// the short first waits.
TEST(admission_throttle_t, only_the_pair_that_failed_waits_the_whole_ladder) {
    const base::string_t other("198.51.100.9");
    struct case_t {
        const char* name;
        uint32_t failures;
        uint32_t client_id;
        base::string_t from;
        uint32_t wait_s;
    };
    const case_t cases[] = {
        {"the pair, one failure", 1, 100, address, 1},
        {"the pair, four failures", 4, 100, address, 60},
        {"the pair, seven failures", 7, 100, address, 86400},
        {"another ID behind the address, one failure", 1, 101, address, 1},
        {"another ID behind the address, three failures", 3, 101, address, 20},
        {"another ID behind the address, seven failures", 7, 101, address, 60},
        {"a peer without ID behind the address, seven failures", 7, 0, address, 60},
        {"the ID from another address, seven failures", 7, 100, other, 60},
        {"the ID through the relay, seven failures", 7, 100, relay, 60},
        {"another ID from another address", 7, 101, other, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        manual_clock_t clock;
        admission_throttle_t throttle(&clock);
        for (uint32_t i = 0; i < c.failures; ++i)
            throttle.record_outcome(100, address, 2);
        if (c.wait_s == 0) {
            EXPECT_FALSE(throttle.is_blocked(c.client_id, c.from));
            continue;
        }
        clock.advance_s(c.wait_s - 0.5);
        EXPECT_TRUE(throttle.is_blocked(c.client_id, c.from));
        clock.advance_s(0.5);
        EXPECT_FALSE(throttle.is_blocked(c.client_id, c.from));
    }
}

// A peer by IP proves no ID: its pair is its address, and peers without an
// ID behind it share the whole ladder.
TEST(admission_throttle_t, peers_without_id_behind_one_address_share_the_ladder) {
    manual_clock_t clock;
    admission_throttle_t throttle(&clock);
    for (uint32_t i = 0; i < 7; ++i)
        throttle.record_outcome(0, address, 2);
    clock.advance_s(3600);
    EXPECT_TRUE(throttle.is_blocked(0, address));
    EXPECT_FALSE(throttle.is_blocked(7, address)) << "a proven ID waits the short waits only";
}

TEST(admission_throttle_t, a_new_client_id_from_the_same_address_keeps_the_wait) {
    manual_clock_t clock;
    admission_throttle_t throttle(&clock);
    throttle.record_outcome(100, address, 2);
    clock.advance_s(2);  // past the 1 s of one failure
    ASSERT_FALSE(throttle.is_blocked(101, address));
    throttle.record_outcome(101, address, 2);
    clock.advance_s(2);  // past each ID's own 1 s, not the address's 10 s
    EXPECT_EQ(throttle.failures(102), 0u);
    EXPECT_EQ(throttle.address_failures(address), 2u);
    EXPECT_TRUE(throttle.is_blocked(102, address));
    EXPECT_FALSE(throttle.is_blocked(102, base::string_t("198.51.100.1")));
    EXPECT_FALSE(throttle.is_blocked(102, relay)) << "the relay road counts by client ID only";
    clock.advance_s(8);
    EXPECT_FALSE(throttle.is_blocked(102, address));
}

// A peer by IP proves no client ID: it is counted by its address alone,
// so one such peer's failures never make direct peers elsewhere wait.
TEST(admission_throttle_t, a_peer_without_client_id_is_counted_by_its_address_only) {
    manual_clock_t clock;
    admission_throttle_t throttle(&clock);
    for (int i = 0; i < 7; ++i)
        throttle.record_outcome(0, address, 2);
    EXPECT_EQ(throttle.address_failures(address), 7u);
    EXPECT_EQ(throttle.failures(0), 0u);
    EXPECT_EQ(throttle.size(), 0u);
    EXPECT_TRUE(throttle.is_blocked(0, address));
    EXPECT_FALSE(throttle.is_blocked(0, base::string_t("198.51.100.1")));
    throttle.record_outcome(0, address, 9);
    EXPECT_FALSE(throttle.is_blocked(0, address));
}

// A begun attempt counts as a failure until it is decided, and a peer has
// at most a few undecided at once, whatever the waits say.
TEST(admission_throttle_t, begun_attempts_count_until_decided_and_are_capped) {
    struct case_t {
        const char* name;
        uint32_t client_id;
        base::string_t address;
        uint32_t cap;
    };
    const case_t cases[] = {
        {"through the relay", 5, relay, admission_throttle_t::max_pending_per_client},
        {"by IP", 0, address, admission_throttle_t::max_pending_per_address},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        manual_clock_t clock;
        admission_throttle_t throttle(&clock);
        auto counted = [&] {
            return c.address.empty() ? throttle.failures(c.client_id)
                                     : throttle.address_failures(c.address);
        };
        for (uint32_t i = 0; i < c.cap; ++i)
            ASSERT_TRUE(throttle.begin_attempt(c.client_id, c.address)) << i;
        EXPECT_FALSE(throttle.begin_attempt(c.client_id, c.address));
        EXPECT_EQ(counted(), c.cap);
        EXPECT_TRUE(throttle.is_blocked(c.client_id, c.address));
        // Refused before any proof: taken back, and room for one more.
        throttle.end_attempt(c.client_id, c.address, 7, false);
        EXPECT_EQ(counted(), c.cap - 1);
        ASSERT_TRUE(throttle.begin_attempt(c.client_id, c.address));
        // Left in the middle of its guesses: still a failure.
        throttle.end_attempt(c.client_id, c.address, 0, true);
        EXPECT_EQ(counted(), c.cap);
        EXPECT_TRUE(throttle.is_blocked(c.client_id, c.address));
        // Admitted: the peer's failures are forgotten.
        throttle.end_attempt(c.client_id, c.address, 9, true);
        EXPECT_FALSE(throttle.is_blocked(c.client_id, c.address));
        EXPECT_EQ(
            c.address.empty() ? throttle.pending(c.client_id) : throttle.address_pending(c.address),
            c.cap - 2);
    }
}

// Sockets without their request yet are capped per peer: per client ID
// through the relay, per address by IP; another peer is not affected.
TEST(admission_throttle_t, opening_sockets_are_capped_per_peer) {
    struct case_t {
        const char* name;
        uint32_t client_id;
        base::string_t address;
        uint32_t other_id;
        base::string_t other_address;
    };
    const case_t cases[] = {
        {"through the relay", 5, relay, 6, relay},
        {"by IP", 0, address, 0, base::string_t("192.0.2.8")},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        admission_throttle_t throttle;
        const uint32_t cap = admission_throttle_t::max_opening_per_peer;
        for (uint32_t i = 0; i < cap; ++i)
            ASSERT_TRUE(throttle.begin_opening(c.client_id, c.address)) << i;
        EXPECT_FALSE(throttle.begin_opening(c.client_id, c.address));
        EXPECT_TRUE(throttle.begin_opening(c.other_id, c.other_address));
        throttle.end_opening(c.client_id, c.address);
        EXPECT_EQ(throttle.opening(c.client_id, c.address), cap - 1);
        EXPECT_TRUE(throttle.begin_opening(c.client_id, c.address));
        for (uint32_t i = 0; i < cap; ++i)
            throttle.end_opening(c.client_id, c.address);
        EXPECT_EQ(throttle.opening(c.client_id, c.address), 0u);
        // One end too many takes nothing from another peer.
        throttle.end_opening(c.client_id, c.address);
        EXPECT_EQ(throttle.opening(c.other_id, c.other_address), 1u);
    }
}

TEST(admission_throttle_t, the_table_is_bounded_and_the_oldest_go_first) {
    manual_clock_t clock;
    admission_throttle_t throttle(&clock, 100);
    for (uint32_t id = 1; id <= 200; ++id) {
        throttle.record_outcome(id, relay, 2);
        clock.advance_s(0.01);
    }
    EXPECT_EQ(throttle.size(), 100u);
    EXPECT_EQ(throttle.failures(100), 0u);
    EXPECT_EQ(throttle.failures(101), 1u);
    EXPECT_EQ(throttle.failures(200), 1u);
}

}  // namespace
}  // namespace service
