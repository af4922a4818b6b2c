// The main relay connection over the real configuration store: a relay's
// texts land in system.conf as single values and cannot add keys; the
// client's TLS identity is made once, kept in service.conf and trusted by
// the relay as the same client; relays are trusted only through
// qx.vexnet.ca_certs.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "base/crypto/crypto.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/tls_identity.h"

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

// The keys a relay connection reads, aimed at `port`, as a table layer.
std::string connector_defaults(uint16_t port) {
    std::string defaults;
    vexnet::test::connector_store_t connector_defaults;
    for (const auto& [key, value] : connector_defaults.values)
        defaults += key + "=" + value + "\n";
    const std::string p = std::to_string(port);
    defaults += "qx.vexnet.boot_addrs=127.0.0.1:" + p + "\n";
    defaults += "qx.vexnet.conn_methods=direct:" + p + "!\n";
    return defaults;
}

// A service's store over system.conf (6) and service.conf (8, private) in
// `dir`, with the relay's authority unless `trust` is false.
struct service_store_t {
    config_store_t store;
    service_store_t(const ::test::temp_dir_t& dir, uint16_t port, bool trust) {
        std::string table = connector_defaults(port);
        store.add_table_layer(1, table.data(), table.size());
        store.add_file_layer(6, dir.file("system.conf").c_str());
        store.add_file_layer(8, dir.file("service.conf").c_str(), true);
        if (trust)
            (void)store.set_text(
                6, "qx.vexnet.ca_certs",
                base::certificate_to_pem_text(relay::test::shared_identity().ca.get()));
    }
    std::string get(const char* key) {
        base::string_t v;
        return store.get(key, v) ? v.c_str() : "<none>";
    }
};

// Goes online with the stored identity: the client ID, 0 when the link
// did not come up within `ms`.
uint32_t online_id(config_store_t& store, int ms) {
    vexnet::tls_identity_t id;
    vexnet::load_or_make_identity(store, id);
    vexnet::proxy_finder_t finder;
    base::ref_ptr_t<vexnet::relay_conn_t> conn(new vexnet::relay_conn_t(
        nullptr, store, vexnet::make_relay_tls_context(store, id), finder, "hello", "peer"));
    conn->set_network_monitor(false);
    uint32_t client_id = 0;
    relay::test::run_in_fiber([&] {
        conn->subscribe(fiber::current());
        conn->start();
        if (ipc::test::wait_for_msg<vexnet::relay_ntf::user_data_msg_t>(ms))
            client_id = conn->client_id();
        else
            EXPECT_TRUE(conn->is_running()) << "the connection must keep trying";
        conn->stop();
        conn->unsubscribe(fiber::current(), true);
    });
    return client_id;
}

TEST(relay_conn_store, the_identity_is_made_once_and_the_relay_knows_it_again) {
    relay::test::relay_runner_t relay;
    ::test::temp_dir_t dir;
    std::string fingerprint;
    uint32_t first = 0;
    {
        service_store_t s(dir, relay.port(), true);
        first = online_id(s.store, 5000);
        ASSERT_NE(first, 0u) << "never online";
        fingerprint = s.get("qx.vexnet.fpr");
        EXPECT_EQ(fingerprint.size(), 40u);
        EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.file("service.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key must not be readable by others";
    const std::string service_conf = ::test::read_file(dir.file("service.conf"));
    EXPECT_NE(service_conf.find("qx.vexnet.pkey="), std::string::npos);
    EXPECT_EQ(::test::read_file(dir.file("system.conf")).find("PRIVATE KEY"), std::string::npos);

    service_store_t again(dir, relay.port(), true);
    EXPECT_EQ(online_id(again.store, 5000), first) << "a second start is the same client";
    EXPECT_EQ(again.get("qx.vexnet.fpr"), fingerprint);
}

TEST(relay_conn_store, without_authorities_no_relay_is_trusted) {
    relay::test::relay_runner_t relay;
    ::test::temp_dir_t dir;
    service_store_t s(dir, relay.port(), false);
    EXPECT_EQ(online_id(s.store, 700), 0u);
    EXPECT_EQ(s.get("qx.vexnet.relay.state") == "2", false);
}

}  // namespace
}  // namespace app
