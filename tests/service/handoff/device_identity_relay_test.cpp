// The device identity component against the relay: the identity it
// obtains lands in the cache item and the hash in the settings; a restart
// validates with the stored token; a changed installation ID, an identity
// the relay calls invalid and a failing exchange take their paths; without
// a cache service nothing is stored and the request is retried.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/system/version.h"
#include "fiber/timer.h"
#include "relay/relay_codec.h"
#include "service/handoff/device_identity.h"
#include "telemetry/spine/cache_service.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/service/map_store.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"

namespace service {
namespace {

using relay::test::relay_runner_t;

// Writes are logged; the identity writes to layer 6 only.
class identity_store_t : public test::map_store_t {
public:
    std::string hash() const { return value(device_identity_t::hash_key); }
};

const base::version_t version = [] {
    base::version_t v;
    v.major = 1;
    v.minor = 2;
    v.patch = 3;
    v.commit = "abc";
    return v;
}();
const char* const first_id = "0123456789abcdef0123456789abcdef";

// Waits in the fiber for an answer's effect.
bool eventually(const std::function<bool()>& met) { return ::test::fiber_wait_until(met); }

struct counts_t {
    uint32_t fresh = 0, validations = 0;
};

class device_identity_relay_test : public ::testing::Test {
protected:
    // The global cache service of a local service, in a fresh folder.
    void SetUp() override {
        cache = quiver::iface_ptr_t<telemetry::cache_service_t>(new telemetry::cache_service_t(
            1, false, telemetry::cache_folders_t{data.path().c_str(), ""}));
        ASSERT_TRUE(telemetry::register_cache_service(
            -1, quiver::iface_ptr_t<spine::i_cache_service_t>(cache.peek())));
    }
    void TearDown() override { telemetry::unregister_cache_service(-1); }

    counts_t counts() {
        counts_t c;
        relay.call([&](relay::server_t& s) {
            c.fresh = s.services().identity_requests(0);
            c.validations = s.services().identity_requests(1);
        });
        return c;
    }
    stored_identity_t stored() {
        stored_identity_t out;
        (void)out.parse(cache->cache_open(1, "device-id")->cache_read());
        return out;
    }
    // One service life: a relay connection, the component attached with
    // `installation`, until `done` holds (false after 10 s); `check` runs
    // before the component stops.
    bool run(const std::string& installation, const std::function<bool()>& done,
             const std::function<void(const device_identity_t&)>& check = nullptr,
             const char* custom_client_id = "") {
        bool met = false;
        relay::test::conn_fixture_t f(relay.port());
        relay::test::while_online(f, [&](uint32_t me) {
            client = me;
            device_identity_publisher_t component(&store, custom_client_id, version);
            component.start();
            component.attach(f.conn.get(), installation.c_str());
            met = ::test::fiber_wait_until(done);
            if (check && component.identity())
                check(*component.identity());
            component.stop();
        });
        return met;
    }

    relay_runner_t relay;
    uint32_t client = 0;  // of the running life
    identity_store_t store;
    ::test::temp_dir_t data;
    quiver::iface_ptr_t<telemetry::cache_service_t> cache;
};

TEST_F(device_identity_relay_test, obtains_stores_and_validates_across_restarts) {
    // First start: nothing stored, the hash at its default.
    uint32_t hash = 0;
    ASSERT_TRUE(run(
        first_id, [&] { return !store.hash().empty() && store.hash() != "0"; },
        [&](const device_identity_t& id) {
            hash = id.identity_hash();
            EXPECT_EQ(id.revalidate_timer().last_delay(), 61000u)
                << "interval 0: a minute, plus 1000 ms at the first start";
        }));
    EXPECT_EQ(counts().fresh, 1u);
    EXPECT_EQ(counts().validations, 0u);
    EXPECT_EQ(store.writes, (std::vector<std::string>{"0", std::to_string(hash)}))
        << "reset to 0 first: nothing was stored";
    EXPECT_EQ(store.layers, (std::vector<int32_t>{6, 6}));
    std::map<std::string, std::string> fields;
    std::string custom = "?";
    relay.call([&](relay::server_t& s) {
        fields = s.services().last_identity_fields();
        custom = s.services().last_identity_custom();
    });
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"commit", "abc"},
                                                          {"installation-id", first_id},
                                                          {"os", "linux"},
                                                          {"version", "1.2.3"}}));
    EXPECT_EQ(custom, "") << "a plain installation";
    const stored_identity_t issued = stored();
    EXPECT_EQ(issued.id.length(), 32u);
    EXPECT_EQ(issued.marker, 1);
    EXPECT_EQ(issued.token.size(), 16u);
    {
        // The record behind its digest, in the global cache's folder.
        const std::string file = ::test::read_file(data.path() + "/global_cache/device-id.cache");
        const base::shared_buffer_t record = issued.serialise();
        ASSERT_GT(file.size(), 4u);
        EXPECT_EQ(file.substr(4),
                  std::string(reinterpret_cast<const char*>(record.data()), record.size()));
    }

    // Restart: the same fields validate, presenting the stored token; the
    // relay's interval reaches the timer.
    relay.call([](relay::server_t& s) { s.services().set_identity_answer(true, 120000); });
    ASSERT_TRUE(run(
        first_id, [&] { return counts().validations == 1; },
        [&](const device_identity_t& id) {
            EXPECT_TRUE(eventually([&] { return id.revalidate_timer().last_delay() == 121000u; }))
                << id.revalidate_timer().last_delay();
        }));
    EXPECT_EQ(counts().fresh, 1u) << "no new request";
    base::shared_buffer_t presented;
    relay.call([&](relay::server_t& s) { presented = s.services().last_identity_token(); });
    EXPECT_TRUE(presented.equals(issued.token));
    EXPECT_STREQ(stored().id.c_str(), issued.id.c_str());

    // Another installation ID: a new identity, without the reset.
    const size_t writes = store.writes.size();
    ASSERT_TRUE(run("fedcba9876543210fedcba9876543210",
                    [&] { return counts().fresh == 2 && store.writes.size() > writes; }));
    ASSERT_EQ(store.writes.size(), writes + 1);
    EXPECT_NE(store.writes.back(), "0");
    EXPECT_NE(store.writes.back(), std::to_string(hash));
    EXPECT_FALSE(stored().id.equals(issued.id));

    // The relay calls the identity invalid: the hash goes to 0 and a new
    // identity is requested and stored.
    relay.call([](relay::server_t& s) { s.services().set_identity_answer(false, 0); });
    const base::string_t before = stored().id;
    ASSERT_TRUE(run("fedcba9876543210fedcba9876543210", [&] {
        return counts().fresh == 3 && !stored().id.equals(before) && store.hash() != "0";
    }));
    EXPECT_EQ(store.writes[store.writes.size() - 2], "0");
}

// Each reconnection of the relay connection validates again.
TEST_F(device_identity_relay_test, a_reconnection_validates_again) {
    relay::test::conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t me) {
        device_identity_publisher_t component(&store, "", version);
        component.start();
        component.attach(f.conn.get(), first_id);
        auto wait = [&](const std::function<bool()>& done) {
            return ::test::fiber_wait_until(done);
        };
        EXPECT_TRUE(wait([&] { return !store.hash().empty() && store.hash() != "0"; }));
        EXPECT_EQ(counts().validations, 0u);
        relay.call([&](relay::server_t& s) { EXPECT_TRUE(s.drop_link(me)); });
        EXPECT_TRUE(wait([&] { return counts().validations == 1; })) << "after the reconnection";
        EXPECT_EQ(counts().fresh, 1u);
        component.stop();
    });
}

// A custom client names its ID in both requests.
TEST_F(device_identity_relay_test, a_custom_client_names_its_id) {
    std::vector<std::string> seen;
    auto note = [&] {
        relay.call(
            [&](relay::server_t& s) { seen.push_back(s.services().last_identity_custom()); });
    };
    // Until the answer is stored too: the next start presents it.
    ASSERT_TRUE(run(
        first_id,
        [&] { return counts().fresh == 1 && !store.hash().empty() && store.hash() != "0"; },
        nullptr, "custom-7"));
    note();
    ASSERT_TRUE(run(
        first_id, [&] { return counts().validations == 1; }, nullptr, "custom-7"));
    note();
    EXPECT_EQ(seen, (std::vector<std::string>{"custom-7", "custom-7"}));
}

TEST_F(device_identity_relay_test, without_a_cache_service_nothing_is_stored_and_it_retries) {
    telemetry::unregister_cache_service(-1);
    ASSERT_TRUE(run(
        first_id, [&] { return counts().fresh == 1; },
        [&](const device_identity_t& id) {
            EXPECT_TRUE(eventually([&] { return id.request_retry_timer().attempt() == 1u; }));
            EXPECT_EQ(id.request_retry_timer().last_delay(), 1000u);
        }));
    EXPECT_EQ(store.writes, (std::vector<std::string>{"0"})) << "only the reset";
}

TEST_F(device_identity_relay_test, a_failed_or_withheld_answer_is_retried_with_back_off) {
    // Stored and current: the component validates.
    ASSERT_TRUE(run(first_id, [&] { return !stored().id.empty() && store.hash() != "0"; }));
    const std::string hash = store.hash();
    relay.call([](relay::server_t& s) { s.set_answer_fault(0x4e, {17, -1, 0}); });
    ASSERT_TRUE(run(
        first_id, [&] { return counts().validations == 1; },
        [&](const device_identity_t& id) {
            EXPECT_TRUE(eventually([&] { return id.validate_retry_timer().attempt() == 1u; }))
                << "a failure code";
        }));
    EXPECT_EQ(store.hash(), hash) << "left as it was";
    relay.call([](relay::server_t& s) { s.set_answer_fault(0x4e, {0, -1, 3}); });
    ASSERT_TRUE(run(
        first_id, [&] { return counts().validations == 2; },
        [&](const device_identity_t& id) {
            ::test::fiber_pause_ms(20);  // a quiet period: the cut answer is dropped
            EXPECT_EQ(id.validate_retry_timer().attempt(), 0u)
                << "a cut answer completes nothing: still waiting";
        }));
    EXPECT_EQ(counts().fresh, 1u);
    EXPECT_EQ(store.hash(), hash);

    // An answer of another class under the request's number (0x3b here)
    // fails the exchange as a protocol error, and the validation is
    // retried.
    relay.call([](relay::server_t& s) {
        s.set_answer_fault(0x4e, {});
        s.set_answer_rule(0x4e, -1);
    });
    bool pushed = false;
    ASSERT_TRUE(run(
        first_id,
        [&] {
            if (!pushed && counts().validations == 3)
                relay.call([&](relay::server_t& s) {
                    pushed = s.send_frame_to(
                        client,
                        relay::write_result_answer(0x3b, 0, s.services().last_identity_request_id(),
                                                   vexnet_success));
                });
            return pushed;
        },
        [&](const device_identity_t& id) {
            EXPECT_TRUE(eventually([&] { return id.validate_retry_timer().attempt() == 1u; }));
        }));
    EXPECT_EQ(store.hash(), hash);
}

}  // namespace
}  // namespace service
