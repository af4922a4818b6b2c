// The service's main relay connection against an in-process relay on
// loopback: it goes online, publishes who the client is, looks peers up
// through its requests, and connects again when asked or when the relay
// goes away and comes back.
#include "vexnet/relay_conn.h"

#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "abook/online_monitor.h"
#include "fiber/timer.h"
#include "relay/relay_server.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/spare_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/vexnet/connector_store.h"
#include "tests/vexnet/loopback_peers.h"
#include "vexnet/address.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/peer_info.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

using test::conn_fixture_t;
using test::go_online;
using test::next_user_data;
using test::register_peer;
using test::relay_runner_t;

TEST(relay_conn_t, a_new_connection_is_offline_with_no_result_yet) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    EXPECT_EQ(f.value("qx.vexnet.relay.state"), "0");
    EXPECT_EQ(f.value("qx.vexnet.relay.fatal_result"), "1.0");
}

TEST(relay_conn_t, goes_online_publishes_its_identity_and_connects_again_when_asked) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        f.conn->subscribe(fiber::current());
        f.conn->start();
        auto first = next_user_data(5000);
        ASSERT_TRUE(first) << "never online";
        EXPECT_NE(first->client_id, 0u);
        EXPECT_EQ(f.value("qx.vexnet.relay.state"), "2");
        EXPECT_EQ(f.value("qx.vexnet.id"), std::to_string(first->client_id));
        EXPECT_EQ(f.value("qx.vexnet.relay.fatal_result"), "0.1")
            << "the connector's last report: connected";
        EXPECT_EQ(f.conn->relay_state(), vexnet::relay_conn_t::online);
        EXPECT_EQ(f.conn->state(), vexnet::client_conn_t::state_connected);
        EXPECT_EQ(f.value("qx.vexnet.last_relay").empty(), false);

        // A fresh link with the same identity; the old link's end reaches
        // the observers first.
        f.conn->request_reconnect();
        auto second = next_user_data(5000);
        ASSERT_TRUE(second) << "no new link after a reconnect request";
        EXPECT_EQ(second->client_id, first->client_id);
        EXPECT_EQ(f.value("qx.vexnet.relay.state"), "2");

        f.conn->stop();
        EXPECT_FALSE(f.conn->is_running());
        EXPECT_EQ(f.value("qx.vexnet.relay.state"), "0") << "offline once the fiber ended";
        f.conn->unsubscribe(fiber::current(), true);
    });
}

// A reconnect order (new proxy settings, say) ends a link that has only
// just come up; that says nothing about the relay, so the new link is made
// at once rather than after the back-off kept for links that fail early.
TEST(relay_conn_t, an_ordered_reconnect_of_a_fresh_link_does_not_wait_the_back_off) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    base::backoff_t& second = f.conn->connector().backoffs().second;
    second.set_initial(60000);
    second.set_maximum(120000);
    second.reset();
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        auto first = go_online(f);
        ASSERT_TRUE(first) << "never online";
        f.conn->request_reconnect();
        auto again = next_user_data(10000);
        ASSERT_TRUE(again) << "the reconnect waited the back-off";
        EXPECT_EQ(again->client_id, first->client_id);
        EXPECT_EQ(f.value("qx.vexnet.relay.state"), "2");
    });
}

TEST(relay_conn_t, looks_peers_up_by_client_id_and_by_alias) {
    relay_runner_t relay;
    test::test_client_t peer;
    const uint32_t peer_id = register_peer(relay.port(), peer, "bob");
    ASSERT_NE(peer_id, 0u);
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        auto online = go_online(f);
        ASSERT_TRUE(online) << "never online";
        ASSERT_NE(online->client_id, peer_id);

        struct row_t {
            const char* name;
            prot::packet_ref_t request;
            result_t want;
            uint32_t want_id;
        } rows[] = {
            {"by id", new vexnet::relay_pkt_06_t(peer_id), vexnet_success, peer_id},
            {"by alias", new vexnet::relay_pkt_06_t(base::string_t("bob")), vexnet_success,
             peer_id},
            {"alias in other case", new vexnet::relay_pkt_06_t(base::string_t("BOB")),
             vexnet_success, peer_id},
            {"unknown id", new vexnet::relay_pkt_06_t(peer_id + 100), vexnet_not_found, 0},
            {"unknown alias", new vexnet::relay_pkt_06_t(base::string_t("carol")), vexnet_not_found,
             0},
        };
        for (row_t& r : rows) {
            prot::packet_ref_t response;
            const result_t got = f.conn->request(r.request, response, {}, 5000);
            EXPECT_EQ(got, r.want) << r.name << ": " << got.to_name().c_str();
            auto* answer = static_cast<vexnet::relay_pkt_07_t*>(response.get());
            ASSERT_TRUE(answer) << r.name;
            EXPECT_EQ(answer->result, r.want) << r.name;
            if (r.want == vexnet_success) {
                EXPECT_EQ(answer->peer.client_id, r.want_id) << r.name;
                EXPECT_EQ(answer->peer.name, base::string_t("bob")) << r.name;
                EXPECT_TRUE(answer->peer.flags & vexnet::peer_info_t::flag_online) << r.name;
            }
        }
        EXPECT_EQ(f.conn->pending_count(), 0u);

        // A peer that went offline is known but not reachable.
        peer.close();
        prot::packet_ref_t response;
        result_t gone = vexnet_success;
        for (int tries = 0; tries < 100 && gone == vexnet_success; ++tries) {
            gone = f.conn->request(new vexnet::relay_pkt_06_t(peer_id), response, {}, 5000);
            if (gone == vexnet_success)
                fiber::sleep(20);
        }
        EXPECT_EQ(gone, vexnet_client_offline) << gone.to_name().c_str();
    });
}

TEST(relay_conn_t, lookup_peer_fills_the_record_only_on_success) {
    relay_runner_t relay;
    test::test_client_t peer;
    const uint32_t peer_id = register_peer(relay.port(), peer, "bob");
    ASSERT_NE(peer_id, 0u);
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        ASSERT_TRUE(go_online(f)) << "never online";

        using vexnet::address_t;
        struct row_t {
            const char* name;
            address_t address;
            bool for_connect;
            result_t want;
        } rows[] = {
            {"client ID", address_t::from_client_id(peer_id), true, vexnet_success},
            {"alias", address_t::from_alias("bob"), false, vexnet_success},
            {"unknown alias", address_t::from_alias("carol"), false, vexnet_not_found},
            {"unknown ID", address_t::from_client_id(peer_id + 50), true, vexnet_not_found},
            {"IP address", address_t::from_ip(vexnet::ip_address_t::v4(127, 0, 0, 1)), true,
             result_invalid_address},
            {"host name", address_t::from_host("relay.example"), false, result_invalid_address},
            {"invalid", address_t(), false, result_invalid_address},
        };
        for (const row_t& r : rows) {
            vexnet::peer_info_t record;
            record.name = "untouched";
            const result_t got = f.conn->lookup_peer(r.address, record, {}, r.for_connect);
            EXPECT_EQ(got, r.want) << r.name << ": " << got.to_name().c_str();
            EXPECT_EQ(f.conn->pending_count(), 0u) << r.name;
            if (r.want == vexnet_success) {
                EXPECT_EQ(record.client_id, peer_id) << r.name;
                EXPECT_EQ(record.name, base::string_t("bob")) << r.name;
                EXPECT_TRUE(record.flags & vexnet::peer_info_t::flag_online) << r.name;
            } else {
                EXPECT_EQ(record.name, base::string_t("untouched")) << r.name;
                EXPECT_EQ(record.client_id, 0u) << r.name;
            }
        }

        // Without waiting: the answer comes by its id; other kinds send
        // nothing.
        EXPECT_EQ(f.conn->lookup_peer_async(address_t::from_host("relay.example"), {}), 0u);
        const uint32_t id = f.conn->lookup_peer_async(address_t::from_alias("bob"), {});
        ASSERT_NE(id, 0u);
        fiber::msg_ref_t m = ipc::test::wait_for_msg<vexnet::conn::request_success_msg_t>(5000);
        ASSERT_TRUE(m) << "no answer to the look-up without waiting";
        auto* done = static_cast<vexnet::conn::request_success_msg_t*>(m.get());
        EXPECT_EQ(done->request_id, id);
        auto* answer = static_cast<vexnet::relay_pkt_07_t*>(done->response.get());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->peer.client_id, peer_id);
    });
}

TEST(relay_conn_t, register_alias_publishes_what_the_relay_assigned) {
    relay_runner_t relay;
    test::test_client_t peer;
    ASSERT_NE(register_peer(relay.port(), peer, "bob"), 0u);
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        auto online = go_online(f);
        ASSERT_TRUE(online) << "never online";

        struct row_t {
            const char* alias;
            result_t want;
            const char* want_published;
        } rows[] = {
            {"alice", vexnet_success, "alice"},
            {"bob", vexnet_invalid_alias, "alice"},  // another client holds it
            {"bad alias", vexnet_invalid_alias, "alice"},
            {"alice2", vexnet_success, "alice2"},
        };
        for (const row_t& r : rows) {
            base::string_t assigned("untouched");
            const result_t got = f.conn->register_alias(base::string_t(r.alias), assigned);
            EXPECT_EQ(got, r.want) << r.alias << ": " << got.to_name().c_str();
            EXPECT_EQ(f.value("qx.vexnet.alias"), r.want_published) << r.alias;
            EXPECT_EQ(f.conn->alias(), base::string_t(r.want_published)) << r.alias;
            EXPECT_EQ(assigned, base::string_t(got.succeeded() ? r.alias : "untouched")) << r.alias;
            if (got.succeeded()) {
                auto told = next_user_data(1000);
                ASSERT_TRUE(told) << r.alias << ": subscribers not told";
                EXPECT_EQ(told->client_id, online->client_id);
                EXPECT_EQ(told->alias, base::string_t(r.alias));
            }
        }

        // Without waiting: the alias is published before the answer
        // reaches the requester.
        const uint32_t id = f.conn->register_alias_async(base::string_t("carol"));
        fiber::msg_ref_t m = ipc::test::wait_for_msg<vexnet::conn::request_success_msg_t>(5000);
        ASSERT_TRUE(m) << "no answer to the alias request without waiting";
        EXPECT_EQ(static_cast<vexnet::conn::request_success_msg_t*>(m.get())->request_id, id);
        EXPECT_EQ(f.value("qx.vexnet.alias"), "carol");

        // Peers find the client by its new alias.
        vexnet::peer_info_t record;
        EXPECT_EQ(f.conn->lookup_peer(vexnet::address_t::from_alias("carol"), record, {}, false),
                  vexnet_success);
        EXPECT_EQ(record.client_id, online->client_id);
    });
}

TEST(relay_conn_t, query_online_states_answers_one_byte_per_client_in_order) {
    relay_runner_t relay;
    test::test_client_t peer;
    const uint32_t peer_id = register_peer(relay.port(), peer, "bob");
    ASSERT_NE(peer_id, 0u);
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        auto online = go_online(f);
        ASSERT_TRUE(online) << "never online";

        struct row_t {
            const char* name;
            std::vector<uint32_t> ids;
            std::vector<uint8_t> want;
        } rows[] = {
            {"empty", {}, {}},
            {"mixed", {peer_id, peer_id + 77, online->client_id}, {2, 1, 2}},
            {"repeated", {peer_id + 77, peer_id, peer_id}, {1, 2, 2}},
        };
        for (const row_t& r : rows) {
            std::vector<uint8_t> states{9, 9, 9, 9};
            EXPECT_EQ(f.conn->query_online_states(r.ids, states), vexnet_success) << r.name;
            EXPECT_EQ(states, r.want) << r.name;
        }
    });
}

TEST(relay_conn_t, named_and_stored_values_of_the_relay) {
    server_settings_t settings;
    settings.named_values["discovery.key"] = "k-123";
    relay_runner_t relay(settings);
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        ASSERT_TRUE(go_online(f)) << "never online";

        struct row_t {
            const char* name;
            result_t want;
            const char* want_text;
        } rows[] = {
            {"discovery.key", vexnet_success, "k-123"},
            {"no.such.value", vexnet_not_found, "untouched"},
        };
        for (const row_t& r : rows) {
            base::string_t text("untouched");
            EXPECT_EQ(f.conn->query_named_value(base::string_t(r.name), text), r.want) << r.name;
            EXPECT_EQ(text, base::string_t(r.want_text)) << r.name;
        }

        // Stored values: unset reads empty, a set one reads back.
        base::string_t stored("untouched");
        EXPECT_EQ(f.conn->request_23_get(42, {}, stored), vexnet_success);
        EXPECT_EQ(stored, base::string_t(""));
        EXPECT_EQ(f.conn->request_23_set(42, base::string_t("forty-two"), {}), vexnet_success);
        EXPECT_EQ(f.conn->request_23_get(42, {}, stored), vexnet_success);
        EXPECT_EQ(stored, base::string_t("forty-two"));
        EXPECT_EQ(f.conn->request_23_get(43, {}, stored), vexnet_success);
        EXPECT_EQ(stored, base::string_t(""));
    });
}

TEST(relay_conn_t, woa_requests_go_out_only_while_the_switch_is_on) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        auto online = go_online(f);
        ASSERT_TRUE(online) << "never online";

        const std::array<uint8_t, 16> device{1, 2, 3};
        const std::vector<std::array<uint8_t, 6>> macs{{0x02, 0, 0, 0, 0, 1}};
        struct row_t {
            const char* setting;  // null: unset
            bool want_on;
        } rows[] = {{nullptr, false}, {"false", false}, {"junk", false}, {"true", true}};
        for (const row_t& r : rows) {
            if (r.setting)
                f.store.values["qx.features.woa"] = r.setting;
            else
                f.store.values.erase("qx.features.woa");
            const char* name = r.setting ? r.setting : "unset";
            EXPECT_EQ(f.conn->woa_enabled(), r.want_on) << name;
            const result_t want = r.want_on ? vexnet_success : result_not_supported;
            EXPECT_EQ(f.conn->woa_wake_peer(online->client_id), want) << name;
            EXPECT_EQ(f.conn->woa_devices_request(), want) << name;
            EXPECT_EQ(f.conn->woa_report_device(device, macs), want) << name;
            EXPECT_EQ(f.conn->pending_count(), 0u) << name;
        }
    });
}

TEST(relay_conn_t, a_request_times_out_and_its_late_answer_is_dropped) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        auto online = go_online(f);
        ASSERT_TRUE(online) << "never online";

        // The relay's thread stalls until the request has timed out, so its
        // answer comes after the wait; the request goes only once the stall
        // began (a loaded machine may start the stalling call late).
        std::atomic<bool> stalling{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::thread stall([&] {
            relay.call([&](server_t&) {
                stalling = true;
                released.wait();
            });
        });
        EXPECT_TRUE(::test::wait_until([&] { return stalling.load(); }));
        f.conn->set_request_timeout(100);
        vexnet::peer_info_t record;
        record.name = "untouched";
        EXPECT_EQ(f.conn->lookup_peer(vexnet::address_t::from_client_id(online->client_id), record,
                                      {}, false),
                  result_timeout);
        EXPECT_EQ(record.name, base::string_t("untouched"));
        EXPECT_EQ(f.conn->pending_count(), 0u);
        release.set_value();
        stall.join();

        // The late answer reaches nobody; the link goes on.
        int skipped = 0;
        EXPECT_FALSE(ipc::test::wait_for_msg<vexnet::conn::request_success_msg_t>(300, &skipped))
            << "a late answer was delivered";
        f.conn->set_request_timeout(5000);
        EXPECT_EQ(f.conn->lookup_peer(vexnet::address_t::from_client_id(online->client_id), record,
                                      {}, false),
                  vexnet_success);
        EXPECT_EQ(record.client_id, online->client_id);
    });
}

TEST(relay_conn_t, notices_the_relay_going_away_and_reconnects_when_it_returns) {
    // The registry outlives the relay, so the client keeps its ID.
    ::test::temp_dir_t dir;
    const std::string registry = dir.file("registry");
    std::optional<relay_runner_t> relay(std::in_place, server_settings_t{}, registry);
    const uint16_t port = relay->port();
    ASSERT_NE(port, 0);
    conn_fixture_t f(port);
    server_settings_t settings;
    settings.listen_port = port;
    {
        relay_runner_t second(settings);
        EXPECT_EQ(second.port(), 0) << "two relays must not share a port";
    }
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        auto first = go_online(f);
        ASSERT_TRUE(first) << "never online";

        relay.reset();
        fiber::msg_ref_t gone = ipc::test::wait_for_msg<vexnet::conn::disconnect_msg_t>(5000);
        ASSERT_TRUE(gone) << "the relay's end went unnoticed";
        EXPECT_NE(f.conn->relay_state(), vexnet::relay_conn_t::online);
        EXPECT_NE(f.value("qx.vexnet.relay.state"), "2");
        // Attempts against the closed port fail and wait their back-off.
        fiber::sleep(200);
        EXPECT_TRUE(f.conn->is_running()) << "the fiber must keep trying";

        // Back on the same port; a request made meanwhile is answered
        // once the new link is up.
        const uint32_t asked = f.conn->request_async(new vexnet::relay_pkt_06_t(first->client_id));
        EXPECT_EQ(f.conn->pending_count(), 1u);
        relay.emplace(settings, registry);
        ASSERT_EQ(relay->port(), port) << "the relay cannot listen on its port again";
        auto second = next_user_data(5000);
        ASSERT_TRUE(second) << "no link after the relay came back";
        EXPECT_EQ(second->client_id, first->client_id);
        EXPECT_EQ(f.value("qx.vexnet.relay.state"), "2");
        EXPECT_EQ(f.value("qx.vexnet.id"), std::to_string(second->client_id));
        fiber::msg_ref_t done = ipc::test::wait_for_msg<vexnet::conn::request_success_msg_t>(5000);
        ASSERT_TRUE(done) << "the request made while offline was never answered";
        auto* success = static_cast<vexnet::conn::request_success_msg_t*>(done.get());
        EXPECT_EQ(success->request_id, asked);
        auto* answer = static_cast<vexnet::relay_pkt_07_t*>(success->response.get());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->peer.client_id, first->client_id);
    });
}

// Aimed at a port nobody listens on, with a long back-off: the connection
// stays in its connect cycle, where connectivity and reconnect requests
// restart the attempt.
struct connecting_fixture_t : conn_fixture_t {
    connecting_fixture_t() : conn_fixture_t(closed_port()) {
        for (base::backoff_t* b :
             {&conn->connector().backoffs().first, &conn->connector().backoffs().second}) {
            b->set_initial(60000);
            b->set_maximum(60000);
            b->reset();
        }
    }
    static uint16_t closed_port() { return ::test::spare_port(); }
};

// The connecting states the watching fiber hears within `ms`.
int connecting_reports(int ms) {
    int n = 0;
    while (fiber::msg_ref_t m =
               ipc::test::wait_for_msg<vexnet::relay_ntf::connect_state_changed_msg_t>(ms)) {
        auto* changed = static_cast<vexnet::relay_ntf::connect_state_changed_msg_t*>(m.get());
        n += changed->state.kind == vexnet::connector_state_t::connecting;
    }
    return n;
}

TEST(relay_conn_t, a_reconnect_or_a_rise_to_global_connectivity_restarts_the_attempt) {
    connecting_fixture_t f;
    ::test::trace_capture_t trace;
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        f.conn->watch_connect_state();
        f.conn->start();
        EXPECT_EQ(connecting_reports(500), 1) << "the first attempt, then its back-off";

        f.conn->request_reconnect();
        EXPECT_EQ(connecting_reports(500), 1) << "a reconnect restarts the attempt";
        EXPECT_TRUE(f.conn->is_running());
        EXPECT_EQ(f.value("qx.vexnet.relay.state"), "0") << "waiting again";

        // Only a rise from 2 or less to 3 restarts it.
        struct row_t {
            int32_t value;
            int want;
        } rows[] = {{2, 0}, {3, 1}, {3, 0}, {0, 0}, {3, 1}, {1, 0}, {2, 0}};
        for (const row_t& r : rows) {
            f.conn->on_connectivity(r.value);
            EXPECT_EQ(connecting_reports(400), r.want) << "to " << r.value;
        }
        f.conn->unwatch_connect_state();
    });
    EXPECT_EQ(trace.count("connectivity 3: connecting again"), 2u);
}

TEST(relay_conn_t, the_welcome_sets_network_and_relay_type_once) {
    server_settings_t settings;
    settings.network_id = "net-42";
    relay_runner_t relay(settings);
    conn_fixture_t f(relay.port());
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        // The relay's welcome says type 1: a change from 0, told (before
        // the user data) once.
        f.conn->subscribe(fiber::current());
        f.conn->start();
        ASSERT_TRUE(ipc::test::wait_for_msg<vexnet::relay_ntf::relay_type_changed_msg_t>(5000));
        ASSERT_TRUE(next_user_data(1000));
        EXPECT_EQ(f.value("qx.vexnet.network_id"), "net-42");
        EXPECT_EQ(f.value("qx.vexnet.relay.type"), "1");
        f.conn->request_reconnect();
        int skipped = 0;
        EXPECT_FALSE(
            ipc::test::wait_for_msg<vexnet::relay_ntf::relay_type_changed_msg_t>(500, &skipped))
            << "the same type again is no change";
        EXPECT_TRUE(f.conn->relay_type_is_1());
    });
}

TEST(relay_conn_t, connect_filter_and_connector_states) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    using vexnet::relay_ntf::connectivity_changed_msg_t;
    struct filter_row_t {
        const char* name;
        fiber::msg_ref_t message;
        result_t want;
    } filter_rows[] = {
        {"reconnect", new vexnet::relay_ntf::reconnect_msg_t(), result_reconnect},
        {"connectivity 1", new connectivity_changed_msg_t(1), result_success},
        {"connectivity 2", new connectivity_changed_msg_t(2), result_reconnect},
        {"connectivity 3", new connectivity_changed_msg_t(3), result_reconnect},
        {"other", new fiber::timer_msg_t(5), result_postpone},
    };
    for (const filter_row_t& r : filter_rows)
        EXPECT_EQ(f.conn->connect_filter(r.message), r.want) << r.name;

    struct state_row_t {
        uint32_t kind;
        result_t result;
        const char* want_state;
        const char* want_fatal;
    } state_rows[] = {
        {vexnet::connector_state_t::connected, result_success, "2", "0.1"},
        {vexnet::connector_state_t::waiting, result_t{6, 111}, "0", "6.111"},
        {vexnet::connector_state_t::failed, result_t{1, 2}, "3", "1.2"},
        {7, result_t{0, 3}, "3", "0.3"},  // an unknown kind leaves the state
    };
    for (const state_row_t& r : state_rows) {
        f.conn->on_connector_state({r.kind, r.result});
        EXPECT_EQ(f.value("qx.vexnet.relay.state"), r.want_state) << r.kind;
        EXPECT_EQ(f.value("qx.vexnet.relay.fatal_result"), r.want_fatal) << r.kind;
    }
}

// The online monitor of an IPC connection over this connection: one pass
// at once for the first watch list, one state byte per watched client.
TEST(relay_conn_t, the_online_monitor_asks_the_relay_for_its_watch_lists) {
    relay_runner_t relay;
    test::test_client_t peer;
    const uint32_t peer_id = register_peer(relay.port(), peer, "bob");
    ASSERT_NE(peer_id, 0u);
    conn_fixture_t f(relay.port());
    f.store.values[abook::online_monitor_t::switch_key] = "1000";
    test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        ASSERT_TRUE(go_online(f)) << "never online";
        abook::relay_online_source_t source([&] { return f.conn.get(); });
        abook::online_monitor_t monitor(source, f.store, 60000);
        monitor.set_watch_list({peer_id, peer_id + 77, peer_id}, 1);
        fiber::msg_ref_t m = ipc::test::wait_for_msg<abook::state_update_msg_t>(5000);
        ASSERT_TRUE(m);
        auto* update = static_cast<abook::state_update_msg_t*>(m.get());
        EXPECT_EQ(update->result, vexnet_success);
        const std::vector<abook::online_pair_t> want = {{peer_id, 2}, {peer_id + 77, 1}};
        EXPECT_EQ(update->pairs, want);
    });
}

}  // namespace
}  // namespace relay
