// Incoming sessions against the real `quenlix --local-service`: its own
// prefix and HOME, its settings written by the test, the fixed desktop
// session of this user and the stand-in backend behind QX_BACKEND_PROGRAM.
// The viewing side reaches it by IP on loopback and through quenlix-relay.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/system/folders.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "service/admission/profile_store.h"
#include "tests/app/cli_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/service/session_viewer.h"
#include "tests/support/child_process.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "vexnet/relay_conn.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::password;
using viewing::prove;
using viewing::request;
using viewing::same_record;
using viewing::viewer_t;

using ::test::pause_ms;

// A program of the build beside quenlix, by absolute path.
std::string built(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    const std::string out = real ? real : path;
    free(real);
    return out;
}

// The running service with its configuration folder.
class local_service_t {
public:
    // `settings`: extra system.conf lines; without `login` the installation
    // is fresh (no qx.security.login_enabled).
    explicit local_service_t(const std::string& settings, bool login = true) {
        uint16_t port = 0;
        vexnet::test::run_in_fiber(
            [&](fiber::scheduler_t&) { port = vexnet::test::closed_port(); });
        port_ = port;
        base::make_directories(folder_.c_str());
        // Without a relay of the test's own, none that answers.
        const std::string no_relay =
            settings.find("qx.vexnet.boot_addrs=") == std::string::npos
                ? "qx.vexnet.boot_addrs=127.0.0.1:1\nqx.vexnet.conn_methods=direct:1!\n"
                : "";
        ::test::write_file(folder_ + "/system.conf",
                           "qx.vexnet.listen_port=" + std::to_string(port) +
                               "\nqx.features.discovery=false\nqx.features.unattended=true\n"
                               "qx.security.interactive_access=2\n" +
                               (login ? "qx.security.login_enabled=true\n" : "") + no_relay +
                               settings);
        set_password();
        keepalive_ = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{app::test::quenlix_path() + "-keepalive"}, options());
        // Its row is made under the namespace names of the program's version;
        // it says when it is registered.
        EXPECT_TRUE(::test::wait_for_file_text(home_.file("stdout"), "registered"));
        service_ = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{app::test::quenlix_path(), "--local-service"}, options());
        EXPECT_TRUE(data_.wait_for_trace("connection manager started")) << data_.trace();
        if (const uint16_t listening = data_.listen_port())
            port_ = listening;
    }
    ~local_service_t() {
        if (service_) {
            service_->kill(SIGTERM);
            EXPECT_EQ(service_->wait_exit_for(::test::wait_ceiling_ms), 0) << data_.trace();
        }
        if (keepalive_) {
            keepalive_->kill(SIGTERM);
            (void)keepalive_->wait_exit_for(::test::wait_ceiling_ms);
        }
    }

    uint16_t port() const { return port_; }
    // The service's trace and what its children (the stand-in) said.
    std::string trace() const {
        return data_.trace() + "\n--- standard error:\n" + ::test::read_file(home_.file("stderr"));
    }
    std::string file(const std::string& name) const {
        return ::test::read_file(folder_ + "/" + name);
    }
    // The client ID the relay gave it; 0 when it never went online.
    uint32_t wait_online() const {
        uint32_t id = 0;
        (void)::test::wait_until([&] {
            const std::string conf = file("system.conf");
            const size_t at = conf.find("qx.vexnet.id=");
            if (conf.find("qx.vexnet.relay.state=2") == std::string::npos ||
                at == std::string::npos)
                return false;
            id = uint32_t(std::stoul(conf.substr(at + 13)));
            return true;
        });
        return id;
    }

private:
    bool registered(ipc::process_kind_t kind) const {
        ipc::ipc_namespace_t space;
        return space.open_existing(names_.prefix(), false) &&
               space.has_process(kind, ipc::any_session);
    }
    void set_password() {
        app::config_store_t store;
        const std::string& defaults = app::config_default_table();
        (void)store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        (void)store.add_file_layer(app::config_layer_system, (folder_ + "/system.conf").c_str());
        (void)store.add_file_layer(app::config_layer_service, (folder_ + "/service.conf").c_str(),
                                   true);
        const std::string& profiles = app::config_profile_table();
        (void)store.add_table_layer(app::config_layer_profiles, profiles.data(), profiles.size());
        permission_profile_store_t view(&store);
        view.set_profile_password("_default", password);
    }
    ::test::child_options_t options() const {
        ::test::child_options_t o;
        o.output_file = home_.file("stdout");
        o.error_file = home_.file("stderr");
        o.replace_env = true;
        o.env = {"QX_PREFIX=" + names_.text(), "HOME=" + home_.path(), "PATH=/usr/bin:/bin",
                 "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_.file("no_bus"),
                 "QX_BACKEND_PROGRAM=" + built(::test::helper_path("service_standin_backend"))};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                o.env.push_back(std::string(keep) + "=" + v);
        return o;
    }

    app::test::prefix_scope_t names_;
    // A HOME of this side's own: its data folder lies below it.
    ::test::temp_dir_t home_;
    app::test::data_folder_t data_{names_, home_.path()};
    std::string folder_ = data_.path();
    uint16_t port_ = 0;
    std::unique_ptr<::test::child_process_t> keepalive_;
    std::unique_ptr<::test::child_process_t> service_;
};

// The password road to a running session, then a record there and back.
void run_a_session(viewer_t& v, uint32_t client_id, const local_service_t& service) {
    ASSERT_TRUE(v.open(request(client_id))) << service.trace();
    bool accepted = false;
    ASSERT_TRUE(prove(v, password, &accepted)) << service.trace();
    ASSERT_TRUE(accepted) << service.trace();
    ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << service.trace();
    const std::vector<uint8_t> record{0x42, 7, 7, 7};
    v.send_raw(record.data(), uint32_t(record.size()), 6);
    EXPECT_TRUE(same_record(v.next_record(), record, 6)) << service.trace();
}

// A fresh installation (no qx.security.login_enabled) refuses.
TEST(local_service_session, a_fresh_installation_refuses_by_ip) {
    local_service_t service("", false);
    as_viewer([&] {
        viewer_t v(service.port());
        ASSERT_TRUE(v.open(request(9))) << service.trace();
        EXPECT_EQ(v.end_code(), 7) << service.trace();
    });
    EXPECT_NE(service.trace().find("login is off"), std::string::npos);
}

// By IP on loopback: the password road runs a session through the
// stand-in backend and journals it; three wrong proofs end with code 3 and
// the same client is then refused with code 12.
TEST(local_service_session, by_ip_the_password_road_runs_and_wrong_proofs_are_throttled) {
    local_service_t service("");
    as_viewer([&] {
        viewer_t v(service.port());
        run_a_session(v, 51, service);
    });
    (void)::test::wait_until(
        [&] { return service.file("connection_trace.txt").find("Passwd") != std::string::npos; });
    EXPECT_NE(service.file("connection_trace.txt").find("Passwd"), std::string::npos)
        << service.trace();
    as_viewer([&] {
        viewer_t v(service.port());
        ASSERT_TRUE(v.open(request(52)));
        for (int attempt = 0; attempt < 3; ++attempt)
            ASSERT_TRUE(prove(v, "not it", nullptr)) << attempt;
        EXPECT_EQ(v.end_code(), 3);
    });
    as_viewer([&] {
        viewer_t v(service.port());
        ASSERT_TRUE(v.open(request(52)));
        EXPECT_EQ(v.end_code(), 12) << service.trace();
    });
}

// By IP a peer proves no client ID: what it claims (ID 4711, "viewer") is
// neither handed to the backend nor traced; both name its address and say
// the identity is not verified.
TEST(local_service_session, by_ip_the_claimed_identity_is_dropped) {
    local_service_t service("");
    as_viewer([&] {
        viewer_t v(service.port());
        run_a_session(v, 4711, service);
    });
    EXPECT_TRUE(::test::wait_until([&] {
        return service.trace().find("standin: described peer 0 127.0.0.1 not verified") !=
               std::string::npos;
    })) << service.trace();
    EXPECT_NE(service.trace().find("the peer at 127.0.0.1 proves no client ID: its identity is "
                                   "not verified"),
              std::string::npos);
    (void)::test::wait_until(
        [&] { return service.file("connection_trace.txt").find("Passwd") != std::string::npos; });
    const std::string journal = service.file("connection_trace.txt");
    EXPECT_NE(journal.find("127.0.0.1"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("4711"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("viewer"), std::string::npos) << journal;
}

// Through quenlix-relay: while a peer by IP (from ::1) is throttled, a
// peer the relay vouches for, from another address, is admitted at once
// and its session runs.
TEST(local_service_session, through_the_relay_a_good_peer_is_not_held_up_by_a_bad_one) {
    ::test::temp_dir_t state;
    relay::relay_process_t relay(state.path());
    ASSERT_NE(relay.port, 0);
    local_service_t service("qx.vexnet.boot_addrs=" + relay.boot + "\nqx.vexnet.conn_methods=" +
                            relay.methods + "\nqx.vexnet.ca_certs=" + relay.ca + "\n");
    const uint32_t id = service.wait_online();
    ASSERT_NE(id, 0u) << service.trace();
    as_viewer([&] {
        viewer_t v(vexnet::address_t::from_ip(vexnet::test::loopback6(), service.port()), {});
        ASSERT_TRUE(v.open(request(61)));
        for (int attempt = 0; attempt < 3; ++attempt)
            ASSERT_TRUE(prove(v, "not it", nullptr)) << attempt;
        EXPECT_EQ(v.end_code(), 3);
    });
    as_viewer([&] {
        viewer_t v(vexnet::address_t::from_client_id(id), [&](vexnet::test::mgr_store_t& s) {
            s.values["qx.vexnet.boot_addrs"] = relay.boot;
            s.values["qx.vexnet.conn_methods"] = relay.methods;
            s.values["qx.vexnet.ca_certs"] = base::string_t(relay.ca.c_str()).unescape().c_str();
        });
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            vexnet::relay_conn_ref_t r = v.manager()->get_relay_conn();
            return r->state() == vexnet::client_conn_t::state_connected && r->client_id();
        }));
        run_a_session(v, 61, service);
    });
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace service
