// tests/service/served_service.h: an in-process service whose network
// side is the real connection manager on a loopback port, for the tests
// that open incoming sessions against it with a viewing side of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "app/launcher.h"
#include "app/roles/roles.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "desktop/session_provider_scope.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "service/admission/profile_store.h"
#include "service/hub/service.h"
#include "service/platform/trace_files.h"
#include "service/sessions/backend_control.h"
#include "service/sessions/session_record.h"
#include "tests/service/session_viewer.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/vexnet/vsock_fixture.h"

namespace service {

using ::test::pause_ms;

// An in-process service whose network side is the real connection manager
// listening on a loopback port, over a layered store in `folder`.
class served_t {
public:
    // `backend`: the program backends start from; empty: the stand-in.
    // `adjust` changes the service's options last.
    explicit served_t(const std::function<void(app::config_store_t&)>& prepare = {},
                      const std::string& backend_program = "",
                      const std::function<void(service_options_t&)>& adjust = {}) {
        // The stand-in backend opens the namespace of this version.
        (void)app::record_program_version();
        uint16_t port = 0;
        vexnet::test::run_in_fiber(
            [&](fiber::scheduler_t&) { port = vexnet::test::closed_port(); });
        port_ = port;
        const std::string& defaults = app::config_default_table();
        (void)store_.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        (void)store_.add_file_layer(app::config_layer_system, folder_.file("system.conf").c_str());
        (void)store_.add_file_layer(app::config_layer_service, folder_.file("service.conf").c_str(),
                                    true);
        const std::string& profiles = app::config_profile_table();
        (void)store_.add_table_layer(app::config_layer_profiles, profiles.data(), profiles.size());
        vexnet::test::mgr_store_t net;
        net.values["qx.vexnet.pkey"] = vexnet::test::stored_identity(1).key_pem;
        net.values["qx.vexnet.cert"] = vexnet::test::stored_identity(1).cert_pem;
        net.values["qx.vexnet.listen_port"] = std::to_string(port);
        net.values["qx.vexnet.boot_addrs"] = "127.0.0.1:1";
        net.values["qx.vexnet.conn_methods"] = "direct:1!";
        net.values["qx.features.discovery"] = "false";
        net.values["qx.security.login_enabled"] = "true";
        for (const auto& [key, value] : net.values)
            set(key, value);
        set_trace_folders(folder_.path().c_str(), folder_.path().c_str());
        if (prepare)
            prepare(store_);
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        signal_read_ = fds[0];
        signal_write_ = fds[1];
        service_options_t o;
        o.prefix = names_.prefix();
        o.signal_fd = signal_read_;
        o.store = &store_;
        o.row_check = [](const base::process_handle_t& h) { return h.pid > 0; };
        // A test's next front end may start more than the real 10 s after
        // the last one left on a loaded machine: the service waits for it.
        o.idle_ms = 10 * ::test::wait_ceiling_ms;
        o.make_network = [this] { return make_manager_network(store_, "", "quenlix/test"); };
        // Backends are the stand-in, in this user's own desktop session
        // (no system bus: the fallback's).
        desktop_sessions_ = std::make_unique<desktop::session_provider_scope_t>(nullptr);
        char* standin = realpath(::test::helper_path("service_standin_backend").c_str(), nullptr);
        EXPECT_TRUE(standin);
        const std::string backend = !backend_program.empty() ? backend_program
                                    : standin                ? standin
                                                             : "";
        free(standin);
        o.make_launcher = [backend](ipc::ipc_namespace_t& space) {
            auto launcher = std::make_unique<app::process_launcher_t>(&space, "/bin/false");
            launcher->set_backend_program(backend);
            return std::unique_ptr<launcher_t>(std::move(launcher));
        };
        if (adjust)
            adjust(o);
        hub_ = std::make_unique<service_t>(std::move(o));
        // The local service ends at once when it is alone in its namespace.
        EXPECT_TRUE(space_.open(names_.prefix(), false));
        base::process_handle_t h;
        h.pid = getpid();
        h.tag = 4242;
        EXPECT_TRUE(space_.register_self(ipc::process_kind_t::control, h));
        thread_ = std::thread([this] { (void)hub_->run(); });
        (void)::test::wait_until([&] { return trace.contains("connection manager started"); });
        EXPECT_TRUE(trace.contains("connection manager started")) << trace.contents();
    }
    ~served_t() {
        signalfd_siginfo record{};
        record.ssi_signo = SIGTERM;
        record.ssi_pid = uint32_t(getpid());
        EXPECT_EQ(write(signal_write_, &record, sizeof record), ssize_t(sizeof record));
        thread_.join();
        close(signal_read_);
        close(signal_write_);
        set_trace_folders("", "");
    }
    void set(const std::string& key, const std::string& value,
             int32_t layer = app::config_layer_system) {
        EXPECT_TRUE(store_.set_text(layer, key.c_str(), value.c_str()));
    }
    std::string get(const std::string& key) const {
        base::string_t value;
        return store_.get(key.c_str(), value) ? value.c_str() : "";
    }
    uint16_t port() const { return port_; }
    base::string_t prefix() const { return names_.prefix(); }
    service_t& hub() { return *hub_; }
    // One of the service's journals, "" while it does not exist.
    std::string trace_file(const char* name = "connection_trace.txt") const {
        std::string text;
        if (FILE* f = fopen(folder_.file(name).c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
                text.append(buffer, n);
            fclose(f);
        }
        return text;
    }

    test::trace_capture_t trace;

private:
    // Outlives the hub, which asks it.
    std::unique_ptr<desktop::session_provider_scope_t> desktop_sessions_;
    test::name_scope_t names_{"qxs"};
    test::temp_dir_t folder_;
    app::config_store_t store_;
    ipc::ipc_namespace_t space_;
    uint16_t port_ = 0;
    int signal_read_ = -1;
    int signal_write_ = -1;
    std::unique_ptr<service_t> hub_;
    std::thread thread_;
};

// The restart's pauses (stop checks, desktop-session polls) at a hundredth,
// and dead backends reaped as the real program does on SIGCHLD (a zombie
// keeps its namespace row, so no new backend could register).
struct fast_backend_waits_t {
    explicit fast_backend_waits_t(uint32_t divisor = 100) {
        set_backend_wait_divisor(divisor);
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = [](int) { app::reap_children(); };
        sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigaction(SIGCHLD, &sa, &saved_);
    }
    ~fast_backend_waits_t() {
        sigaction(SIGCHLD, &saved_, nullptr);
        set_backend_wait_divisor(1);
    }
    struct sigaction saved_ {};
};

// An admitted session by password whose backend sent its capability words.
inline void admit(served_t& served, viewing::viewer_t& v, uint32_t client_id) {
    ASSERT_TRUE(v.open(viewing::request(client_id)));
    bool accepted = false;
    ASSERT_TRUE(viewing::prove(v, viewing::password, &accepted));
    ASSERT_TRUE(accepted) << served.trace.contents();
    ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
}
// The profile "_default" accepts `password`.
inline void with_password(app::config_store_t& store) {
    EXPECT_TRUE(store.set_text(app::config_layer_system, "qx.features.unattended", "true"));
    EXPECT_TRUE(store.set_text(app::config_layer_system, "qx.security.interactive_access", "2"));
    permission_profile_store_t profiles(&store);
    profiles.set_profile_password("_default", viewing::password);
}

// The password of with_password, then a two-factor code from the key
// `test_two_factor_key` (hex).
inline constexpr const char* test_two_factor_key = "0102030405060708090a0b0c0d0e0f";
inline void with_two_factor(app::config_store_t& store) {
    with_password(store);
    EXPECT_TRUE(store.set_text(app::config_layer_system, "qx.features.two_factor_auth", "true"));
    EXPECT_TRUE(
        store.set_text(app::config_layer_service, "qx.vexnet.two_factor_key", test_two_factor_key));
}

// Stores `token` (created a second ago) and the feature record it restores
// as the volatile token of the peer with certificate fingerprint `mine`.
inline void store_volatile_token(served_t& served, const std::string& mine,
                                 const base::shared_buffer_t& token,
                                 const ipc::ipc_permissions_pkt_t& record) {
    const uint64_t created = base::now_us() - 1000000;
    const base::shared_buffer_t entry = base::shared_buffer_t::concat(
        token, base::shared_buffer_t::from_bytes(&created, sizeof created));
    served.set("qx.vexnet.accept_volatile_tokens", mine + ":" + base::to_hex(entry).c_str(),
               app::config_layer_service);
    served.set("qx.vexnet.accept_volatile_tokens_info",
               mine + ":" + base::to_hex(serialise_feature_record(record)).c_str(),
               app::config_layer_service);
}

}  // namespace service
