// The service's Wake-on-LAN fiber against a relay double: what it tells
// the relay and when (start, the connection coming online, the setting
// watchers), the GUI processes' requests to change the allowed list, and
// the feature switch.
#include "discovery/wol/wol_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "discovery/wol/wol.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "vexnet/relay_ntf_msgs.h"

namespace discovery {
namespace {

// Records every request; answers with `answer` (per kind) while online,
// else with a time-out as the connection would.
class relay_double_t final : public i_wol_relay_t {
public:
    struct call_t {
        std::string kind;  // "macs", "mode", "allowed"
        std::vector<uint32_t> values;
    };

    result_t set_wol_macs(const std::vector<vexnet::mac_address_t>& macs) override {
        calls.push_back({"macs", std::vector<uint32_t>(macs.size(), 0)});
        return answer_of("macs");
    }
    result_t set_wol_mode(uint32_t mode) override {
        calls.push_back({"mode", {mode}});
        return answer_of("mode");
    }
    result_t set_wol_allowed(std::vector<uint32_t> ids) override {
        calls.push_back({"allowed", ids});
        return answer_of("allowed");
    }
    void set_wol_listener(fiber::fiber_t* fiber) override { listener = fiber; }
    bool online() const override { return is_online; }

    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const call_t& c : calls)
            out.push_back(c.kind);
        return out;
    }
    const call_t* last(const std::string& kind) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

    bool is_online = true;
    std::map<std::string, result_t> refusals;  // kind -> result
    std::vector<call_t> calls;
    fiber::fiber_t* listener = nullptr;

private:
    result_t answer_of(const std::string& kind) const {
        if (!is_online)
            return result_timeout;
        auto it = refusals.find(kind);
        return it == refusals.end() ? vexnet_success : it->second;
    }
};

// Defaults and system.conf, where the service's settings live and the
// component writes.
class wol_store_t {
public:
    explicit wol_store_t(const std::map<std::string, std::string>& values = {}) {
        const std::string& defaults = app::config_default_table();
        (void)store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        (void)store.add_file_layer(app::config_layer_system, folder_.file("system.conf").c_str());
        for (const auto& [key, value] : values)
            set(key, value);
    }
    void set(const std::string& key, const std::string& value) {
        EXPECT_TRUE(store.set(app::config_layer_system, key.c_str(), value.c_str())) << key;
    }
    std::string get(const std::string& key) const {
        base::string_t text;
        EXPECT_TRUE(store.get_from(base::config_store_t::all_layers, key.c_str(), text));
        return text.c_str();
    }
    std::string system(const std::string& key) const {
        base::string_t text;
        (void)store.get_from(uint32_t(app::config_layer_system), key.c_str(), text);
        return text.c_str();
    }

    app::config_store_t store;

private:
    ::test::temp_dir_t folder_;
};

// Runs the fiber until it has made `count` relay requests and nothing
// more arrives for a few passes.
bool settle(const wol_service_t& service, uint32_t count) {
    if (!::test::fiber_wait_until([&] { return service.relay_requests() >= count; }))
        return false;
    for (int i = 0; i < 5; ++i)
        (void)::test::run_one_pass();
    return true;
}

TEST(wol_service, what_wakes_this_machine_goes_to_every_relay_session) {
    wol_store_t settings(
        std::map<std::string, std::string>{{"qx.wol.mode", "2"}, {"qx.wol.group_sync", "17;#1f"}});
    relay_double_t relay;
    relay.is_online = false;
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        wol_service_t service(&relay, &settings.store);
        ASSERT_TRUE(service.running());
        ASSERT_TRUE(::test::fiber_wait_until([&] { return relay.listener != nullptr; }));
        (void)::test::run_one_pass();
        EXPECT_TRUE(relay.calls.empty()) << "offline, nothing is asked";
        EXPECT_EQ(service.allowed(), (std::vector<uint32_t>{17, 31}));

        // The connection comes online: mode, allowed list and MACs.
        relay.is_online = true;
        service.on_relay_online();
        ASSERT_TRUE(settle(service, 3));
        EXPECT_EQ(relay.kinds(), (std::vector<std::string>{"mode", "allowed", "macs"}));
        EXPECT_EQ(relay.last("mode")->values, std::vector<uint32_t>{2});
        EXPECT_EQ(relay.last("allowed")->values, (std::vector<uint32_t>{17, 31}));
        const std::string hash = settings.system("qx.wol.mac_hash");
        EXPECT_EQ(hash, wol_mac_hash(wol_local_macs(), true).c_str());

        // A later relay session may not know this machine: all again,
        // the MACs too although their hash is stored.
        service.on_relay_online();
        ASSERT_TRUE(settle(service, 6));
        EXPECT_EQ(relay.calls.size(), 6u);
        EXPECT_EQ(relay.last("macs"), &relay.calls.back());
    });
}

TEST(wol_service, a_fiber_started_online_tells_the_relay_at_once) {
    wol_store_t settings;
    relay_double_t relay;
    relay.refusals["macs"] = result_timeout;
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        wol_service_t service(&relay, &settings.store);
        ASSERT_TRUE(settle(service, 3));
        EXPECT_EQ(relay.kinds(), (std::vector<std::string>{"mode", "allowed", "macs"}));
        EXPECT_EQ(settings.system("qx.wol.mac_hash"), "") << "a refused MAC list keeps no hash";
    });
}

// A GUI process's request: kind 3 is answered with the list the relay
// accepted and the relay's result; other kinds get no answer.
TEST(wol_service, gui_requests_change_the_allowed_list_through_the_relay) {
    struct case_t {
        const char* name;
        uint8_t kind;
        std::vector<uint32_t> ids;
        result_t relay_answer;
        bool answered;
        std::vector<uint32_t> after;  // the answer's list and the stored one
        std::string stored;
    };
    std::vector<uint32_t> thirty;
    for (uint32_t i = 1; i <= 30; ++i)
        thirty.push_back(i);
    std::string thirty_text;
    for (uint32_t i = 1; i <= 30; ++i)
        thirty_text += (i > 1 ? ";" : "") + std::to_string(i);
    const result_t refused{1, 18};
    const case_t cases[] = {
        {"accepted", 3, {42, 7}, vexnet_success, true, {42, 7}, "42;7"},
        {"refused", 3, {42, 7}, refused, true, {5}, "5"},
        {"emptied", 3, {}, vexnet_success, true, {}, ""},
        {"thirty IDs kept whole", 3, thirty, vexnet_success, true, thirty, thirty_text},
        {"kind 1", 1, {42}, vexnet_success, false, {5}, "5"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        wol_store_t settings(std::map<std::string, std::string>{{"qx.wol.group_sync", "5"}});
        relay_double_t relay;
        if (!c.relay_answer.succeeded())
            relay.refusals["allowed"] = c.relay_answer;
        fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
            wol_service_t service(&relay, &settings.store);
            ASSERT_TRUE(settle(service, 3));
            relay.calls.clear();
            auto* request = new ipc::ipc_wol_request_pkt_t(c.kind);
            request->numbers = c.ids;
            service.post_request(request, fiber::current());
            fiber::msg_ref_t answer;
            if (c.answered) {
                ASSERT_TRUE(::test::fiber_wait_until([&] {
                    answer = fiber::poll(fiber::current(), false);
                    return bool(answer);
                }));
            } else {
                ASSERT_TRUE(settle(service, 3));
                EXPECT_FALSE(fiber::poll(fiber::current(), false));
            }
            for (int i = 0; i < 5; ++i)
                (void)::test::run_one_pass();
            if (c.answered) {
                auto* rsp = fiber::msg_as<handle_packet_rsp_t>(answer);
                ASSERT_TRUE(rsp);
                auto* reply = dynamic_cast<ipc::ipc_wol_reply_pkt_t*>(rsp->packet.load().get());
                ASSERT_TRUE(reply);
                EXPECT_EQ(reply->kind, 3);
                EXPECT_EQ(reply->numbers, c.after);
                EXPECT_EQ(reply->result, c.relay_answer);
                EXPECT_FALSE(reply->option);
                // One request: the component's own write of the setting
                // finds the list accepted and asks nothing more.
                ASSERT_EQ(relay.calls.size(), 1u);
                EXPECT_EQ(relay.calls[0].values, c.ids);
            } else {
                EXPECT_TRUE(relay.calls.empty());
            }
            EXPECT_EQ(service.allowed(), c.after);
        });
        EXPECT_EQ(settings.get("qx.wol.group_sync"), c.stored);
    }
}

// The watchers: a mode goes to the relay (and a non-zero one registers
// MACs whose hash changed); an edited allowed list goes to the relay, and
// one it refuses returns to the list it accepted last; nothing while the
// feature is off.
TEST(wol_service, setting_changes_reach_the_relay) {
    wol_store_t settings(std::map<std::string, std::string>{{"qx.wol.group_sync", "5"}});
    relay_double_t relay;
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        wol_service_t service(&relay, &settings.store);
        ASSERT_TRUE(settle(service, 3));
        uint32_t made = service.relay_requests();

        relay.calls.clear();
        settings.set("qx.wol.mode", "0");
        ASSERT_TRUE(settle(service, made + 1));
        EXPECT_EQ(relay.kinds(), std::vector<std::string>{"mode"}) << "mode 0 sends no MACs";
        EXPECT_EQ(relay.last("mode")->values, std::vector<uint32_t>{0});

        // A non-zero mode registers the MACs only when their hash changed.
        relay.calls.clear();
        made = service.relay_requests();
        settings.set("qx.wol.mode", "2");
        ASSERT_TRUE(settle(service, made + 1));
        EXPECT_EQ(relay.kinds(), std::vector<std::string>{"mode"});
        relay.calls.clear();
        made = service.relay_requests();
        settings.set("qx.wol.mac_hash", "0");
        settings.set("qx.wol.mode", "1");
        ASSERT_TRUE(settle(service, made + 2));
        EXPECT_EQ(relay.kinds(), (std::vector<std::string>{"mode", "macs"}));

        relay.calls.clear();
        made = service.relay_requests();
        settings.set("qx.wol.mode", "x1");
        settings.set("qx.wol.group_sync", "12a;7");
        for (int i = 0; i < 10; ++i)
            (void)::test::run_one_pass();
        EXPECT_TRUE(relay.calls.empty()) << "a bad mode or list is not sent";

        settings.set("qx.wol.group_sync", "8;9");
        ASSERT_TRUE(settle(service, made + 1));
        EXPECT_EQ(service.allowed(), (std::vector<uint32_t>{8, 9}));

        // Refused: the setting returns to what the relay accepted last.
        relay.refusals["allowed"] = result_t{1, 18};
        made = service.relay_requests();
        settings.set("qx.wol.group_sync", "10");
        ASSERT_TRUE(settle(service, made + 1));
        EXPECT_EQ(service.allowed(), (std::vector<uint32_t>{8, 9}));
        EXPECT_EQ(settings.get("qx.wol.group_sync"), "8;9");

        relay.calls.clear();
        settings.set("qx.features.wol", "false");
        EXPECT_FALSE(service.running());
        settings.set("qx.wol.mode", "2");
        for (int i = 0; i < 5; ++i)
            (void)::test::run_one_pass();
        EXPECT_TRUE(relay.calls.empty()) << "the feature is off";
    });
}

TEST(wol_service, the_feature_switch_starts_and_stops_the_fiber) {
    wol_store_t settings(std::map<std::string, std::string>{{"qx.features.wol", "false"}});
    relay_double_t relay;
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        wol_service_t service(&relay, &settings.store);
        EXPECT_FALSE(service.running());
        service.forward(
            fiber::msg_ref_t(new vexnet::relay_ntf::wol_wake_msg_t({{2, 0, 0, 0, 0, 1}})));
        service.post_request(new ipc::ipc_wol_request_pkt_t(3), fiber::current());
        for (int i = 0; i < 5; ++i)
            (void)::test::run_one_pass();
        EXPECT_EQ(service.handled(), 2u);
        EXPECT_EQ(service.packets_sent(), 0u);
        EXPECT_FALSE(fiber::poll(fiber::current(), false)) << "a stopped component answers nothing";
        EXPECT_TRUE(relay.calls.empty());

        settings.set("qx.features.wol", "true");
        EXPECT_TRUE(service.running());
        ASSERT_TRUE(settle(service, 3));
        settings.set("qx.features.wol", "false");
        EXPECT_FALSE(service.running());
        settings.set("qx.features.wol", "true");
        EXPECT_TRUE(service.running());
        ASSERT_TRUE(settle(service, 6)) << "a new fiber tells the relay again";
    });
}

TEST(wol_service, without_a_relay_requests_are_answered_as_failed) {
    wol_store_t settings(std::map<std::string, std::string>{{"qx.wol.group_sync", "5"}});
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        wol_service_t service(nullptr, &settings.store);
        ASSERT_TRUE(service.running());
        auto* request = new ipc::ipc_wol_request_pkt_t(3);
        request->numbers = {9};
        service.post_request(request, fiber::current());
        fiber::msg_ref_t answer;
        ASSERT_TRUE(::test::fiber_wait_until([&] {
            answer = fiber::poll(fiber::current(), false);
            return bool(answer);
        }));
        auto* rsp = fiber::msg_as<handle_packet_rsp_t>(answer);
        ASSERT_TRUE(rsp);
        auto* reply = dynamic_cast<ipc::ipc_wol_reply_pkt_t*>(rsp->packet.load().get());
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->result.succeeded());
        EXPECT_EQ(reply->numbers, std::vector<uint32_t>{5});
    });
    EXPECT_EQ(settings.get("qx.wol.group_sync"), "5");
}

}  // namespace
}  // namespace discovery
