#include "quiver/vexnet/rpc_service_identity.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/connector_store.h"
#include "tests/vexnet/queue_fixture.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/tls_context.h"

namespace quiver {
namespace {

struct recorded_t : online_callback_t {
    void online_changed(bool online) override { calls.push_back(online); }
    std::vector<bool> calls;
};

// A relay connection that never connects; its fiber is the test's, so
// what it is asked to do arrives in the test's mailbox.
class idle_relay_t : public vexnet::relay_conn_t {
public:
    idle_relay_t(base::config_store_t& store, vexnet::proxy_finder_t& finder)
        : relay_conn_t(nullptr, store, vexnet::tls_context_ref_t(new vexnet::tls_context_t()),
                       finder, "hello", "peer") {
        set_network_monitor(false);
    }
    void adopt(fiber::fiber_t* f) { set_fiber(f); }
};

// Messages of T waiting for the current fiber; every message is taken.
template <typename T>
int drain_count() {
    int n = 0;
    while (fiber::msg_ref_t m = fiber::poll(fiber::current(), false))
        if (m->is<T>())
            ++n;
    return n;
}

struct identity_fixture_t {
    vexnet::test::connector_store_t store;
    vexnet::proxy_finder_t finder;
    base::ref_ptr_t<idle_relay_t> relay{new idle_relay_t(store, finder)};
    recorded_t callback;

    ~identity_fixture_t() { relay->adopt(nullptr); }

    fiber::msg_ref_t state(uint32_t kind) {
        vexnet::connector_state_t s;
        s.kind = kind;
        return fiber::msg_ref_t(new vexnet::relay_ntf::connect_state_changed_msg_t(relay.get(), s));
    }
};

TEST(rpc_service_identity_t, reads_the_client_id_at_every_call) {
    struct row_t {
        const char* text;
        bool ok;
        uint32_t value;
    } rows[] = {
        {"123456789", true, 123456789},
        {"#1A", true, 26},
        {"#", true, 0},
        {"4294967295", true, 4294967295u},
        {"12a", false, 0},
        {"-5", false, 0},
        {" 1", false, 0},
        {"", false, 0},
    };
    vexnet::test::in_fiber([&] {
        identity_fixture_t f;
        rpc_service_identity_t identity(0, &f.callback, nullptr, f.store, nullptr, nullptr);
        for (const row_t& r : rows) {
            SCOPED_TRACE(r.text);
            f.store.values["qx.vexnet.id"] = r.text;
            test::trace_capture_t trace;
            if (r.ok) {
                EXPECT_EQ(identity.own_client_id(), r.value);
                continue;
            }
            EXPECT_THROW((void)identity.own_client_id(), base::strconv_exception_t);
            EXPECT_TRUE(trace.contains("qx.vexnet.id")) << trace.contents();
            // The identity stays usable after a bad text.
            f.store.values["qx.vexnet.id"] = "7";
            EXPECT_EQ(identity.own_client_id(), 7u);
        }
    });
}

TEST(rpc_service_identity_t, tells_online_changes_once_each) {
    vexnet::test::in_fiber([&] {
        identity_fixture_t f;
        rpc_service_identity_t identity(0, &f.callback, nullptr, f.store, f.relay, nullptr);
        // Subscribing brings the relay connection's current (idle) state.
        fiber::msg_ref_t first = fiber::poll(fiber::current(), false);
        ASSERT_TRUE(first);
        EXPECT_TRUE(identity.handle_message(first));
        EXPECT_TRUE(f.callback.calls.empty());
        for (uint32_t kind : {4u, 4u, 3u, 1u, 4u})
            EXPECT_TRUE(identity.handle_message(f.state(kind)));
        EXPECT_EQ(f.callback.calls, (std::vector<bool>{true, false, true}));
        EXPECT_TRUE(identity.is_online());
        EXPECT_FALSE(
            identity.handle_message(fiber::msg_ref_t(new vexnet::relay_ntf::reconnect_msg_t())));
    });
}

TEST(rpc_service_identity_t, reconnect_asks_the_relay_only_while_offline) {
    vexnet::test::in_fiber([&] {
        identity_fixture_t f;
        f.relay->adopt(fiber::current());
        rpc_service_identity_t identity(0, &f.callback, nullptr, f.store, f.relay, nullptr);
        (void)drain_count<vexnet::relay_ntf::connect_state_changed_msg_t>();
        EXPECT_TRUE(identity.reconnect());
        EXPECT_TRUE(identity.reconnect());
        EXPECT_EQ(drain_count<vexnet::relay_ntf::reconnect_msg_t>(), 2);
        ASSERT_TRUE(identity.handle_message(f.state(4)));
        EXPECT_TRUE(identity.reconnect());
        EXPECT_EQ(drain_count<vexnet::relay_ntf::reconnect_msg_t>(), 0);

        // Without a relay connection nothing can reconnect.
        rpc_service_identity_t lone(0, &f.callback, nullptr, f.store, nullptr, nullptr);
        EXPECT_FALSE(lone.reconnect());
    });
}

}  // namespace
}  // namespace quiver
