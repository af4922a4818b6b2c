// The real service against quenlix-relay: the device identity it obtains
// at its first start is kept in the global cache's file and, after a
// SIGTERM and a new start, validated with the same token instead of
// requested again.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "service/handoff/device_identity.h"
#include "tests/relay/relay_process.h"
#include "tests/service/two_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using relay::identity_counts_t;

// The identity record behind the cache file's 4-byte digest.
stored_identity_t stored_in(const std::string& file) {
    stored_identity_t out;
    if (file.size() > 4) {
        base::shared_buffer_t record(uint32_t(file.size() - 4));
        memcpy(record.data(), file.data() + 4, file.size() - 4);
        (void)out.parse(record);
    }
    return out;
}

TEST(device_identity_restart, the_stored_identity_is_validated_after_a_restart) {
    ::test::temp_dir_t state;
    relay::relay_process_t relay(state.path(), 0, {}, "127.0.0.1", {"--control"});
    ASSERT_NE(relay.port, 0);
    two::side_t side("A", "qx.vexnet.boot_addrs=" + relay.boot + "\nqx.vexnet.conn_methods=" +
                              relay.methods + "\nqx.vexnet.ca_certs=" + relay.ca + "\n");
    const char* const item = "global_cache/device-id.cache";

    // First start: one request for a new identity, kept in the cache file.
    ASSERT_TRUE(side.start(false)) << side.trace();
    ASSERT_NE(side.wait_online(), 0u) << side.trace();
    ASSERT_TRUE(::test::wait_until([&] { return relay::ask_identity_counts(relay).fresh == 1; }))
        << side.trace();
    stored_identity_t first;
    ASSERT_TRUE(::test::wait_until([&] {
        first = stored_in(side.file(item));
        return !first.id.empty();
    })) << side.trace();
    EXPECT_EQ(first.marker, 1);
    EXPECT_EQ(first.token.size(), 16u);
    struct stat st {};
    ASSERT_EQ(stat((side.folder() + "/" + item).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the token is the service user's alone";
    EXPECT_EQ(side.stop(), 0) << side.trace();

    // Second start: a validation presenting the stored token, no new
    // request, and the same identity in the file.
    ASSERT_TRUE(side.start(false)) << side.trace();
    ASSERT_NE(side.wait_online(), 0u) << side.trace();
    identity_counts_t counts;
    ASSERT_TRUE(::test::wait_until([&] {
        counts = relay::ask_identity_counts(relay);
        return counts.validations >= 1;
    })) << side.trace();
    EXPECT_EQ(counts.fresh, 1u) << "no second new-identity request";
    EXPECT_EQ(counts.validations, 1u);
    EXPECT_EQ(counts.token, std::string(base::to_hex(first.token).c_str()));
    const stored_identity_t again = stored_in(side.file(item));
    EXPECT_STREQ(again.id.c_str(), first.id.c_str());
    EXPECT_TRUE(again.token.equals(first.token));
    EXPECT_EQ(side.stop(), 0) << side.trace();
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace service
