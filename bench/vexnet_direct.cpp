// Direct links between two clients in network namespaces made for the run
// (root, ip and nft needed; without them each benchmark is skipped with
// the reason). Each client is a connection manager on a scheduler thread
// of its own inside its namespace; quenlix-relay runs in the namespace of
// the public side. Figures, each against a reference of the same run:
//  - switch cost: A sends a record every millisecond while the socket
//    moves to the dialled link; the longest gap between two records at B
//    against the median gap of the same stream, and the time from B's
//    managed connection coming up to the first record that arrives over it;
//  - throughput: 16 KiB records A -> B over the direct link against the
//    same socket kept on the relay tunnel, and against plain TLS between
//    the two namespaces (blocking OpenSSL, one thread each);
//  - time to the direct link (from the socket's connect_msg_t to its
//    move): a punched link behind two SYN-dropping NATs against a dialled
//    link on the veth pair, medians of the runs.
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "bench/support/no_sigpipe.h"
#include "bench/vsock_pair.h"
#include "tests/support/netns_topology.h"
#include "vexnet/conn_msgs.h"

extern char** environ;

namespace {

using bench::clock_type;
using topology_t = ::test::netns_topology_t;

// quenlix-relay in the topology's public namespace, with the client
// settings it printed; port 0 when it did not start.
class relay_child_t {
public:
    explicit relay_child_t(const topology_t& net) {
        char folder[] = "/tmp/qx-bench-relay-XXXXXX";
        if (!::mkdtemp(folder))
            return;
        dir_ = folder;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> args = topology_t::exec_in(net.relay_space());
        for (const std::string& a :
             {std::string(QX_RELAY_BINARY), std::string("--listen"), net.relay_host() + ":0",
              std::string("--state"), dir_ + "/state"})
            args.push_back(a);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = ::fdopen(out[0], "r");
        char line[8192];
        for (int i = 0; pid_ > 0 && i < 4 && std::fgets(line, sizeof line, output_); ++i) {
            std::string text(line);
            text.erase(text.find_last_not_of("\r\n") + 1);
            const size_t eq = text.find('=');
            const std::string key = text.substr(0, eq), value = text.substr(eq + 1);
            if (key == "port")
                port = uint16_t(std::stoi(value));
            else if (key == "qx.vexnet.boot_addrs")
                boot = value;
            else if (key == "qx.vexnet.conn_methods")
                methods = value;
            else if (key == "qx.vexnet.ca_certs")
                ca = base::string_t(value.c_str()).unescape().c_str();
        }
    }
    ~relay_child_t() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_)
            std::fclose(output_);
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    uint16_t port = 0;
    std::string boot, methods, ca;

private:
    std::string dir_;
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};

// A client's manager with identity `n` on every interface of its
// namespace, listening on 7070 when `listen`.
struct client_t {
    vexnet::test::connector_store_t store;
    std::unique_ptr<vexnet::connection_mgr_t> mgr;
    client_t(int n, bool listen, const relay_child_t& relay) {
        store.values["qx.vexnet.boot_addrs"] = relay.boot;
        store.values["qx.vexnet.conn_methods"] = relay.methods;
        store.values["qx.vexnet.ca_certs"] = relay.ca;
        store.values["qx.vexnet.pkey"] =
            base::private_key_to_pem_text(bench::identity(n).key.get()).c_str();
        store.values["qx.vexnet.cert"] =
            base::certificate_to_pem_text(bench::identity(n).certificate.get()).c_str();
        store.values["qx.vexnet.listen_port"] = "7070";
        store.values["qx.vexnet.listen_socket"] = listen ? "2" : "0";
        store.values["qx.vexnet.direct"] = "true";
        mgr.reset(new vexnet::connection_mgr_t(store, "", "bench", "quenlix/bench"));
    }
};

// Sleeps `ms` on the calling fiber.
void nap(uint32_t ms) {
    fiber::timer_t t;
    t.start(ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || (m->is<fiber::timer_t::expired_msg_t>() &&
                   fiber::msg_field0<fiber::timer_t*>(*m) == &t))
            return;
    }
}

// `body` in a fiber on a thread of its own inside namespace `ns`.
std::thread in_namespace(const std::string& ns, std::function<void()> body) {
    return std::thread([ns, body] {
        if (topology_t::enter(ns))
            bench::in_fiber(body);
    });
}

double ms_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

enum mode_t {
    bulk_relay,    // the socket stays on the relay tunnel; bulk A -> B
    bulk_direct,   // bulk A -> B once the socket moved
    paced_switch,  // a record every ms while the socket moves
    link_only,     // only the time to the move
};

// What one run between A and B measured.
struct run_t {
    bool ok = false;
    double seconds = 0;           // bulk: first push to last record at B
    double link_ms = 0;           // A's connect_msg_t to A's move
    double max_gap_ms = 0;        // paced: at B
    double median_gap_ms = 0;     // paced: at B
    double managed_to_first = 0;  // paced: B's managed link up to its first record
};

constexpr uint32_t bulk_record = 16 * 1024;
constexpr uint64_t bulk_total = 64u << 20;

// One socket from A to B in `net`.
run_t run_pair(const topology_t& net, mode_t mode) {
    relay_child_t relay(net);
    run_t out;
    if (!relay.port)
        return out;
    const bool direct = mode != bulk_relay;
    const uint64_t count = mode == paced_switch ? 0 : bulk_total / bulk_record;
    std::atomic<uint32_t> b_id{0};
    std::atomic<bool> done{false}, failed{false};
    std::atomic<uint64_t> received{0};
    std::atomic<int64_t> start_ns{0}, end_ns{0};
    auto stamp = [] { return clock_type::now().time_since_epoch().count(); };

    std::thread b = in_namespace(net.b(), [&] {
        client_t c(1, true, relay);
        const uint32_t id = bench::wait_online(*c.mgr);
        if (!id) {
            failed = true;
            return;
        }
        c.mgr->start_listening();
        vexnet::any_socket_ref_t listener(
            new vexnet::any_socket_t(c.mgr.get(), vexnet::framing_raw));
        listener->listen();
        b_id = id;
        vexnet::any_socket_ref_t server;
        if (bench::wait_for<vexnet::accept_msg_t>(listener.get(), 30000)) {
            server = new vexnet::any_socket_t(c.mgr.get(), vexnet::framing_varint);
            if (!server->accept(*listener))
                server = nullptr;
        }
        for (int i = 0;
             server && i < 3000 && server->state() < vexnet::any_socket_t::state_connected; ++i)
            nap(1);
        if (!server || server->state() != vexnet::any_socket_t::state_connected) {
            failed = true;
            listener->close();
            return;
        }
        vexnet::send_queue_t queue(server.get(), true);
        vexnet::client_conn_ref_t managed;
        if (mode == paced_switch)
            if ((managed = c.mgr->find_managed_conn(server->peer_info().fingerprint)))
                managed->subscribe(fiber::current());
        std::vector<clock_type::time_point> arrivals;
        clock_type::time_point managed_up{}, first_direct{};
        fiber::timer_t tick;
        tick.start(5);
        while (!done && !failed) {
            fiber::msg_ref_t m = fiber::receive(false);
            if (!m)
                break;
            if (m->is<fiber::timer_t::expired_msg_t>()) {
                tick.start(5);
            } else if (m->is<vexnet::blob_msg_t>() &&
                       static_cast<vexnet::blob_msg_t*>(m.get())->source() == &queue) {
                const clock_type::time_point now = clock_type::now();
                arrivals.push_back(now);
                if (first_direct == clock_type::time_point{} &&
                    server->traffic().data_received[1] > 0)
                    first_direct = now;
                if (++received == count) {
                    end_ns = stamp();
                    done = true;
                }
            } else if (managed && m->is<vexnet::conn::connect_msg_t>() &&
                       static_cast<vexnet::conn::base_msg_t*>(m.get())->connection() ==
                           managed.get()) {
                managed_up = clock_type::now();
            }
        }
        tick.stop();
        if (mode == paced_switch && arrivals.size() > 10) {
            std::vector<double> gaps;
            for (size_t i = 1; i < arrivals.size(); ++i)
                gaps.push_back(ms_between(arrivals[i - 1], arrivals[i]));
            out.max_gap_ms = *std::max_element(gaps.begin(), gaps.end());
            std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
            out.median_gap_ms = gaps[gaps.size() / 2];
            if (managed_up != clock_type::time_point{} && first_direct != clock_type::time_point{})
                out.managed_to_first = ms_between(managed_up, first_direct);
        }
        if (managed)
            managed->unsubscribe(fiber::current(), true);
        server->close();
        listener->close();
    });

    std::thread a = in_namespace(net.a(), [&] {
        client_t c(0, true, relay);
        if (!bench::wait_online(*c.mgr)) {
            failed = true;
            return;
        }
        while (!b_id && !failed)
            nap(2);
        if (failed)
            return;
        vexnet::any_socket_ref_t socket(
            new vexnet::any_socket_t(c.mgr.get(), vexnet::framing_varint));
        socket->set_notify_reroute(true);
        vexnet::conn_attr_t attr;
        if (direct)
            attr.add(vexnet::conn_attr_t::direct);
        socket->connect(vexnet::address_t::from_client_id(b_id), attr);
        if (!bench::wait_for<vexnet::connect_msg_t>(socket.get(), 30000)) {
            failed = true;
            socket->close();
            return;
        }
        const clock_type::time_point connected = clock_type::now();
        vexnet::send_queue_t queue(socket.get(), true);
        // Paced: a record every millisecond until 300 ms after the move.
        clock_type::time_point moved{};
        if (mode == paced_switch) {
            fiber::timer_t every;
            every.start(1);
            uint32_t seq = 0;
            while (
                !failed && seq < 60000 &&
                (moved == clock_type::time_point{} || ms_between(moved, clock_type::now()) < 300)) {
                fiber::msg_ref_t m = fiber::receive(false);
                if (!m)
                    break;
                if (m->is<fiber::timer_t::expired_msg_t>()) {
                    every.start(1);
                    ++seq;
                    (void)queue.push(&seq, sizeof seq, 2, 0);
                } else if (m->is<vexnet::reroute_msg_t>() && socket->link_kind() == 2 &&
                           moved == clock_type::time_point{}) {
                    moved = clock_type::now();
                }
            }
            every.stop();
            nap(50);
            out.ok = moved != clock_type::time_point{};
            done = true;
        } else {
            while (direct && socket->link_kind() != 2 &&
                   ms_between(connected, clock_type::now()) < 40000)
                (void)bench::wait_for<vexnet::reroute_msg_t>(socket.get(), 1000);
            if (direct && socket->link_kind() != 2) {
                failed = true;
            } else if (mode == link_only) {
                out.link_ms = ms_between(connected, clock_type::now());
                out.ok = true;
                done = true;
            } else {
                std::vector<uint8_t> bytes(bulk_record, 0x5a);
                start_ns = stamp();
                uint64_t pushed = 0;
                while (!done && !failed) {
                    while (pushed < count && pushed - received < 512 &&
                           queue.queued() < (8u << 20)) {
                        (void)queue.push(bytes.data(), bulk_record, 2, 0);
                        ++pushed;
                    }
                    nap(1);
                }
                out.ok = done && !failed;
            }
        }
        socket->close();
    });
    a.join();
    b.join();
    if (failed)
        out.ok = false;
    if (out.ok && (mode == bulk_relay || mode == bulk_direct))
        out.seconds = double(end_ns - start_ns) / 1e9;
    return out;
}

// Plain TLS between A and B (blocking OpenSSL, one thread in each
// namespace): seconds to move bulk_total bytes in bulk_record writes.
double plain_tls(const topology_t& net) {
    bench::ignore_sigpipe();
    auto make_ctx = [](const SSL_METHOD* method, int n) {
        SSL_CTX* ctx = SSL_CTX_new(method);
        SSL_CTX_use_PrivateKey(ctx, bench::identity(n).key.get());
        SSL_CTX_use_certificate(ctx, bench::identity(n).certificate.get());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        return ctx;
    };
    SSL_CTX* server_ctx = make_ctx(TLS_server_method(), 1);
    SSL_CTX* client_ctx = make_ctx(TLS_client_method(), 0);
    vexnet::ip_address_t b_ip;
    (void)vexnet::ip_address_t::try_parse(net.b_host().c_str(), b_ip);
    std::promise<uint16_t> listening;
    std::atomic<int64_t> end_ns{0};
    std::thread server([&] {
        uint16_t port = 0;
        int listener = -1;
        if (topology_t::enter(net.b())) {
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_storage ss;
            socklen_t len = vexnet::to_sockaddr(b_ip, 0, ss);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
                ::listen(listener, 1) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
                vexnet::ip_address_t ip;
                vexnet::from_sockaddr(ss, ip, port);
            }
        }
        listening.set_value(port);
        if (!port)
            return;
        const int fd = ::accept(listener, nullptr, nullptr);
        SSL* ssl = SSL_new(server_ctx);
        SSL_set_fd(ssl, fd);
        std::vector<char> buf(1 << 16);
        uint64_t got = 0;
        if (SSL_accept(ssl) == 1)
            while (got < bulk_total) {
                const int n = SSL_read(ssl, buf.data(), int(buf.size()));
                if (n <= 0)
                    break;
                got += uint64_t(n);
            }
        end_ns = clock_type::now().time_since_epoch().count();
        SSL_free(ssl);
        ::close(fd);
        ::close(listener);
    });
    const uint16_t port = listening.get_future().get();
    int64_t start_ns = 0;
    if (port) {
        std::thread client([&] {
            if (!topology_t::enter(net.a()))
                return;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_storage ss;
            const socklen_t len = vexnet::to_sockaddr(b_ip, port, ss);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
                ::close(fd);
                return;
            }
            SSL* ssl = SSL_new(client_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1) {
                std::vector<char> bytes(bulk_record, 0x5a);
                start_ns = clock_type::now().time_since_epoch().count();
                for (uint64_t sent = 0; sent < bulk_total; sent += bulk_record)
                    if (SSL_write(ssl, bytes.data(), int(bulk_record)) <= 0)
                        break;
            }
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        });
        client.join();
    }
    server.join();
    SSL_CTX_free(server_ctx);
    SSL_CTX_free(client_ctx);
    return start_ns ? double(end_ns - start_ns) / 1e9 : 0;
}

// False (and the benchmark skipped) when the topology cannot be built.
bool usable(benchmark::State& state, const topology_t& net) {
    if (net.made())
        return true;
    state.SkipWithError(("namespaces not built: " + net.why_not()).c_str());
    return false;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void BM_direct_switch_cost(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    std::vector<double> max_gap, median_gap, first;
    for (auto _ : state) {
        topology_t net(topology_t::veth_pair);
        if (!usable(state, net))
            return;
        const run_t r = run_pair(net, paced_switch);
        if (!r.ok) {
            state.SkipWithError("the socket never moved");
            return;
        }
        max_gap.push_back(r.max_gap_ms);
        median_gap.push_back(r.median_gap_ms);
        first.push_back(r.managed_to_first);
        state.SetIterationTime(r.max_gap_ms / 1000);
    }
    state.counters["max_gap_ms"] = median(max_gap);
    state.counters["median_gap_ms"] = median(median_gap);
    state.counters["gap_ratio"] = median(max_gap) / std::max(median(median_gap), 1e-3);
    state.counters["managed_to_first_ms"] = median(first);
}
BENCHMARK(BM_direct_switch_cost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_direct_throughput(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    double direct = 0, relayed = 0, tls = 0;
    for (auto _ : state) {
        topology_t net(topology_t::veth_pair);
        if (!usable(state, net))
            return;
        const run_t d = run_pair(net, bulk_direct), r = run_pair(net, bulk_relay);
        const double t = plain_tls(net);
        if (!d.ok || !r.ok || t <= 0) {
            state.SkipWithError("a run did not finish");
            return;
        }
        direct += d.seconds;
        relayed += r.seconds;
        tls += t;
        state.SetIterationTime(d.seconds);
    }
    const double n = double(state.iterations()), mb = double(bulk_total) / 1e6;
    state.counters["direct_MBps"] = mb * n / direct;
    state.counters["relay_MBps"] = mb * n / relayed;
    state.counters["tls_MBps"] = mb * n / tls;
    state.counters["direct_vs_relay"] = relayed / direct;
    state.counters["direct_vs_tls"] = tls / direct;
}
BENCHMARK(BM_direct_throughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_direct_time_to_link(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    std::vector<double> punched, dialled;
    uint32_t missed = 0;
    for (auto _ : state) {
        // One topology at a time: their namespaces share names.
        run_t p, d;
        {
            topology_t nat(topology_t::nat_dropping_syns);
            if (!usable(state, nat))
                return;
            p = run_pair(nat, link_only);
        }
        {
            topology_t veth(topology_t::veth_pair);
            if (!usable(state, veth))
                return;
            d = run_pair(veth, link_only);
        }
        if (p.ok)
            punched.push_back(p.link_ms);
        else
            ++missed;
        if (d.ok)
            dialled.push_back(d.link_ms);
        state.SetIterationTime(p.ok ? p.link_ms / 1000 : 0);
    }
    state.counters["punched_ms"] = median(punched);
    state.counters["dialled_ms"] = median(dialled);
    state.counters["punched_vs_dialled"] = median(punched) / std::max(median(dialled), 1e-3);
    state.counters["punch_missed"] = missed;
}
BENCHMARK(BM_direct_time_to_link)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
