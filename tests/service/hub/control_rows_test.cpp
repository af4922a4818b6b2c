// The service's control rows: who may give the machine-wide orders, the
// blocked-device list, and the rows as a connected process sees them.
#include <unistd.h>

#include <gtest/gtest.h>

#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "service/hub/hub_packets.h"
#include "service/hub/internal/control_rows.h"
#include "service/hub/launcher.h"
#include "telemetry/components.h"
#include "telemetry/config/vxcl_service.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/wait.h"
#include "tests/vexnet/mgr_fixture.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/relay_config.h"

namespace service {
namespace {

using kind_t = ipc::process_kind_t;

TEST(control_orders, only_root_or_the_active_user_with_the_sending_kind) {
    struct row_t {
        const char* what;
        order_t order;
        uint32_t uid;
        kind_t kind;
        bool active_known;
        uint32_t active_uid;
        bool system;
        bool allowed;
    };
    const row_t rows[] = {
        {"root stops", order_t::stop, 0, kind_t::tool, false, 0, true, true},
        {"active user's tray stops", order_t::stop, 1000, kind_t::control, true, 1000, true, true},
        {"another user's tray", order_t::stop, 1001, kind_t::control, true, 1000, true, false},
        {"active user's backend cannot stop", order_t::stop, 1000, kind_t::backend, true, 1000,
         true, false},
        {"no active session known", order_t::stop, 1000, kind_t::control, false, 1000, true, false},
        {"reset on a system service is root's", order_t::config_reset, 1000, kind_t::tool, true,
         1000, true, false},
        {"reset on a user's service", order_t::config_reset, 1000, kind_t::tool, true, 1000, false,
         true},
        {"backend blocks devices", order_t::blocked_inputs, 1000, kind_t::backend, true, 1000, true,
         true},
        {"front end cannot block devices", order_t::blocked_inputs, 1000, kind_t::frontend, true,
         1000, true, false},
        {"settings window sends proxies", order_t::proxies, 1000, kind_t::settings, true, 1000,
         true, true},
        {"a tool cannot send proxies", order_t::proxies, 1000, kind_t::tool, true, 1000, true,
         false},
        {"settings fan-out of the active user", order_t::settings_fanout, 1000,
         kind_t::global_settings, true, 1000, true, true},
        {"settings fan-out of another user", order_t::settings_fanout, 1001, kind_t::settings, true,
         1000, true, false},
        {"root window asked by the active user (polkit decides next)", order_t::admin_settings,
         1000, kind_t::frontend, true, 1000, true, true},
        {"root window asked from the user's settings", order_t::admin_settings, 1000,
         kind_t::settings, true, 1000, true, true},
        {"root window asked by another user", order_t::admin_settings, 1001, kind_t::frontend, true,
         1000, true, false},
        {"root window asked by a tool", order_t::admin_settings, 1000, kind_t::tool, true, 1000,
         true, false},
        {"root window for root", order_t::admin_settings, 0, kind_t::frontend, true, 1000, true,
         true},
        {"update check by the active user's front end", order_t::update_check, 1000,
         kind_t::frontend, true, 1000, true, true},
        {"update check by another user", order_t::update_check, 1001, kind_t::frontend, true, 1000,
         true, false},
        {"update check by a backend", order_t::update_check, 1000, kind_t::backend, true, 1000,
         true, false},
        {"reinstall by the active user", order_t::update_reinstall, 1000, kind_t::frontend, true,
         1000, true, false},
        {"reinstall by root", order_t::update_reinstall, 0, kind_t::tool, false, 0, true, true},
    };
    for (const row_t& r : rows) {
        requester_facts_t facts;
        facts.uid = r.uid;
        facts.kind = uint32_t(r.kind);
        facts.active_known = r.active_known;
        facts.active_uid = r.active_uid;
        facts.system = r.system;
        EXPECT_EQ(order_allowed(r.order, facts), r.allowed) << r.what;
    }
}

TEST(control_orders, blocked_devices_replace_the_list_and_grow_by_doubling) {
    std::vector<int32_t> devices;
    replace_blocked_devices(devices, {7});
    EXPECT_EQ(devices.capacity(), 5u) << "an empty list starts at 5";
    std::vector<int32_t> twelve;
    for (int32_t i = 0; i < 12; ++i)
        twelve.push_back(100 - i);
    replace_blocked_devices(devices, twelve);
    EXPECT_EQ(devices.capacity(), 20u);
    EXPECT_EQ(devices, twelve) << "in order, nothing of the earlier list left";
    replace_blocked_devices(devices, {});
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(devices.capacity(), 20u) << "no reallocation when the capacity stays";
}

// A store whose unset removes the key, as every layer would.
class reset_store_t final : public vexnet::test::connector_store_t {
public:
    reset_store_t() {
        values["qx.vxcl.cached_config.v1"] = "cached";
        values["qx.other"] = "kept";
    }
    bool unset(const base::string_t& key) override { return values.erase(key.c_str()) > 0; }
    std::function<void(service_options_t&)> options() {
        return [this](service_options_t& o) {
            o.store = this;
            o.make_network = [] { return std::unique_ptr<network_side_t>(); };
        };
    }
};

TEST(control_rows, settings_change_reaches_every_other_process_not_the_sender) {
    test::one_process_t service("ctlfan", kind_t::settings);
    test::row_t other(service.names, kind_t::frontend);
    test::in_client_fiber([&] {
        auto sender = test::greeted_client(service.names, service.row);
        auto receiver = test::greeted_client(service.names, other);
        sender->send(ipc_pkt_07_t(5));
        const test::arrived_t got = receiver->next();
        EXPECT_EQ(got.type, ipc_pkt_07_t::type_code);
        EXPECT_EQ(got.body, test::body_of(ipc_pkt_07_t(5)));
        EXPECT_TRUE(sender->types().empty()) << "no echo to the sender";
    });
}

TEST(control_rows, service_commands) {
    test::one_process_t service("ctlcmd", kind_t::control);
    test::row_t front(service.names, kind_t::frontend);
    test::in_client_fiber([&] {
        auto tray = test::greeted_client(service.names, service.row);
        auto viewer = test::greeted_client(service.names, front);
        // The session passed on is the tray's own, not the one it names;
        // the product's updater is off.
        tray->send(ipc_pkt_12_t(3, 1, 7));
        const std::string asked = "update check requested (mode 1, session " +
                                  std::to_string(getuid()) + "): the updater is off";
        EXPECT_TRUE(test::wait_until([&] { return service.trace.contains(asked); }))
            << service.trace.contents();
        tray->send(ipc_pkt_12_t(2, 0, 0));
        const test::arrived_t notice = viewer->next();
        EXPECT_EQ(notice.type, ipc::svc_value_pkt_t::type_code);
        EXPECT_EQ(notice.body, test::body_of(ipc::svc_value_pkt_t(1)));
        tray->send(ipc_pkt_12_t(1, 0, 0));
        EXPECT_TRUE(test::wait_until(
            [&] { return service.trace.contains("service command 1 has no effect"); }));
        tray->send(ipc_pkt_12_t(9, 0, 0));
        EXPECT_TRUE(tray->types().empty());
    });
    test::in_client_fiber([&] {
        auto tray = test::greeted_client(service.names, service.row);
        tray->send(ipc_pkt_12_t(0, 0, 0));
        (void)tray->types(1000);
    });
    EXPECT_EQ(service.hub.stop(), 0) << "a stop order ends the service with code 0";
    EXPECT_TRUE(service.trace.contains("asks the service to stop"));
}

TEST(control_rows, blocked_devices_and_configuration_reset) {
    reset_store_t store;
    test::one_process_t service("ctlblk", kind_t::backend, store.options());
    test::in_client_fiber([&] {
        auto backend = test::greeted_client(service.names, service.row);
        ipc::ipc_value_list_pkt_t devices;
        devices.values = {4, 9, 2};
        backend->send(devices);
        backend->send(ipc::ipc_delete_config_cache_pkt_t());
        EXPECT_TRUE(test::wait_until(
            [&] { return service.trace.contains("request to delete the config cache"); }));
    });
    std::vector<int32_t> kept;
    service.hub.on_scheduler([&] { kept = service.hub.hub().blocked_input_devices; });
    EXPECT_EQ(kept, (std::vector<int32_t>{4, 9, 2}));
    EXPECT_TRUE(service.trace.contains("Setting 3 blocked input devices"));
    EXPECT_EQ(store.values.count("qx.vxcl.cached_config.v1"), 0u);
    EXPECT_EQ(store.values.count("qx.other"), 1u);
}

// Records the global settings pages it is asked to open.
class page_launcher_t final : public launcher_t {
public:
    explicit page_launcher_t(std::vector<uint32_t>* pages) : pages_(pages) {}
    base::process_handle_t launch_frontend_process(uint32_t, const base::string_t&) override {
        return {};
    }
    int32_t start_backend(const backend_start_request_t&) override { return 0; }
    bool start_tray(uint32_t) override { return false; }
    bool start_settings(uint32_t) override { return false; }
    bool start_admin_settings(uint32_t page) override {
        pages_->push_back(page);
        return true;
    }
    bool start_unblock_input(const std::vector<int32_t>&) override { return false; }
    bool start_play(const base::string_t&) override { return false; }
    bool current_desktop_session(uint32_t&) const override { return false; }

private:
    std::vector<uint32_t>* pages_;
};

TEST(control_rows, global_settings_window_opens_at_the_asked_page) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the window that runs as root opens only for root";
    std::vector<uint32_t> pages;
    test::one_process_t service("ctlwin", kind_t::frontend, [&](service_options_t& o) {
        o.make_launcher = [&](ipc::ipc_namespace_t&) {
            return std::unique_ptr<launcher_t>(new page_launcher_t(&pages));
        };
    });
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, service.row);
        viewer->send(ipc::ipc_pkt_2a_t(1));
        viewer->send(ipc::ipc_pkt_2a_t(3));
        EXPECT_TRUE(viewer->types().empty());
    });
    std::vector<uint32_t> seen;
    service.hub.on_scheduler([&] { seen = pages; });
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));
}

TEST(control_rows, proxies_and_reconnects_reach_the_connection_manager) {
    uint16_t port = 0;
    vexnet::test::run_in_fiber([&](fiber::scheduler_t&) { port = vexnet::test::closed_port(); });
    vexnet::test::mgr_store_t store;
    store.values["qx.vexnet.pkey"] = vexnet::test::stored_identity(1).key_pem;
    store.values["qx.vexnet.cert"] = vexnet::test::stored_identity(1).cert_pem;
    store.values["qx.vexnet.listen_port"] = std::to_string(port);
    store.values["qx.features.discovery"] = "false";
    test::one_process_t service("ctlprx", kind_t::settings, [&store](service_options_t& o) {
        o.make_network = [&store] { return make_manager_network(store, "", "quenlix/test"); };
        o.store = &store;
    });
    vexnet::proxy_info_t proxy;
    proxy.host = "127.0.0.1";
    proxy.port = 3128;
    const size_t before = service.trace.count("reconnecting the relay connection");
    test::in_client_fiber([&] {
        auto window = test::greeted_client(service.names, service.row);
        window->send(ipc::ipc_proxy_settings_pkt_t(proxy, vexnet::proxy_info_t()));
        window->send(ipc::ipc_proxy_settings_pkt_t(proxy, vexnet::proxy_info_t()));
        window->send(ipc::ipc_pkt_16_t(1));
        window->send(ipc::ipc_pkt_16_t(0));
        EXPECT_TRUE(test::wait_until([&] {
            return service.trace.count("reconnecting the relay connection") == before + 2;
        })) << "the changed proxies and value 0, nothing else";
    });
    EXPECT_EQ(service.trace.count("Reported proxy settings unchanged"), 1u);
    EXPECT_EQ(service.trace.count("reconnecting the relay connection"), before + 2);
}

TEST(control_rows, a_new_signed_configuration_goes_to_the_process) {
    test::one_process_t service("ctlcfg", kind_t::frontend);
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> config(new vexnet::relay_pkt_3d_t);
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, service.row);
        service.post_to_connection(new telemetry::config_available_msg_t(config.get(), 9, 4));
        const test::arrived_t got = viewer->next();
        EXPECT_EQ(got.type, ipc_pkt_62_t::type_code);
        EXPECT_EQ(got.body, test::body_of(ipc_pkt_62_t(config.get(), 9, 4)));
    });
}

}  // namespace
}  // namespace service
