// The main relay connection writing into the real configuration store: a
// relay's texts land in system.conf as single values and cannot add keys.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/config_store.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"

namespace app {
namespace {

TEST(relay_conn_store, a_relay_alias_with_line_breaks_stays_one_value) {
    relay::test::relay_runner_t relay;
    ::test::temp_dir_t dir;
    const std::string system_conf = dir.file("system.conf");
    std::string defaults;
    vexnet::test::connector_store_t connector_defaults;
    for (const auto& [key, value] : connector_defaults.values)
        defaults += key + "=" + value + "\n";
    const std::string port = std::to_string(relay.port());
    defaults += "qx.vexnet.boot_addrs=127.0.0.1:" + port + "\n";
    defaults += "qx.vexnet.conn_methods=direct:" + port + "!\n";
    const char* const hostile = "a\r\nqx.vexnet.ca_certs=x";
    {
        config_store_t store;
        store.add_table_layer(1, defaults.data(), defaults.size());
        store.add_file_layer(6, system_conf.c_str());
        vexnet::proxy_finder_t finder;
        vexnet::tls_context_ref_t tls(new vexnet::tls_context_t());
        tls->set_credentials(relay::test::client_identity(0).key,
                             relay::test::client_identity(0).certificate);
        tls->add_trusted(relay::test::shared_identity().ca);
        base::ref_ptr_t<vexnet::relay_conn_t> conn(
            new vexnet::relay_conn_t(nullptr, store, tls, finder, "hello", "peer"));
        conn->set_network_monitor(false);
        relay::test::run_in_fiber([&] {
            conn->subscribe(fiber::current());
            conn->start();
            fiber::msg_ref_t online =
                ipc::test::wait_for_msg<vexnet::relay_ntf::user_data_msg_t>(5000);
            ASSERT_TRUE(online) << "never online";
            const uint32_t me = conn->client_id();
            // 0x12 {flags 1, alias}: the relay renames the client.
            std::string f = {0, 0, 0x12, 0, 0, 1, 0, 0, 0, char(strlen(hostile))};
            f += hostile;
            relay.call([&](relay::server_t& s) {
                (void)s.send_frame_to(
                    me, base::shared_buffer_t::from_bytes(f.data(), uint32_t(f.size())));
            });
            base::string_t alias;
            for (int i = 0; i < 200 && alias != base::string_t(hostile); ++i) {
                fiber::sleep(10);
                (void)store.get("qx.vexnet.alias", alias);
            }
            EXPECT_EQ(alias, base::string_t(hostile));
            conn->stop();
            conn->unsubscribe(fiber::current(), true);
        });
    }
    // What another process reads from the file.
    config_store_t again;
    again.add_file_layer(6, system_conf.c_str());
    base::string_t alias, injected;
    ASSERT_TRUE(again.get("qx.vexnet.alias", alias));
    EXPECT_EQ(alias, base::string_t(hostile));
    EXPECT_FALSE(again.get("qx.vexnet.ca_certs", injected)) << injected.c_str();
    EXPECT_EQ(::test::read_file(system_conf).find("\nqx.vexnet.ca_certs"), std::string::npos);
}

}  // namespace
}  // namespace app
