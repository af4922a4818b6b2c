#include "frontend/abook/discovery_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/exception.h"
#include "ipc/discovery_ipc.h"
#include "tests/frontend/abook/model_harness.h"
#include "tests/support/trace_capture.h"

namespace abook {
namespace {

struct switch_rig_t {
    explicit switch_rig_t(const char* feature, const char* enabled) {
        if (feature)
            store.defaults["qx.features.discovery"] = feature;
        if (enabled)
            store.defaults["qx.discovery.enabled"] = enabled;
    }
    std::vector<uint8_t> sent;
    test::watch_store_t store;
    test::manual_executor_t gui;
    discovery_link_t link{gui, [this](const prot::packet_t& p) { sent.push_back(p.type_code()); },
                          &store};
};

TEST(discovery_switch, posts_on_or_off_by_the_feature_and_the_users_switch) {
    struct row_t {
        const char* feature;
        const char* enabled;
        bool on;
        bool result;
        std::vector<uint8_t> sent;
    } rows[] = {
        {"true", "true", true, true, {ipc::discovery_ipc_start_t::type_code}},
        {"true", "false", true, false, {ipc::discovery_ipc_stop_t::type_code}},
        {"true", "true", false, false, {ipc::discovery_ipc_stop_t::type_code}},
        {"true", "maybe", false, false, {ipc::discovery_ipc_stop_t::type_code}},  // not read
        {"false", "true", true, false, {}},
        {"false", "true", false, false, {}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::string(row.feature) + " " + row.enabled + (row.on ? " on" : " off"));
        switch_rig_t rig(row.feature, row.enabled);
        EXPECT_EQ(rig.link.switch_discovery(row.on), row.result);
        EXPECT_EQ(rig.sent, row.sent);
    }
}

TEST(discovery_switch, a_switch_that_is_no_flag_throws_after_logging) {
    switch_rig_t rig("true", "maybe");
    ::test::trace_capture_t log;
    EXPECT_THROW(rig.link.switch_discovery(true), base::strconv_exception_t);
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_TRUE(log.contains("qx.discovery.enabled"));
    EXPECT_TRUE(log.contains("String conversion error: \"maybe\" -> bool"));
}

TEST(discovery_switch, the_last_switch_read_is_kept) {
    switch_rig_t rig("true", "false");
    EXPECT_FALSE(rig.link.switch_discovery(true));
    EXPECT_FALSE(rig.link.discovery_enabled());
    rig.store.user["qx.discovery.enabled"] = "1";
    EXPECT_TRUE(rig.link.switch_discovery(true));
    EXPECT_TRUE(rig.link.discovery_enabled());
}

TEST(discovery_switch_death, a_store_without_the_users_switch_ends_the_process) {
    EXPECT_DEATH(
        {
            switch_rig_t rig("true", nullptr);
            (void)rig.link.switch_discovery(true);
        },
        "qx.discovery.enabled");
}

abook_entry_t peer(uint32_t id) {
    abook_entry_t e;
    e.item.client_id = id;
    return e;
}

struct counting_observer_t : discovery_observer_t {
    void on_discovery_peer(const abook_entry_t&) override { ++peers; }
    void on_discovery_peer_list(const std::vector<abook_entry_t>& list) override {
        lists.push_back(list.size());
    }
    void on_discovery_state(uint32_t) override {}
    size_t peers = 0;
    std::vector<size_t> lists;
};

// Clients on the local network announce themselves: a full list drops the
// newcomers with one line per burst, not one per client.
TEST(discovery_intake, a_full_list_drops_newcomers_with_one_line_per_burst) {
    switch_rig_t rig("true", "true");
    counting_observer_t observer;
    rig.link.set_observer(&observer);
    const size_t cap = discovery::discovered_peer_list_t::max_rows;
    ::test::trace_capture_t log;
    for (uint32_t id = 1; id <= cap + 50; ++id)
        rig.link.on_peer(peer(id));
    std::vector<abook_entry_t> burst;
    for (uint32_t id = 5000; id < 5100; ++id)
        burst.push_back(peer(id));
    rig.link.on_peer_list(burst);
    EXPECT_EQ(rig.link.peers().count(), cap);
    EXPECT_EQ(observer.peers, cap + 50);
    const auto lines = [&log] {
        const std::string text = log.contents();
        size_t n = 0;
        for (size_t at = text.find("not listed"); at != std::string::npos;
             at = text.find("not listed", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(lines(), 1u);
    // A known client still updates its row while the list is full.
    rig.link.on_peer(peer(7));
    EXPECT_EQ(lines(), 1u);
    // Discovery starting over empties the list; the next burst logs again.
    rig.link.on_state(ipc::discovery_stopped);
    for (uint32_t id = 1; id <= cap + 1; ++id)
        rig.link.on_peer(peer(id));
    EXPECT_EQ(lines(), 2u);
}

TEST(discovery_intake, an_empty_peer_list_changes_nothing_and_is_still_told) {
    switch_rig_t rig("true", "true");
    counting_observer_t observer;
    rig.link.set_observer(&observer);
    rig.link.on_peer(peer(3));
    rig.link.on_peer_list({});
    EXPECT_EQ(rig.link.peers().count(), 1u);
    EXPECT_EQ(observer.lists, std::vector<size_t>{0});
}

}  // namespace
}  // namespace abook
