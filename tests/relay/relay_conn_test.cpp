// The service's main relay connection against an in-process relay on
// loopback: it goes online, publishes who the client is, looks peers up
// through its requests, and connects again when asked or when the relay
// goes away and comes back.
#include "vexnet/relay_conn.h"

#include <string>

#include <gtest/gtest.h>

#include "fiber/timer.h"
#include "relay/relay_server.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

using test::relay_runner_t;

// Everything a relay connection needs, aimed at one relay port.
struct conn_fixture_t {
    vexnet::test::connector_store_t store;
    vexnet::proxy_finder_t finder;
    base::ref_ptr_t<vexnet::relay_conn_t> conn;

    explicit conn_fixture_t(uint16_t port) {
        const std::string p = std::to_string(port);
        store.values["qx.vexnet.boot_addrs"] = "127.0.0.1:" + p;
        store.values["qx.vexnet.conn_methods"] = "direct:" + p + "!";
        vexnet::tls_context_ref_t tls(new vexnet::tls_context_t());
        tls->set_credentials(test::client_identity(0).key, test::client_identity(0).certificate);
        tls->add_trusted(test::shared_identity().ca);
        conn = new vexnet::relay_conn_t(nullptr, store, tls, finder, "hello", "peer");
        for (base::backoff_t* b :
             {&conn->connector().backoffs().first, &conn->connector().backoffs().second}) {
            b->set_initial(20);
            b->set_maximum(40);
            b->set_jitter(0);
            b->reset();
        }
    }
    std::string value(const char* key) { return store.values[key]; }
};

// The next user_data_msg_t within `ms`; null when none.
base::ref_ptr_t<vexnet::relay_ntf::user_data_msg_t> next_user_data(uint32_t ms) {
    fiber::msg_ref_t m = ipc::test::wait_for_msg<vexnet::relay_ntf::user_data_msg_t>(ms);
    return static_cast<vexnet::relay_ntf::user_data_msg_t*>(m.get());
}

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

}  // namespace
}  // namespace relay
