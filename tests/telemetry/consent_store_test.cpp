// The service's consent records: what stays unacknowledged, which consent
// is active per user, and the texts written into system.conf.
#include "telemetry/consent_store.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace telemetry {
namespace {

using test::layered_store_t;

constexpr const char* unacked_key = "qx.telemetry.unacked_consents";
constexpr const char* active_key = "qx.telemetry.active_consents";

struct consent_store_fixture_t : ::testing::Test {
    consent_store_fixture_t() {
        store.layers[1][unacked_key] = "";
        store.layers[1][active_key] = "";
        store.layers[1]["qx.telemetry.mode"] = "1";
    }
    layered_store_t store;
    telemetry_consent_store_t consents;
};

TEST_F(consent_store_fixture_t, changes_keep_both_collections_and_write_both_keys) {
    struct step_t {
        const char* what;
        char op;  // 'u' update, 'a' ack, 'c' clear_all
        telemetry_consent_t record;
        bool acked;
        const char* unacked;
        const char* active;
        uint32_t max;
    };
    const step_t steps[] = {
        {"consent of 4660", 'u', {7, 4660, 10, 1}, false, "7,4660,10,1;", "7,4660,10,1;", 1},
        {"withdrawn", 'u', {7, 4660, 11, 0}, false, "7,4660,10,1;7,4660,11,0;", "", 0},
        {"two users",
         'u',
         {7, 9, 12, 3},
         false,
         "7,4660,10,1;7,4660,11,0;7,9,12,3;",
         "7,9,12,3;",
         3},
        {"ordered by tag",
         'u',
         {7, 5, 13, 1},
         false,
         "7,4660,10,1;7,4660,11,0;7,9,12,3;7,5,13,1;",
         "7,5,13,1;7,9,12,3;",
         3},
        // The consent value is not compared: the second record goes.
        {"ack matches",
         'a',
         {7, 4660, 11, 99},
         true,
         "7,4660,10,1;7,9,12,3;7,5,13,1;",
         "7,5,13,1;7,9,12,3;",
         3},
        {"ack of another client",
         'a',
         {8, 4660, 10, 1},
         false,
         "7,4660,10,1;7,9,12,3;7,5,13,1;",
         "7,5,13,1;7,9,12,3;",
         3},
        {"clear_all", 'c', {}, false, "", "", 0},
    };
    consents.open(store);
    EXPECT_FALSE(consents.has_active());
    for (const step_t& s : steps) {
        const size_t writes = store.writes.size();
        bool acked = false;
        switch (s.op) {
        case 'u': consents.update(s.record); break;
        case 'a': acked = consents.ack(s.record); break;
        default: consents.clear_all(); break;
        }
        EXPECT_EQ(acked, s.acked) << s.what;
        const bool written = s.op != 'a' || s.acked;
        EXPECT_EQ(store.writes.size(), writes + (written ? 2 : 0)) << s.what;
        EXPECT_EQ(store.at(6, unacked_key), s.unacked) << s.what;
        EXPECT_EQ(store.at(6, active_key), s.active) << s.what;
        EXPECT_EQ(consents.max_consent(), s.max) << s.what;
        EXPECT_EQ(consents.has_active(), s.max != 0) << s.what;
    }
}

TEST_F(consent_store_fixture_t, open_loads_what_was_saved) {
    store.layers[6][unacked_key] = "7,1,2,1;;7,1,3,0;";
    // A later record of the same tag replaces the earlier one, whatever its
    // consent value.
    store.layers[6][active_key] = "0,5,1,1;0,5,2,1;0,6,3,0";
    consents.open(store);
    ASSERT_EQ(consents.unacked().size(), 2u);
    EXPECT_EQ(consents.unacked()[1], (telemetry_consent_t{7, 1, 3, 0}));
    ASSERT_EQ(consents.active().size(), 2u);
    EXPECT_EQ(consents.active().at(5), (telemetry_consent_t{0, 5, 2, 1}));
    EXPECT_TRUE(store.writes.empty());
}

TEST_F(consent_store_fixture_t, a_malformed_record_fails_the_open) {
    store.layers[6][unacked_key] = "7,1,2,1;x;";
    EXPECT_THROW(consents.open(store), base::strconv_exception_t);
    EXPECT_EQ(consents.unacked().size(), 1u);
}

}  // namespace
}  // namespace telemetry
