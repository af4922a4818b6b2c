// The front end's discovered-peer list and the link that feeds it from
// the service's packets.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "discovery/peer_list.h"
#include "frontend/abook/discovery_link.h"
#include "ipc/discovery_ipc.h"
#include "tests/frontend/abook/model_harness.h"

namespace discovery {
namespace {

using abook::abook_entry_t;

abook_entry_t peer(uint32_t id, const char* alias = "", const char* user = "u") {
    abook_entry_t e;
    e.item.client_id = id;
    e.item.alias = alias;
    e.item.name = user;
    e.text2 = "qx";
    return e;
}

std::string ids(const std::vector<abook_row_ref_t>& rows) {
    std::string out;
    for (const abook_row_ref_t& r : rows)
        out += std::to_string(r->row().item.client_id) + ":" + r->row().item.alias.c_str() + " ";
    return out;
}

TEST(discovered_peer_list, rows_stay_unique_and_in_client_id_order) {
    struct row_t {
        const char* name;
        std::vector<abook_entry_t> added;  // one add_peer each
        std::vector<abook_entry_t> batch;  // then one add_peers
        const char* rows;
    };
    const std::vector<row_t> rows = {
        {"ascending", {peer(300, "c"), peer(100, "a"), peer(200, "b")}, {}, "100:a 200:b 300:c "},
        {"replaced", {peer(5, "old"), peer(9, "x")}, {peer(5, "new")}, "5:new 9:x "},
        {"same ID twice in a batch", {}, {peer(7, "first"), peer(7, "second")}, "7:second "},
        {"client ID 0", {peer(0, "one"), peer(0, "two")}, {}, "0:two "},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        discovered_peer_list_t list;
        for (const abook_entry_t& e : row.added)
            EXPECT_TRUE(list.add_peer(e));
        EXPECT_TRUE(list.add_peers(row.batch));
        EXPECT_EQ(ids(list.snapshot()), row.rows);
    }
}

TEST(discovered_peer_list, rows_carry_the_entry_and_outlive_a_clear_in_snapshots) {
    discovered_peer_list_t list;
    abook_entry_t e = peer(42, "al", "Alice");
    e.item.host = "10.9.0.7";
    const uint8_t picture[] = {1, 2, 3};
    e.data = base::shared_buffer_t::from_bytes(picture, 3);
    (void)list.add_peer(e);
    list.lock();
    const std::vector<abook_row_ref_t> before = list.snapshot();
    list.unlock();
    const abook_row_t& row = before.at(0)->row();
    EXPECT_TRUE(row.item.host.empty()) << "the row's own item has no host";
    EXPECT_STREQ(row.peer.item.host.c_str(), "10.9.0.7");
    EXPECT_STREQ(row.item.name.c_str(), "Alice");
    EXPECT_EQ(row.peer.data.data(), e.data.data()) << "the picture is shared";
    // A replaced client gets a new row; the old snapshot keeps the old one.
    (void)list.add_peer(peer(42, "renamed"));
    EXPECT_STREQ(before[0]->row().item.alias.c_str(), "al");
    list.clear();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(before.size(), 1u);
}

TEST(discovered_peer_list, new_clients_beyond_the_cap_are_not_listed) {
    discovered_peer_list_t list;
    std::vector<abook_entry_t> many;
    for (uint32_t id = 1; id <= 2000; ++id)
        many.push_back(peer(id));
    EXPECT_FALSE(list.add_peers(many));
    EXPECT_EQ(list.count(), discovered_peer_list_t::max_rows);
    EXPECT_TRUE(list.add_peer(peer(3, "known"))) << "listed clients still change";
    EXPECT_FALSE(list.add_peer(peer(5000)));
}

// What an observer heard, in order.
class recorder_t final : public abook::discovery_observer_t {
public:
    void on_discovery_peer(const abook_entry_t& p) override {
        heard.push_back("peer " + std::to_string(p.item.client_id));
    }
    void on_discovery_peer_list(const std::vector<abook_entry_t>& peers) override {
        heard.push_back("list " + std::to_string(peers.size()));
    }
    void on_discovery_state(uint32_t state) override {
        heard.push_back("state " + std::to_string(state));
    }
    std::vector<std::string> heard;
};

struct link_rig_t {
    explicit link_rig_t(bool feature_on) {
        const std::string& defaults = app::config_default_table();
        (void)store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        const std::string line =
            std::string("qx.features.discovery=") + (feature_on ? "true" : "false") + "\n";
        (void)store.add_table_layer(app::config_layer_custom_overrides, line.data(), line.size());
    }
    app::config_store_t store;
    abook::test::manual_executor_t gui;
    uint32_t requests = 0;
};

TEST(discovery_link, states_clear_the_list_and_ask_again_on_running) {
    for (const bool feature_on : {true, false}) {
        SCOPED_TRACE(feature_on ? "feature on" : "feature off");
        link_rig_t rig(feature_on);
        abook::discovery_link_t link(
            rig.gui,
            [&](const prot::packet_t& p) {
                if (p.type_code() == ipc::discovery_ipc_list_request_t::type_code)
                    ++rig.requests;
            },
            &rig.store);
        recorder_t observer;
        link.set_observer(&observer);
        EXPECT_TRUE(observer.heard.empty()) << "no state known yet";
        link.on_peer(peer(2));
        link.on_peer_list({peer(1), peer(3)});
        EXPECT_EQ(link.peers().count(), 3u);
        link.on_state(7);  // unknown: neither clears nor asks
        EXPECT_EQ(link.peers().count(), 3u);
        EXPECT_EQ(rig.requests, 0u);
        link.on_state(ipc::discovery_running);
        EXPECT_EQ(link.peers().count(), 0u);
        EXPECT_EQ(rig.requests, feature_on ? 1u : 0u);
        link.on_peer(peer(4));
        link.on_state(ipc::discovery_stopped);
        EXPECT_EQ(link.peers().count(), 0u) << "cleared on stopped as well";
        EXPECT_EQ(observer.heard, (std::vector<std::string>{"peer 2", "list 2", "state 7",
                                                            "state 0", "peer 4", "state 1"}));
        // A later observer hears the known state at once.
        recorder_t late;
        link.set_observer(&late);
        EXPECT_EQ(late.heard, std::vector<std::string>{"state 1"});
        link.set_observer(nullptr);
    }
}

TEST(discovery_link, packets_from_another_thread_wait_for_the_gui_thread) {
    link_rig_t rig(true);
    abook::discovery_link_t link(rig.gui, nullptr, &rig.store);
    recorder_t observer;
    link.set_observer(&observer);
    std::thread channel([&] {
        link.on_peer(peer(9));
        link.on_state(ipc::discovery_starting);
    });
    channel.join();
    EXPECT_EQ(link.peers().count(), 0u) << "nothing changed off the GUI thread";
    EXPECT_TRUE(observer.heard.empty());
    EXPECT_EQ(rig.gui.run(), 2u);
    EXPECT_EQ(link.peers().count(), 1u);
    EXPECT_EQ(observer.heard, (std::vector<std::string>{"peer 9", "state 2"}));
}

}  // namespace
}  // namespace discovery
