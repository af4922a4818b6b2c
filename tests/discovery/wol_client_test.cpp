// A GUI process's editor of the allowed wakers: what it sends to the
// service for each change of the stored list, and the answers it passes
// to its observers.
#include "discovery/wol/wol_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "tests/support/temp_dir.h"

namespace discovery {
namespace {

// The link to the service: keeps the one handler and every request sent.
class link_double_t final : public prot::packet_source_t, public prot::packet_sink_t {
public:
    void subscribe(const base::prot::packet_handler_t& h) override { handler = &h; }
    void unsubscribe(const base::prot::packet_handler_t& h) override {
        if (handler == &h)
            handler = nullptr;
    }
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) override {
        auto* request = dynamic_cast<const ipc::ipc_wol_request_pkt_t*>(&packet);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->kind, 3);
        EXPECT_TRUE(request->macs.empty());
        EXPECT_EQ(send_class, 3);
        EXPECT_EQ(channel, -1);
        sent.push_back(request->numbers);
    }
    prot::traffic_stats_t statistics() const override { return {}; }

    const base::prot::packet_handler_t* handler = nullptr;
    std::vector<std::vector<uint32_t>> sent;
};

class store_t {
public:
    explicit store_t(const std::string& group_sync) {
        const std::string& defaults = app::config_default_table();
        (void)store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        (void)store.add_file_layer(app::config_layer_system, folder_.file("system.conf").c_str());
        EXPECT_TRUE(store.set(app::config_layer_system, "qx.wol.group_sync", group_sync.c_str()));
    }
    std::string group_sync() const {
        base::string_t text;
        EXPECT_TRUE(store.get_from(base::config_store_t::all_layers, "qx.wol.group_sync", text));
        return text.c_str();
    }

    app::config_store_t store;

private:
    ::test::temp_dir_t folder_;
};

std::string ids_from(uint32_t first, uint32_t last) {
    std::string text;
    for (uint32_t i = first; i <= last; ++i)
        text += (i > first ? ";" : "") + std::to_string(i);
    return text;
}

std::vector<uint32_t> range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> ids;
    for (uint32_t i = first; i <= last; ++i)
        ids.push_back(i);
    return ids;
}

TEST(wol_client, each_change_sends_the_whole_new_list) {
    struct case_t {
        const char* name;
        std::string stored;
        bool add;  // else remove
        uint32_t id;
        bool sends;
        std::vector<uint32_t> sent;
    };
    std::vector<uint32_t> with_26 = range(1, 25);
    const case_t cases[] = {
        {"add to an empty list", "", true, 42, true, {42}},
        {"add to hex and decimal", "#1f;;7", true, 42, true, {31, 7, 42}},
        {"add what is there", "31;42", true, 42, false, {}},
        {"remove the first of two", "42;7;42", false, 42, true, {7, 42}},
        {"remove what is not there", "7", false, 42, false, {}},
        {"add a 26th: cut to 25", ids_from(1, 25), true, 26, true, with_26},
        {"add to an unreadable list", "12a;7", true, 42, false, {}},
        {"remove from an unreadable list", "7;-3", false, 7, false, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        store_t settings(c.stored);
        link_double_t link;
        wol_client_t client(settings.store);
        client.attach(link, link);
        EXPECT_EQ(c.add ? client.add_allowed(c.id) : client.remove_allowed(c.id), c.sends);
        if (c.sends) {
            ASSERT_EQ(link.sent.size(), 1u);
            EXPECT_EQ(link.sent[0], c.sent);
        } else {
            EXPECT_TRUE(link.sent.empty());
        }
        EXPECT_EQ(settings.group_sync(), c.stored) << "only the service stores the list";
    }
}

TEST(wol_client, the_stored_list_is_read_anew_each_time) {
    store_t settings("#1f;42");
    wol_client_t client(settings.store);
    EXPECT_EQ(client.allowed(), (std::vector<uint32_t>{31, 42}));
    EXPECT_TRUE(client.is_allowed(31));
    EXPECT_FALSE(client.is_allowed(7));
    EXPECT_TRUE(settings.store.set(app::config_layer_system, "qx.wol.group_sync", "7;12a"));
    EXPECT_TRUE(client.allowed().empty());
    EXPECT_FALSE(client.is_allowed(7));
    EXPECT_FALSE(client.add_allowed(9)) << "no link";
}

class observer_t final : public wol_response_observer_t {
public:
    void on_wol_response(const ipc::ipc_wol_reply_pkt_t& response) override {
        lists.push_back(response.numbers);
        results.push_back(response.result);
    }
    std::vector<std::vector<uint32_t>> lists;
    std::vector<result_t> results;
};

TEST(wol_client, answers_reach_every_observer_until_it_leaves) {
    store_t settings("");
    link_double_t link;
    wol_client_t client(settings.store);
    client.attach(link, link);
    ASSERT_TRUE(link.handler);
    EXPECT_EQ(link.handler->type(), ipc::ipc_wol_reply_pkt_t::type_code);
    observer_t first;
    observer_t second;
    client.add_observer(&first);
    client.add_observer(&second);

    base::ref_ptr_t<ipc::ipc_wol_reply_pkt_t> answer(new ipc::ipc_wol_reply_pkt_t(3));
    answer->result = result_t{1, 18};
    link.handler->invoke(*answer);
    answer = new ipc::ipc_wol_reply_pkt_t(3);
    answer->numbers = {42, 7};
    answer->result = vexnet_success;
    client.remove_observer(&second);
    link.handler->invoke(*answer);

    EXPECT_EQ(first.lists, (std::vector<std::vector<uint32_t>>{{}, {42, 7}}));
    EXPECT_EQ(first.results, (std::vector<result_t>{result_t{1, 18}, vexnet_success}));
    EXPECT_EQ(second.lists.size(), 1u);
    client.detach();
    EXPECT_FALSE(link.handler);
}

TEST(wol_client_death, a_store_without_the_list_ends_the_process) {
    EXPECT_DEATH(
        {
            ::test::temp_dir_t folder;
            app::config_store_t bare;
            (void)bare.add_file_layer(app::config_layer_system, folder.file("system.conf").c_str());
            wol_client_t client(bare);
            (void)client.allowed();
        },
        "qx.wol.group_sync");
}

}  // namespace
}  // namespace discovery
