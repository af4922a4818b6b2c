// The signed client configuration end to end: a real quenlix-relay serving
// a configuration signed with a key made for the run, `quenlix
// --local-service` online at it, and a GUI stand-in reading its settings
// through its own store.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "tests/service/two_services.h"
#include "tests/support/config_signer.h"
#include "tests/support/wait.h"

namespace service::two {
namespace {

std::string private_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
}

std::string cached_text(side_t& side) {
    const std::string conf = side.file("system.conf");
    const std::string key = "qx.vxcl.cached_config.v1=";
    const size_t at = conf.find(key);
    if (at == std::string::npos)
        return "";
    return conf.substr(at + key.size(), conf.find('\n', at) - at - key.size());
}

std::unique_ptr<line_child_t> gui_of(side_t& side) {
    ::test::child_options_t o = side.options();
    o.error_file = side.home() + "/gui.stderr";
    const std::string user_conf = side.home() + "/user.conf";
    if (::test::read_file(user_conf).empty())
        ::test::write_file(user_conf, "");
    return std::make_unique<line_child_t>(
        std::vector<std::string>{::test::helper_path("account_standin"), "--user-conf", user_conf,
                                 "--system-conf", side.folder() + "/system.conf"},
        o);
}

// The relay's next line that starts with `prefix`.
std::string relay_line(relay::relay_process_t& relay, const std::string& prefix) {
    for (std::string line = relay.child.read_line(); !line.empty(); line = relay.child.read_line())
        if (line.rfind(prefix, 0) == 0)
            return line;
    return "";
}

TEST(client_config_service, the_relay_configuration_reaches_service_and_gui_and_stays) {
    ::test::temp_dir_t state;
    ::test::config_signer_t signer;
    const std::string key_file = state.file("config.key");
    const std::string config_file = state.file("client-config");
    ::test::write_file(key_file, private_pem(signer.key));
    ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
    ::test::write_file(config_file, "entry 1 1 0\nset 4 1 qx.ui.lang=de\n");
    const std::string relay_state = state.file("relay");
    auto relay = std::make_unique<relay::relay_process_t>(
        relay_state, 0, std::vector<std::string>{}, "127.0.0.1",
        std::vector<std::string>{"--config", config_file, "--config-key", key_file, "--control"},
        state.file("relay.stderr"));
    ASSERT_NE(relay->port, 0) << ::test::read_file(state.file("relay.stderr"));
    const std::string pubkey = base::string_t(signer.public_pem()).escape().c_str();
    const std::string settings = "qx.vexnet.boot_addrs=" + relay->boot +
                                 "\nqx.vexnet.conn_methods=" + relay->methods +
                                 "\nqx.vexnet.ca_certs=" + relay->ca +
                                 "\nqx.vexnet.direct=false\nqx.vxcl.pubkey=" + pubkey + "\n";
    side_t side("A", settings);
    ASSERT_TRUE(side.start(false)) << side.trace();
    ASSERT_NE(side.wait_online(), 0u) << side.trace();

    // The service checks, caches and applies it.
    EXPECT_TRUE(::test::wait_until([&] { return !cached_text(side).empty(); })) << side.trace();
    EXPECT_TRUE(side.wait_for_trace("client configuration entry 1 version 1: 1 settings"))
        << side.trace();

    // A GUI process that connects gets it first and reads it in layer 6.
    auto gui = gui_of(side);
    EXPECT_EQ(gui->wait_for("config "), "config 0 0 1") << gui->lines() << side.trace();
    gui->write_line("get qx.ui.lang");
    EXPECT_EQ(gui->wait_for("value "), "value qx.ui.lang de 6") << gui->lines();

    // A new version, pushed: the GUI process reads it at once.
    ::test::write_file(config_file, "entry 1 2 0\nset 4 1 qx.ui.lang=fr\n");
    relay->child.write_line("reload-config");
    EXPECT_EQ(relay_line(*relay, "config "), "config 1");
    relay->child.write_line("push-config all");
    EXPECT_EQ(relay_line(*relay, "pushed "), "pushed 1");
    const std::string pushed = gui->wait_for("config ");
    EXPECT_EQ(pushed.rfind(" 1 1"), pushed.size() - 4) << gui->lines() << side.trace();
    EXPECT_NE(pushed.rfind("config 0 ", 0), 0u) << pushed;
    gui->write_line("get qx.ui.lang");
    EXPECT_EQ(gui->wait_for("value "), "value qx.ui.lang fr 6") << gui->lines();
    gui->child().close_input();
    EXPECT_FALSE(gui->wait_for("done").empty()) << gui->lines();
    gui.reset();

    // Without the relay, a restarted service and GUI process hold the last
    // checked configuration before any fetch.
    EXPECT_EQ(relay->stop(), 0);
    relay.reset();
    EXPECT_EQ(side.stop(), 0) << side.trace();
    ASSERT_TRUE(side.start(false)) << side.trace();
    gui = gui_of(side);
    EXPECT_EQ(gui->wait_for("config "), "config 0 0 1") << gui->lines() << side.trace();
    gui->write_line("get qx.ui.lang");
    EXPECT_EQ(gui->wait_for("value "), "value qx.ui.lang fr 6") << gui->lines();
    gui->child().close_input();
    EXPECT_FALSE(gui->wait_for("done").empty()) << gui->lines();
}

TEST(client_config_service, a_cache_made_under_another_key_applies_nothing) {
    ::test::config_signer_t k1, k2;
    vexnet::config_entry_t entry = k1.entry(1, {{4, 1, "qx.ui.lang", "de"}});
    const std::string cache = ::test::cache_text_of(*::test::config_of({entry})).c_str();
    const std::string k2_pem = base::string_t(k2.public_pem()).escape().c_str();
    // No relay: the connection attempts stay on a closed loopback port.
    side_t side("A",
                "qx.vexnet.boot_addrs=127.0.0.1:1\nqx.vexnet.conn_methods=direct:1!\n"
                "qx.vxcl.pubkey=" +
                    k2_pem + "\nqx.vxcl.cached_config.v1=" + cache + "\n");
    ASSERT_TRUE(side.start(false)) << side.trace();
    auto gui = gui_of(side);
    EXPECT_FALSE(gui->wait_for("connected").empty()) << gui->lines() << side.trace();
    gui->write_line("get qx.ui.lang");
    EXPECT_EQ(gui->wait_for("value "), "value qx.ui.lang - 1") << gui->lines();
    gui->child().close_input();
    EXPECT_FALSE(gui->wait_for("done").empty()) << gui->lines();
}

}  // namespace
}  // namespace service::two
