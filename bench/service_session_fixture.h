// bench/service_session_fixture.h: an in-process service with the stand-in
// backend on loopback (optionally online at a relay) and the viewing side
// of one session up to the backend's capability words, for the session and
// routing benchmarks. This process holds the tray row of its desktop
// session. The stand-in backend is the tests' helper (QX_STANDIN_BACKEND,
// else ../tests/service_standin_backend beside this binary's folder).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "app/launcher.h"
#include "app/roles/roles.h"
#include "base/log/log.h"
#include "base/system/folders.h"
#include "bench/vsock_pair.h"
#include "desktop/session_provider_scope.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "service/admission/access_password.h"
#include "service/admission/admission_msgs.h"
#include "service/admission/profile_store.h"
#include "service/admission/session_auth.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/hub/service.h"
#include "service/sessions/service_session.h"

namespace bench_session {

inline constexpr const char* password = "Sesame-Open-42";

inline std::string standin_path() {
    if (const char* p = getenv("QX_STANDIN_BACKEND"))
        return p;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/tests/service_standin_backend";
}

// One in-process local service on its own thread; with a relay, online
// there.
class bench_service_t {
public:
    // `identity`: which of bench::identity's certificates it uses;
    // `with_password`: the profile "_default" accepts `password`.
    explicit bench_service_t(const bench::relay_settings_t& relay = {}, int identity = 1,
                             bool with_password = true) {
        base::log_set_max_level(base::log_error);
        (void)app::record_program_version();
        char folder[] = "/tmp/qx_bench_XXXXXX";
        folder_ = mkdtemp(folder);
        port_ = bench::free_port();
        const std::string& defaults = app::config_default_table();
        (void)store_.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        (void)store_.add_file_layer(app::config_layer_system, (folder_ + "/system.conf").c_str());
        (void)store_.add_file_layer(app::config_layer_service, (folder_ + "/service.conf").c_str(),
                                    true);
        const std::string& profiles = app::config_profile_table();
        (void)store_.add_table_layer(app::config_layer_profiles, profiles.data(), profiles.size());
        const bench::identity_t& id = bench::identity(identity);
        const std::pair<const char*, std::string> settings[] = {
            {"qx.vexnet.pkey", base::private_key_to_pem_text(id.key.get()).c_str()},
            {"qx.vexnet.cert", base::certificate_to_pem_text(id.certificate.get()).c_str()},
            {"qx.vexnet.listen_port", std::to_string(port_)},
            {"qx.vexnet.boot_addrs", "127.0.0.1:" + std::to_string(relay.port ? relay.port : 1)},
            {"qx.vexnet.conn_methods",
             "direct:" + std::to_string(relay.port ? relay.port : 1) + "!"},
            {"qx.vexnet.ca_certs", relay.ca},
            {"qx.features.discovery", "false"},
            {"qx.security.login_enabled", "true"},
            {"qx.features.unattended", "true"},
            {"qx.security.interactive_access", "2"},
            {"qx.features.trace.connection", "false"},
        };
        for (const auto& [key, value] : settings)
            (void)store_.set_text(app::config_layer_system, key, value.c_str());
        if (with_password)
            service::permission_profile_store_t(&store_).set_profile_password("_default", password);
        // The own user's desktop session, as without a system bus.
        static desktop::session_provider_scope_t* sessions =
            new desktop::session_provider_scope_t(nullptr);  // lives until exit
        (void)sessions;
        int fds[2];
        (void)pipe2(fds, O_NONBLOCK | O_CLOEXEC);
        signal_read_ = fds[0];
        signal_write_ = fds[1];
        static int instances = 0;
        prefix_ = "qxb" + std::to_string(getpid()) + "n" + std::to_string(instances++);
        const std::string& prefix = prefix_;
        service::service_options_t o;
        o.prefix = prefix.c_str();
        o.signal_fd = signal_read_;
        o.store = &store_;
        o.row_check = [](const base::process_handle_t& h) { return h.pid > 0; };
        o.make_network = [this] {
            return service::make_manager_network(store_, "", "quenlix/bench");
        };
        const std::string backend = standin_path();
        o.make_launcher = [backend](ipc::ipc_namespace_t& space) {
            auto launcher = std::make_unique<app::process_launcher_t>(&space, "/bin/false");
            launcher->set_backend_program(backend);
            return std::unique_ptr<service::launcher_t>(std::move(launcher));
        };
        hub_ = std::make_unique<service::service_t>(std::move(o));
        (void)space_.open(prefix.c_str(), false);
        (void)space_.register_self(ipc::process_kind_t::control, tray_handle());
        thread_ = std::thread([this] { (void)hub_->run(); });
        // The TCP acceptor is up once a connect succeeds.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~bench_service_t() {
        signalfd_siginfo record{};
        record.ssi_signo = SIGTERM;
        record.ssi_pid = uint32_t(getpid());
        (void)write(signal_write_, &record, sizeof record);
        thread_.join();
        close(signal_read_);
        close(signal_write_);
        space_.close();
        base::remove_tree(folder_.c_str());
    }
    uint16_t port() const { return port_; }
    const std::string& prefix() const { return prefix_; }
    void set(const char* key, const char* value) {
        (void)store_.set_text(app::config_layer_system, key, value);
    }
    // The row this process holds as the tray of its desktop session.
    base::process_handle_t tray_handle() const {
        base::process_handle_t h;
        h.pid = getpid();
        h.tag = 4242;
        return h;
    }
    service::service_t& hub() { return *hub_; }
    // The client ID the relay gave the service; 0 before it is online (the
    // state may say online before the welcome's ID is stored: "0" until then).
    uint32_t client_id() {
        for (int i = 0; i < 1000; ++i) {
            base::string_t id;
            if (store_.get("qx.vexnet.relay.state", id) && id == base::string_t("2") &&
                store_.get("qx.vexnet.id", id) && id != base::string_t("0"))
                return uint32_t(std::stoul(id.c_str()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

private:
    std::string folder_;
    std::string prefix_;
    uint16_t port_ = 0;
    app::config_store_t store_;
    ipc::ipc_namespace_t space_;
    int signal_read_ = -1;
    int signal_write_ = -1;
    std::unique_ptr<service::service_t> hub_;
    std::thread thread_;
};

inline bench_service_t& shared_service() {
    static bench_service_t service;
    return service;
}

template <typename T>
base::ref_ptr_t<T> next_packet(const void* queue) {
    fiber::timer_t t;
    t.start(20000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
            return nullptr;
        if (auto p = service::packet_from<T>(queue, m))
            return p;
    }
}

inline base::ref_ptr_t<vexnet::blob_msg_t> next_record(const void* queue) {
    fiber::timer_t t;
    t.start(20000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
            return nullptr;
        if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, queue))
            return blob;
    }
}

// The viewing side of one session: the password road up to the backend's
// capability words. False when a step did not come.
struct viewer_t {
    explicit viewer_t(const bench::relay_settings_t& relay = {}) : mgr(0, 0, relay) {}
    bench::bench_mgr_t mgr;
    vexnet::any_socket_ref_t socket;
    vexnet::send_queue_ref_t queue;

    bool connect(uint16_t port) {
        return connect_to(vexnet::address_t::from_ip(vexnet::ip_address_t::v4(127, 0, 0, 1), port));
    }
    bool connect_to(const vexnet::address_t& address) {
        socket = new vexnet::any_socket_t(mgr.mgr.get(), vexnet::framing_varint);
        socket->connect(address, vexnet::conn_attr_t());
        if (!bench::wait_for<vexnet::connect_msg_t>(socket.get(), 20000))
            return false;
        queue = new vexnet::send_queue_t(socket.get(), true);
        service::admission::install_peer_link(*queue);
        return true;
    }
    bool admit(uint16_t port, uint32_t client_id) { return connect(port) && prove(client_id); }
    bool prove(uint32_t client_id) {
        prot::ipc_user_identity_t id;
        id.flag = true;
        id.number = client_id;
        (void)queue->enqueue(
            prot::sess_hello_pkt_t(id, 0, prot::client_caps_t::own(), prot::ipc_properties_t(), 1),
            3, 0);
        auto challenge = next_packet<prot::sess_pkt_03_t>(queue.get());
        if (!challenge)
            return false;
        const base::shared_buffer_t digest = service::password_digest(
            password, base::shared_buffer_t::from_bytes(challenge->second.data(), 16));
        const base::shared_buffer_t client_nonce = base::shared_buffer_t::from_bytes("01234567", 8);
        (void)queue->enqueue(
            prot::sess_pkt_04_t(client_nonce,
                                service::password_proof(digest, challenge->first, client_nonce),
                                false),
            3, 0);
        return next_packet<service::sess_raw_05_t>(queue.get()) &&
               next_packet<ipc::session_peer_features_pkt_t>(queue.get());
    }
    void close() {
        queue = nullptr;
        if (socket)
            socket->close();
        socket = nullptr;
    }
};

}  // namespace bench_session
