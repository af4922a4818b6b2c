// Session relay figures for the two-service milestone, each beside its
// baseline in the same run:
// - through both services: 60 KiB session records from a front end (this
//   process, speaking the front end's IPC packets) through service A's
//   outgoing session and service B's incoming session to B's stand-in
//   backend and back (the backend echoes); A, B and quenlix-relay are the
//   real programs, each service with its own prefix; by IP and by client
//   ID through the relay;
// - through one service: the same records from a viewing side of this
//   process through a running session of an in-process service to the
//   stand-in backend and back, counting heap allocations per record (all
//   of them, and those of at least 60 KiB: a new buffer that can hold the
//   record, a copy into another object) for the viewing side and the
//   service together (the backend, another process, is not counted; the
//   counts need the process's own malloc and read 0 in a sanitizer
//   build); by IP and through an in-process relay;
// - the baseline: the same records over a bare virtual-socket pair echoed
//   by its far end, by IP and through the in-process relay.
// The programs are the build's: ../app/quenlix, ../app/quenlix-keepalive
// and ../relay/quenlix-relay beside this binary's folder; the stand-in
// backend is the tests' helper (QX_STANDIN_BACKEND, else
// ../tests/service_standin_backend).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "app/launcher.h"
#include "app/roles/roles.h"
#include "base/log/log.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "bench/service_session_fixture.h"
#include "bench/support/child_process.h"
#include "bench/vsock_pair.h"
#include "desktop/session_provider_scope.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "service/admission/access_password.h"
#include "service/admission/admission_msgs.h"
#include "service/admission/profile_store.h"
#include "service/admission/session_auth.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/hub/service.h"
#include "tests/relay/relay_fixture.h"

// ---- Allocation counts: the process's malloc family, counted and passed
// on to the C library's own.
namespace {

constexpr size_t record_bytes = 60 * 1024;
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> record_sized{0};

[[maybe_unused]] inline void count_allocation(size_t bytes) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (bytes >= record_bytes)
        record_sized.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(QX_ASAN)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t bytes) {
    count_allocation(bytes);
    return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t size) {
    count_allocation(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t bytes) {
    count_allocation(bytes);
    return __libc_realloc(p, bytes);
}
void* memalign(size_t alignment, size_t bytes) {
    count_allocation(bytes);
    return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(size_t alignment, size_t bytes) {
    count_allocation(bytes);
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** out, size_t alignment, size_t bytes) {
    count_allocation(bytes);
    void* p = __libc_memalign(alignment, bytes);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace {

using bench_session::bench_service_t;
using bench_session::password;
using bench_session::standin_path;

// Records in flight at once: the viewing side keeps this many ahead.
constexpr uint32_t window = 8;

// `relative` to the build folder (the parent of this binary's folder).
std::string built(const std::string& relative) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/" + relative;
}

// The next message of this fiber from `queue` that `take` accepts; null
// after 20 s.
template <typename F>
bool next_from(const F& take) {
    fiber::timer_t t;
    t.start(20000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
            return false;
        if (take(m))
            return true;
    }
}

// The viewing side admitted by password: a queue whose records reach the
// backend. Null when a step did not come.
vexnet::send_queue_ref_t admitted_queue(vexnet::connection_mgr_t& mgr, const vexnet::address_t& to,
                                        vexnet::any_socket_ref_t& socket) {
    socket = new vexnet::any_socket_t(&mgr, vexnet::framing_varint);
    socket->connect(to, vexnet::conn_attr_t());
    if (!bench::wait_for<vexnet::connect_msg_t>(socket.get(), 20000))
        return nullptr;
    vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
    service::admission::install_peer_link(*queue);
    prot::ipc_user_identity_t identity;
    identity.flag = true;
    identity.number = 2626;
    (void)queue->enqueue(prot::sess_hello_pkt_t(identity, 0, prot::client_caps_t::own(),
                                                prot::ipc_properties_t(), 1),
                         3, 0);
    base::ref_ptr_t<prot::sess_pkt_03_t> challenge;
    if (!next_from([&](const fiber::msg_ref_t& m) {
            return bool(challenge = service::packet_from<prot::sess_pkt_03_t>(queue.get(), m));
        }))
        return nullptr;
    const base::shared_buffer_t digest = service::password_digest(
        password, base::shared_buffer_t::from_bytes(challenge->second.data(), 16));
    const base::shared_buffer_t nonce = base::shared_buffer_t::from_bytes("26262626", 8);
    (void)queue->enqueue(
        prot::sess_pkt_04_t(nonce, service::password_proof(digest, challenge->first, nonce), false),
        3, 0);
    const bool admitted =
        next_from([&](const fiber::msg_ref_t& m) {
            return bool(service::packet_from<service::sess_raw_05_t>(queue.get(), m));
        }) &&
        next_from([&](const fiber::msg_ref_t& m) {
            return bool(service::packet_from<ipc::session_peer_features_pkt_t>(queue.get(), m));
        });
    return admitted ? queue : nullptr;
}

// Streams 60 KiB records out of `out`, `window` in flight, each counted
// once a record of that size comes back to `back`; `echo` (may be null)
// is the far end's queue, which sends each record back itself.
void stream_records(benchmark::State& state, vexnet::send_queue_t& out, const void* back,
                    vexnet::send_queue_t* echo) {
    const std::vector<uint8_t> record(record_bytes, 0x42);
    const void* far = echo;
    uint64_t sent = 0, returned = 0;
    const uint64_t allocations_0 = allocations.load();
    const uint64_t record_sized_0 = record_sized.load();
    for (auto _ : state) {
        while (sent - returned < window) {
            (void)out.push(record.data(), uint32_t(record.size()), 5, 0);
            ++sent;
        }
        const uint64_t target = returned + 1;
        while (returned < target) {
            fiber::msg_ref_t m = fiber::receive(false);
            auto* blob = m ? fiber::msg_as<vexnet::blob_msg_t>(m) : nullptr;
            if (!blob)
                continue;
            if (echo && blob->source() == far)
                (void)echo->push(blob->bytes.data(), uint32_t(blob->bytes.size()), 5, 0);
            else if (blob->source() == back && blob->bytes.size() == record_bytes)
                ++returned;
        }
    }
    const double records = double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record_bytes));
    state.counters["allocations_per_record"] = double(allocations.load() - allocations_0) / records;
    state.counters["record_sized_per_record"] =
        double(record_sized.load() - record_sized_0) / records;
}

// Through the service to the backend and back.
void session_relay(benchmark::State& state, bool by_relay) {
    std::unique_ptr<relay::test::relay_runner_t> relay;
    bench::relay_settings_t settings;
    if (by_relay) {
        relay = std::make_unique<relay::test::relay_runner_t>();
        settings = {relay->port(), relay::test::shared_identity().ca_pem};
    }
    // The records are data on the session's own channel: no tunnels here.
    bench_service_t service(settings);
    service.set("qx.features.vpn", "false");
    service.set("qx.features.tcp_tun", "false");
    const vexnet::address_t to =
        by_relay
            ? vexnet::address_t::from_client_id(service.client_id())
            : vexnet::address_t::from_ip(vexnet::ip_address_t::v4(127, 0, 0, 1), service.port());
    bench::in_fiber([&] {
        bench::bench_mgr_t viewer(0, 0, settings);
        if (by_relay && (to.client_id() == 0 || !bench::wait_online(*viewer.mgr))) {
            state.SkipWithError("not online");
            return;
        }
        vexnet::any_socket_ref_t socket;
        vexnet::send_queue_ref_t queue = admitted_queue(*viewer.mgr, to, socket);
        if (!queue) {
            state.SkipWithError("no admission");
            return;
        }
        stream_records(state, *queue, queue.get(), nullptr);
        queue = nullptr;
        socket->close();
    });
}

// The same records over a bare virtual-socket pair, echoed by its far end.
void bare_relay(benchmark::State& state, bool by_relay) {
    std::unique_ptr<relay::test::relay_runner_t> relay;
    bench::relay_settings_t settings;
    if (by_relay) {
        relay = std::make_unique<relay::test::relay_runner_t>();
        settings = {relay->port(), relay::test::shared_identity().ca_pem};
    }
    bench::in_fiber([&] {
        bench::pair_t pair(settings);
        if (!pair.open()) {
            state.SkipWithError("no pair");
            return;
        }
        vexnet::send_queue_ref_t a(new vexnet::send_queue_t(pair.client.get(), true));
        vexnet::send_queue_ref_t b(new vexnet::send_queue_t(pair.server.get(), true));
        stream_records(state, *a, a.get(), b.get());
        a = nullptr;
        b = nullptr;
    });
}

// ---- Through both services: the real programs

std::string read_text(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        fclose(f);
    }
    return text;
}

void write_text(const std::string& path, const std::string& text) {
    if (FILE* f = fopen(path.c_str(), "w")) {
        (void)fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

// A program of the build in the background, its output into a file.
using background_t = bench::child_t;

// One side: its own prefix, HOME and settings, a registered keep-alive
// process in the tray's place, then the service.
class side_t {
public:
    side_t(const std::string& prefix, const std::string& settings, bool controlled)
        : prefix_(prefix),
          folder_(std::string(base::home_folder().c_str()) + "/.quenlix_" + prefix) {
        char home[] = "/tmp/qx_side_XXXXXX";
        home_ = mkdtemp(home);
        port_ = bench::free_port();
        base::make_directories(folder_.c_str());
        write_text(folder_ + "/system.conf", "qx.vexnet.listen_port=" + std::to_string(port_) +
                                                 "\nqx.features.discovery=false\n" + settings);
        if (controlled) {
            app::config_store_t store;
            const std::string& defaults = app::config_default_table();
            (void)store.add_table_layer(app::config_layer_defaults, defaults.data(),
                                        defaults.size());
            (void)store.add_file_layer(app::config_layer_system,
                                       (folder_ + "/system.conf").c_str());
            (void)store.add_file_layer(app::config_layer_service,
                                       (folder_ + "/service.conf").c_str(), true);
            const std::string& profiles = app::config_profile_table();
            (void)store.add_table_layer(app::config_layer_profiles, profiles.data(),
                                        profiles.size());
            service::permission_profile_store_t(&store).set_profile_password("_default", password);
        }
        std::vector<std::string> env = {"QX_PREFIX=" + prefix, "HOME=" + home_,
                                        "PATH=/usr/bin:/bin",
                                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_ + "/no_bus"};
        if (controlled)
            env.push_back("QX_BACKEND_PROGRAM=" + standin_path());
        tray_ = std::make_unique<background_t>(
            std::vector<std::string>{built("app/quenlix-keepalive"), "4"}, env, home_ + "/tray");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        service_ = std::make_unique<background_t>(
            std::vector<std::string>{built("app/quenlix"), "--local-service"}, env,
            home_ + "/service");
    }
    ~side_t() {
        service_.reset();
        tray_.reset();
        base::remove_tree(folder_.c_str());
        base::remove_tree(home_.c_str());
    }
    // The client ID the relay gave the service; 0 when it never went online.
    uint32_t wait_online() const {
        for (int i = 0; i < 1000; ++i) {
            const std::string conf = read_text(folder_ + "/system.conf");
            const size_t at = conf.find("qx.vexnet.id=");
            if (conf.find("qx.vexnet.relay.state=2") != std::string::npos &&
                at != std::string::npos)
                return uint32_t(std::stoul(conf.substr(at + 13)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    const std::string& prefix() const { return prefix_; }
    uint16_t port() const { return port_; }

private:
    std::string prefix_, folder_, home_;
    uint16_t port_ = 0;
    std::unique_ptr<background_t> tray_, service_;
};

// quenlix-relay on loopback, then B and A online at it.
class two_services_t {
public:
    two_services_t() {
        char state[] = "/tmp/qx_relay_XXXXXX";
        state_ = mkdtemp(state);
        relay_ = std::make_unique<background_t>(
            std::vector<std::string>{built("relay/quenlix-relay"), "--listen", "127.0.0.1:0",
                                     "--state", state_},
            std::vector<std::string>{"PATH=/usr/bin:/bin"}, state_ + "/output");
        std::string client;
        for (int i = 0; i < 500 && client.find("ca_certs") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            client = read_text(state_ + "/client.conf");
        }
        const std::string tag = std::to_string(getpid());
        b_ = std::make_unique<side_t>("qxtwob" + tag,
                                      client +
                                          "\nqx.security.login_enabled=true\n"
                                          "qx.features.unattended=true\n"
                                          "qx.security.interactive_access=2\n"
                                          "qx.features.trace.connection=false\n"
                                          "qx.features.vpn=false\nqx.features.tcp_tun=false\n",
                                      true);
        a_ = std::make_unique<side_t>("qxtwoa" + tag, client + "\nqx.vexnet.direct=false\n", false);
        b_id_ = b_->wait_online();
        online_ = b_id_ != 0 && a_->wait_online() != 0;
    }
    ~two_services_t() {
        a_.reset();
        b_.reset();
        relay_.reset();
        base::remove_tree(state_.c_str());
    }
    bool online() const { return online_; }
    const side_t& a() const { return *a_; }
    std::string address(bool by_relay) const {
        return by_relay ? std::to_string(b_id_) : "127.0.0.1:" + std::to_string(b_->port());
    }

private:
    std::string state_;
    std::unique_ptr<background_t> relay_;
    std::unique_ptr<side_t> b_, a_;
    uint32_t b_id_ = 0;
    bool online_ = false;
};

// This process as A's front end: registered in A's namespace, asks for a
// session, proves B's password and announces itself ready.
class frontend_t {
public:
    ~frontend_t() {
        if (socket_)
            socket_->unbind();
        if (stream_)
            stream_->close();
        space_.close();
    }
    // True once A announced the running session.
    bool open(const std::string& prefix, const std::string& address) {
        const base::process_handle_t own = base::process_handle_from_pid(getpid());
        if (!space_.open_existing(prefix.c_str(), false) ||
            !space_.register_self(ipc::process_kind_t::frontend, own))
            return false;
        const base::process_handle_t service =
            space_.find_process(ipc::process_kind_t::service, ipc::any_session);
        stream_ = new ipc::ipc_stream_t(vexnet::framing_u32);
        try {
            stream_->connect(space_, own, service);
        } catch (const std::exception&) {
            return false;
        }
        socket_ = new ipc::ipc_socket_t(stream_.get(), true);
        service::install_wrappers<ipc::ipc_auth_request_pkt_t, ipc::ipc_session_info_pkt_t,
                                  ipc::ipc_result_pkt_t, prot::session_frame_pkt_t>(*socket_);
        ipc::ipc_session_request_pkt_t request;
        request.kind = 1;
        request.value = 61;
        request.address = vexnet::address_t::from_text(address.c_str());
        request.identity.name = "bench";
        // A lost socket shows as the session that never starts.
        (void)socket_->send(request);
        for (;;) {
            fiber::msg_ref_t p;
            if (!next_from([&](const fiber::msg_ref_t& m) { return bool(p = decoded(m)); }))
                return false;
            if (auto challenge = service::packet_from<ipc::ipc_auth_request_pkt_t>(socket(), p)) {
                if (challenge->kind == ipc::ipc_auth_request_pkt_t::authenticate)
                    answer(*challenge);
            } else if (service::packet_from<ipc::ipc_session_info_pkt_t>(socket(), p)) {
                // A lost socket shows as the session that never starts.
                (void)socket_->send(ipc::ipc_recording_outgoing_pkt_t(false, ""));
                return true;
            } else if (service::packet_from<ipc::ipc_result_pkt_t>(socket(), p)) {
                return false;
            }
        }
    }
    // Streams like stream_records, as IPC 0x03 on the front end's channel.
    void stream(benchmark::State& state) {
        prot::session_frame_pkt_t frame;
        const std::vector<uint8_t> record(record_bytes, 0x42);
        frame.payload = base::shared_buffer_t::from_bytes(record.data(), uint32_t(record.size()));
        frame.channel = 5;
        uint64_t sent = 0, returned = 0;
        for (auto _ : state) {
            while (sent - returned < window) {
                // A lost socket shows as frames that never come back.
                (void)socket_->send(frame);
                ++sent;
            }
            while (returned < sent - window + 1) {
                fiber::msg_ref_t p;
                if (!next_from([&](const fiber::msg_ref_t& m) { return bool(p = decoded(m)); })) {
                    state.SkipWithError("no echo");
                    return;
                }
                auto echo = service::packet_from<prot::session_frame_pkt_t>(socket(), p);
                if (echo && echo->payload.size() == record_bytes)
                    ++returned;
            }
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record_bytes));
    }

private:
    const void* socket() const { return socket_.get(); }
    fiber::msg_ref_t decoded(const fiber::msg_ref_t& m) {
        return fiber::msg_as_from<vexnet::data_msg_t>(m, stream_.get()) ? socket_->on_message(m)
                                                                        : nullptr;
    }
    void answer(const ipc::ipc_auth_request_pkt_t& challenge) {
        const base::shared_buffer_t nonce = base::shared_buffer_t::from_bytes("26262626", 8);
        base::shared_buffer_t proofs;
        for (uint32_t at = 0; at + 16 <= challenge.block_c.size(); at += 16) {
            const base::shared_buffer_t digest = service::password_digest(
                password, base::shared_buffer_t::from_bytes(challenge.block_c.data() + at, 16));
            proofs = base::shared_buffer_t::concat(
                proofs, service::password_proof(digest, challenge.block_b, nonce));
        }
        // A lost socket shows as the session that never starts.
        (void)socket_->send(ipc::ipc_password_answer_pkt_t(nonce, proofs, false));
    }

    ipc::ipc_namespace_t space_;
    base::ref_ptr_t<ipc::ipc_stream_t> stream_;
    base::ref_ptr_t<ipc::ipc_socket_t> socket_;
};

void two_services_relay(benchmark::State& state, bool by_relay) {
    (void)app::record_program_version();
    const desktop::session_provider_scope_t sessions(nullptr);
    two_services_t services;
    if (!services.online()) {
        state.SkipWithError("not online");
        return;
    }
    bench::in_fiber([&] {
        frontend_t frontend;
        if (!frontend.open(services.a().prefix(), services.address(by_relay))) {
            state.SkipWithError("no session");
            return;
        }
        frontend.stream(state);
    });
}

void BM_session_relay_60k_by_ip(benchmark::State& state) { session_relay(state, false); }
void BM_bare_socket_60k_by_ip(benchmark::State& state) { bare_relay(state, false); }
void BM_session_relay_60k_through_relay(benchmark::State& state) { session_relay(state, true); }
void BM_bare_socket_60k_through_relay(benchmark::State& state) { bare_relay(state, true); }
void BM_two_services_60k_by_ip(benchmark::State& state) { two_services_relay(state, false); }
void BM_two_services_60k_through_relay(benchmark::State& state) { two_services_relay(state, true); }
BENCHMARK(BM_two_services_60k_by_ip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_two_services_60k_through_relay)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_session_relay_60k_by_ip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_bare_socket_60k_by_ip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_session_relay_60k_through_relay)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_bare_socket_60k_through_relay)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
