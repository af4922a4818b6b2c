#include "service/handoff/device_identity.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/system/version.h"
#include "fiber/timer.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/service/map_store.h"

namespace service {
namespace {

using test::map_store_t;

class scripted_exchange_t : public identity_exchange_t {
public:
    identity_reply_t exchange(const identity_request_t& request) override {
        requests.push_back(request);
        if (replies.empty()) {
            identity_reply_t r;
            r.result = result_timeout;
            return r;
        }
        identity_reply_t r = replies.front();
        replies.pop_front();
        return r;
    }
    std::vector<identity_request_t> requests;
    std::deque<identity_reply_t> replies;
};

class memory_cache_t : public identity_cache_t {
public:
    bool read(base::shared_buffer_t& out) override {
        out = item;
        return item.has_storage();
    }
    bool write(const base::shared_buffer_t& b) override {
        item = b;
        return writable;
    }
    base::shared_buffer_t item;
    bool writable = true;
};

identity_reply_t new_identity(uint32_t interval = 3600000) {
    identity_reply_t r;
    r.result = vexnet_success;
    r.kind = identity_request_t::kind_new;
    r.marker = 7;
    r.id = "device-identity-text";
    r.token = base::shared_buffer_t::from_bytes("secret", 6);
    r.interval_ms = interval;
    return r;
}

identity_reply_t validation(bool valid, uint32_t interval = 60000) {
    identity_reply_t r;
    r.result = vexnet_success;
    r.kind = identity_request_t::kind_validate;
    r.valid = valid;
    r.interval_ms = interval;
    return r;
}

const base::version_t version_a =
    base::version_t::construct(1, 2, 3, 0, "abc", nullptr, nullptr, "");
const base::version_t version_b =
    base::version_t::construct(1, 2, 4, 0, "def", nullptr, nullptr, "");
const char* const install_a = "0123456789abcdef0123456789abcdef";
const char* const install_b = "fedcba9876543210fedcba9876543210";

struct world_t {
    map_store_t store;
    scripted_exchange_t exchange;
    memory_cache_t cache;
};

// Runs a connect and every message it leads to inside a fiber; timers are
// far longer than the drain, so they only report their delays.
void run(world_t& w, const char* install, const base::version_t& version,
         const std::function<void(device_identity_t&)>& more = nullptr,
         identity_hash_fn_t hash = nullptr) {
    ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        device_identity_t id(w.store, w.exchange, &w.cache, install, version);
        id.bind(hash);
        id.on_connect();
        auto drain = [&] {
            while (fiber::msg_ref_t m = ipc::test::next_msg(20))
                EXPECT_TRUE(id.handle(*m));
        };
        drain();
        if (more) {
            more(id);
            drain();
        }
        id.stop();
    });
}

TEST(device_identity_t, first_start_requests_and_stores_an_identity) {
    world_t w;
    w.store.values["qx.vexnet.did.hash"] = "0";
    w.exchange.replies.push_back(new_identity());
    uint32_t hash = 0;
    run(w, install_a, version_a, [&](device_identity_t& id) {
        hash = id.identity_hash();
        EXPECT_EQ(id.revalidate_timer().last_delay(), 625000u);
    });
    ASSERT_EQ(w.exchange.requests.size(), 1u);
    EXPECT_EQ(w.exchange.requests[0].kind, identity_request_t::kind_new);
    EXPECT_EQ(w.exchange.requests[0].fields.at("installation-id"), install_a);
    EXPECT_EQ(w.exchange.requests[0].fields.at("version"), "1.2.3");
    EXPECT_EQ(w.store.writes, (std::vector<std::string>{"0", std::to_string(hash)}));
    EXPECT_EQ(w.store.layers, (std::vector<int32_t>{6, 6})) << "system.conf";
    stored_identity_t stored;
    ASSERT_TRUE(stored.parse(w.cache.item));
    EXPECT_EQ(stored.marker, 7u);
    EXPECT_STREQ(stored.id.c_str(), "device-identity-text");
    EXPECT_STREQ(stored.id_for_log().c_str(), "device...");
}

// A relay that names no interval or a short one does not make the
// service validate in a loop: at least a minute passes.
TEST(device_identity_t, short_intervals_wait_at_least_a_minute) {
    world_t w;
    w.store.values["qx.vexnet.did.hash"] = "0";
    w.exchange.replies.push_back(new_identity(0));
    w.exchange.replies.push_back(validation(true, 5));
    run(w, install_a, version_a, [&](device_identity_t& id) {
        EXPECT_EQ(id.revalidate_timer().last_delay(), 61000u) << "a minute plus the first second";
        fiber::post(fiber::current(), fiber::msg_ref_t(new validate_msg_t()));
    });
    ASSERT_EQ(w.exchange.requests.size(), 2u);
    EXPECT_EQ(w.exchange.requests[1].kind, identity_request_t::kind_validate);
}

TEST(device_identity_t, unchanged_fields_validate_and_changed_ones_request) {
    identity_fields_t fields;
    const uint32_t hash_a = collect_identity_fields(fields, install_a, version_a);
    EXPECT_EQ(collect_identity_fields(fields, install_a, version_b), hash_a);  // version alone
    EXPECT_NE(collect_identity_fields(fields, install_b, version_a), hash_a);
    EXPECT_EQ(fields.count("system-id"), 0u);

    world_t same;
    same.store.values["qx.vexnet.did.hash"] = std::to_string(hash_a);
    stored_identity_t held;
    held.id = "held";
    held.token = base::shared_buffer_t::from_bytes("t", 1);
    same.cache.item = held.serialise();
    same.exchange.replies.push_back(validation(true));
    run(same, install_a, version_b);
    ASSERT_EQ(same.exchange.requests.size(), 1u);
    EXPECT_EQ(same.exchange.requests[0].kind, identity_request_t::kind_validate);
    EXPECT_TRUE(same.exchange.requests[0].token.equals(held.token));
    EXPECT_TRUE(same.store.writes.empty());

    world_t changed = {};
    changed.store.values["qx.vexnet.did.hash"] = std::to_string(hash_a);
    changed.cache.item = held.serialise();
    changed.exchange.replies.push_back(new_identity());
    run(changed, install_b, version_a);
    ASSERT_EQ(changed.exchange.requests.size(), 1u);
    EXPECT_EQ(changed.exchange.requests[0].kind, identity_request_t::kind_new);
    ASSERT_EQ(changed.store.writes.size(), 1u);  // reset false: no "0" first
    EXPECT_NE(changed.store.writes[0], "0");
}

TEST(device_identity_t, invalid_identity_resets_and_requests_anew) {
    identity_fields_t fields;
    world_t w;
    w.store.values["qx.vexnet.did.hash"] =
        std::to_string(collect_identity_fields(fields, install_a, version_a));
    stored_identity_t held;
    held.id = "held";
    w.cache.item = held.serialise();
    w.exchange.replies.push_back(validation(false));
    w.exchange.replies.push_back(new_identity());
    run(w, install_a, version_a);
    ASSERT_EQ(w.exchange.requests.size(), 2u);
    EXPECT_EQ(w.exchange.requests[1].kind, identity_request_t::kind_new);
    ASSERT_EQ(w.store.writes.size(), 2u);
    EXPECT_EQ(w.store.writes[0], "0");
}

TEST(device_identity_t, failed_validations_back_off_and_success_resets) {
    identity_fields_t fields;
    world_t w;
    w.store.values["qx.vexnet.did.hash"] =
        std::to_string(collect_identity_fields(fields, install_a, version_a));
    stored_identity_t held;
    held.id = "held";
    w.cache.item = held.serialise();
    identity_reply_t wrong_kind = validation(true);
    wrong_kind.kind = identity_request_t::kind_new;
    w.exchange.replies.push_back(wrong_kind);
    std::vector<uint32_t> delays;
    run(w, install_a, version_a, [&](device_identity_t& id) {
        delays.push_back(id.validate_retry_timer().last_delay());
        for (int i = 0; i < 5; ++i) {
            fiber::msg_ref_t m(new validate_msg_t());
            EXPECT_TRUE(id.handle(*m));
            delays.push_back(id.validate_retry_timer().last_delay());
        }
        w.exchange.replies.push_back(validation(true, 3600000));
        fiber::msg_ref_t m(new validate_msg_t());
        EXPECT_TRUE(id.handle(*m));
        EXPECT_EQ(id.validate_retry_timer().attempt(), 0u);
        EXPECT_EQ(id.revalidate_timer().last_delay(), 625000u);
    });
    EXPECT_EQ(delays, (std::vector<uint32_t>{1000, 5000, 25000, 125000, 625000, 625000}));
}

TEST(device_identity_t, failed_requests_and_unwritable_cache_retry) {
    world_t w;
    w.cache.writable = false;
    w.exchange.replies.push_back(new_identity());
    run(w, install_a, version_a, [&](device_identity_t& id) {
        EXPECT_EQ(id.request_retry_timer().last_delay(), 1000u);
        fiber::msg_ref_t m(new request_new_msg_t(false));
        EXPECT_TRUE(id.handle(*m));  // no reply scripted: time-out
        EXPECT_EQ(id.request_retry_timer().last_delay(), 5000u);
    });
    // Neither attempt wrote the hash.
    EXPECT_EQ(w.store.writes, (std::vector<std::string>{"0"}));
}

// A second queued request after a stored identity keeps it and validates.
TEST(device_identity_t, queued_second_request_keeps_the_stored_identity) {
    world_t w;
    w.exchange.replies.push_back(new_identity());
    w.exchange.replies.push_back(validation(true));
    run(w, install_a, version_a, [&](device_identity_t& id) {
        fiber::msg_ref_t m(new request_new_msg_t(false));
        EXPECT_TRUE(id.handle(*m));
    });
    ASSERT_EQ(w.exchange.requests.size(), 2u);
    EXPECT_EQ(w.exchange.requests[1].kind, identity_request_t::kind_validate);
    stored_identity_t stored;
    ASSERT_TRUE(stored.parse(w.cache.item));
    EXPECT_STREQ(stored.id.c_str(), "device-identity-text");
}

uint32_t zero_hash(const void*, size_t, uint32_t) { return 0; }

TEST(device_identity_t, zero_digest_is_stored_as_one) {
    identity_fields_t fields;
    EXPECT_EQ(collect_identity_fields(fields, install_a, version_a, &zero_hash), 1u);
    world_t w;
    w.exchange.replies.push_back(new_identity());
    run(w, install_a, version_a, nullptr, &zero_hash);
    EXPECT_EQ(w.store.values["qx.vexnet.did.hash"], "1");
}

TEST(stored_identity_t, unreadable_items_count_as_none) {
    stored_identity_t full;
    full.marker = 3;
    full.id = "id";
    full.token = base::shared_buffer_t::from_bytes("tok", 3);
    const base::shared_buffer_t whole = full.serialise();
    const uint8_t huge_token[] = {1, 0, 0, 0, 1, 'x', 0xff, 0xff, 0xff, 0xff, 'a'};
    struct case_t {
        const char* label;
        base::shared_buffer_t item;
    };
    base::shared_buffer_t cut = base::shared_buffer_t::clone(whole);
    cut.truncate(whole.size() - 1);
    const case_t cases[] = {
        {"empty", base::shared_buffer_t()},
        {"truncated", cut},
        {"token length beyond the bytes", base::shared_buffer_t::from_bytes(huge_token, 11)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        stored_identity_t s;
        s.id = "left";
        EXPECT_FALSE(s.parse(c.item));
        EXPECT_TRUE(s.id.empty());
    }
    stored_identity_t back;
    ASSERT_TRUE(back.parse(whole));
    EXPECT_EQ(back.marker, 3u);
    EXPECT_TRUE(back.token.equals(full.token));

    // A truncated item leads to a request with reset.
    world_t w;
    w.cache.item = cut;
    w.exchange.replies.push_back(new_identity());
    run(w, install_a, version_a);
    ASSERT_FALSE(w.store.writes.empty());
    EXPECT_EQ(w.store.writes[0], "0");
}

}  // namespace
}  // namespace service
