#include "frontend/abook/service_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/abook/address_menu.h"
#include "tests/frontend/abook/model_harness.h"
#include "tests/support/trace_capture.h"

namespace abook {
namespace {

using ::test::bytes_t;
using test::channel_t;
using test::host_t;
using test::recording_listener_t;

struct requests_fixture_t : ::testing::Test {
    channel_t channel;
    host_t host;
    recording_listener_t listener;
    base::shared_buffer_t account = base::shared_buffer_t::from_bytes("tk", 2);
    roster_client_t roster{channel, host, test::english(), [this] { return account; }};
    uint32_t observers = 0;
    service_requests_t requests{channel, roster, [this] { return observers; }};
};

struct request_case_t {
    const char* name;
    std::function<bool(service_requests_t&)> op;
    bool needs_listener;
    bool needs_observer;
    bytes_t wire;  // what the service receives when it is sent
};

std::vector<request_case_t> request_cases() {
    const auto sent = [](const std::function<void(service_requests_t&)>& op) {
        return [op](service_requests_t& r) {
            op(r);
            return true;
        };
    };
    return {
        // The key travels as 16 bits: 0x12345 arrives as 0x2345.
        {"38",
         [](service_requests_t& r) { return r.post_ipc_38(0x12345); },
         true,
         false,
         {0x38, 0x23, 0x45, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"38 flagged",
         [](service_requests_t& r) { return r.post_ipc_38_flagged(5); },
         true,
         false,
         {0x38, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"19",
         sent([](service_requests_t& r) { r.post_ipc_19(0x01020304); }),
         false,
         false,
         {0x19, 1, 1, 2, 3, 4}},
        {"19 action 2",
         sent([](service_requests_t& r) { r.post_ipc_19_action2(); }),
         false,
         false,
         {0x19, 2, 0, 0, 0, 0}},
        {"19 action 3",
         sent([](service_requests_t& r) { r.post_ipc_19_action3(); }),
         false,
         false,
         {0x19, 3, 0, 0, 0, 0}},
        {"31", [](service_requests_t& r) { return r.post_ipc_31(); }, false, true,
         ::test::wire_of(ipc::ipc_pkt_31_t(base::shared_buffer_t::from_bytes("tk", 2)))},
        {"33", [](service_requests_t& r) { return r.post_ipc_33(0x0102030405060708); }, false, true,
         ::test::wire_of(ipc::ipc_pkt_33_t(0x0102030405060708))},
        {"23", [](service_requests_t& r) { return r.post_ipc_23(9, "note"); }, false, false,
         ::test::wire_of(ipc::ipc_pkt_23_t(9, "note", base::shared_buffer_t::from_bytes("tk", 2)))},
        {"16", sent([](service_requests_t& r) { r.post_ipc_16(); }), false, false, {0x16, 0}},
        {"07",
         sent([](service_requests_t& r) { r.post_ipc_07(7); }),
         false,
         false,
         {0x07, 0, 0, 0, 7}},
    };
}

// Each request goes only under its condition, and then as exactly these
// bytes (the account token included where it travels).
TEST_F(requests_fixture_t, each_request_goes_only_under_its_condition) {
    for (const bool with_listener : {false, true}) {
        roster.set_roster_listener(with_listener ? &listener : nullptr);
        for (const uint32_t count : {0u, 2u}) {
            observers = count;
            for (const request_case_t& c : request_cases()) {
                SCOPED_TRACE(std::string(c.name) + (with_listener ? " listener" : "") +
                             " observers " + std::to_string(count));
                channel.clear();
                const bool due =
                    (!c.needs_listener || with_listener) && (!c.needs_observer || count != 0);
                EXPECT_EQ(c.op(requests), due);
                if (due)
                    EXPECT_EQ(channel.wires(), std::vector<bytes_t>{c.wire});
                else
                    EXPECT_EQ(channel.count(), 0u);
            }
        }
    }
}

TEST_F(requests_fixture_t, a_stored_value_needs_an_id_and_a_text) {
    EXPECT_FALSE(requests.post_ipc_23(9, ""));
    EXPECT_FALSE(requests.post_ipc_23(0, "note"));
    EXPECT_EQ(channel.count(), 0u);
}

TEST_F(requests_fixture_t, without_an_observer_source_the_account_requests_stay_home) {
    service_requests_t bare(channel, roster, nullptr);
    EXPECT_FALSE(bare.post_ipc_31());
    EXPECT_FALSE(bare.post_ipc_33(1));
    EXPECT_EQ(channel.count(), 0u);
}

// The address-menu default of one address, as the main window reads it.
TEST(address_menu, stored_values_read_as_their_action) {
    test::watch_store_t store;
    store.defaults["qx.ui.address_menu_defaults"] = "";
    struct row_t {
        const char* stored;
        uint32_t expected;
    } rows[] = {
        {"2", address_menu_files},       {"#2", address_menu_files},  {"files", address_menu_files},
        {"1", address_menu_connect},     {"7", address_menu_connect}, {"#1", address_menu_connect},
        {"Files", address_menu_connect}, {"", address_menu_connect},
    };
    EXPECT_EQ(address_menu_default(store, "pc1"), uint32_t(address_menu_none));
    for (const row_t& row : rows) {
        store.user["qx.ui.address_menu_defaults"] = std::string("other:2;pc1:") + row.stored;
        EXPECT_EQ(address_menu_default(store, "pc1"), row.expected) << row.stored;
    }
}

TEST(address_menu, only_the_file_manager_is_stored) {
    test::watch_store_t store;
    store.defaults["qx.ui.address_menu_defaults"] = "";
    EXPECT_TRUE(set_address_menu_default(store, "pc1", address_menu_files));
    EXPECT_TRUE(set_address_menu_default(store, "123456789", address_menu_files));
    EXPECT_EQ(store.user_text("qx.ui.address_menu_defaults"), "pc1:2;123456789:2");
    EXPECT_EQ(address_menu_default(store, "pc1"), uint32_t(address_menu_files));
    EXPECT_TRUE(set_address_menu_default(store, "pc1", address_menu_connect));
    EXPECT_EQ(address_menu_default(store, "pc1"), uint32_t(address_menu_none));
    EXPECT_TRUE(set_address_menu_default(store, "absent", address_menu_none));
    EXPECT_EQ(store.user_text("qx.ui.address_menu_defaults"), "123456789:2");
    // Another process's write is seen at the next call: nothing cached.
    store.user["qx.ui.address_menu_defaults"] = "pc2:files";
    EXPECT_EQ(address_menu_default(store, "pc2"), uint32_t(address_menu_files));
}

// A ":" or ";" would split the stored list into other entries on reload.
TEST(address_menu, an_address_the_list_cannot_hold_is_never_stored) {
    test::watch_store_t store;
    store.defaults["qx.ui.address_menu_defaults"] = "";
    store.user["qx.ui.address_menu_defaults"] = "pc1:2";
    ::test::trace_capture_t log;
    for (const char* address : {"fe80::1", "a;b", "host:5938", ""}) {
        EXPECT_FALSE(set_address_menu_default(store, address, address_menu_files)) << address;
        EXPECT_FALSE(set_address_menu_default(store, address, address_menu_connect)) << address;
    }
    EXPECT_EQ(store.user_text("qx.ui.address_menu_defaults"), "pc1:2");
    EXPECT_EQ(address_menu_default(store, "fe80::1"), uint32_t(address_menu_none));
}

}  // namespace
}  // namespace abook
