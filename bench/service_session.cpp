// Incoming session figures against an in-process service on loopback, each
// beside its baseline in the same run: one admission by access password
// (session request to the backend's capability words, the stand-in backend
// started and attached) by IP, and through an in-process relay, against
// opening and closing a bare virtual socket to the same service; and a 4 KiB record from the peer to the backend and
// back through a running session against the same echo over a bare
// virtual-socket pair; and the heap a session record holds, 100 records
// beside 100 bare virtual sockets to the same service. The stand-in backend is the tests' helper
// (QX_STANDIN_BACKEND, else ../tests/service_standin_backend beside this
// binary's folder).
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/config_defaults.h"
#include "app/config_store.h"
#include "app/launcher.h"
#include "app/roles.h"
#include "base/folders.h"
#include "base/log.h"
#include "bench/service_served.h"
#include "bench/vsock_pair.h"
#include "desktop/fixed_session_provider.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "service/access_password.h"
#include "service/admission_msgs.h"
#include "service/packet_msg.h"
#include "service/profile_store.h"
#include "service/raw_packets.h"
#include "service/service.h"
#include "service/service_session.h"
#include "service/session_auth.h"
#include "tests/relay/relay_fixture.h"

namespace {

using bench::bench_service_t;
using bench::password;

bench_service_t& shared_service() {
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

base::ref_ptr_t<vexnet::blob_msg_t> next_record(const void* queue) {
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

void BM_admission_by_password(benchmark::State& state) {
    bench_service_t& service = shared_service();
    uint32_t client = 1000;
    bench::in_fiber([&] {
        for (auto _ : state) {
            // A fresh manager: the direct link's set-up is part of the road.
            viewer_t v;
            if (!v.admit(service.port(), ++client)) {
                state.SkipWithError("no admission");
                break;
            }
            v.close();
        }
    });
}
BENCHMARK(BM_admission_by_password)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same admission through the relay: both sides online at an
// in-process relay (the viewer's relay connection is made once), the
// socket tunnelled by client ID.
void BM_admission_by_password_relay(benchmark::State& state) {
    relay::test::relay_runner_t relay;
    const bench::relay_settings_t settings{relay.port(), relay::test::shared_identity().ca_pem};
    bench_service_t service(settings);
    const uint32_t id = service.client_id();
    uint32_t client = 5000;
    bench::in_fiber([&] {
        viewer_t v(settings);
        if (!id || !bench::wait_online(*v.mgr.mgr)) {
            state.SkipWithError("not online");
            return;
        }
        for (auto _ : state) {
            if (!v.connect_to(vexnet::address_t::from_client_id(id)) || !v.prove(++client)) {
                state.SkipWithError("no admission");
                break;
            }
            v.close();
        }
    });
}
BENCHMARK(BM_admission_by_password_relay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_bare_socket_open_close(benchmark::State& state) {
    bench_service_t& service = shared_service();
    bench::in_fiber([&] {
        for (auto _ : state) {
            viewer_t v;
            if (!v.connect(service.port())) {
                state.SkipWithError("no socket");
                break;
            }
            v.close();
        }
    });
}
BENCHMARK(BM_bare_socket_open_close)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_session_record_4k_round_trip(benchmark::State& state) {
    bench_service_t& service = shared_service();
    bench::in_fiber([&] {
        viewer_t v;
        if (!v.admit(service.port(), 7)) {
            state.SkipWithError("no admission");
            return;
        }
        std::vector<uint8_t> record(4096, 0x42);
        for (auto _ : state) {
            (void)v.queue->push(record.data(), uint32_t(record.size()), 5, 0);
            if (!next_record(v.queue.get())) {
                state.SkipWithError("no echo");
                break;
            }
        }
        v.close();
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_session_record_4k_round_trip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_bare_socket_4k_round_trip(benchmark::State& state) {
    bench::in_fiber([&] {
        bench::pair_t pair;
        if (!pair.open()) {
            state.SkipWithError("no pair");
            return;
        }
        vexnet::send_queue_ref_t qa(new vexnet::send_queue_t(pair.client.get(), true));
        vexnet::send_queue_ref_t qb(new vexnet::send_queue_t(pair.server.get(), true));
        std::vector<uint8_t> record(4096, 0x42);
        for (auto _ : state) {
            (void)qa->push(record.data(), uint32_t(record.size()), 5, 0);
            auto there = next_record(qb.get());
            if (!there) {
                state.SkipWithError("no record");
                break;
            }
            (void)qb->push(there->bytes.data(), uint32_t(there->bytes.size()), 5, 0);
            if (!next_record(qa.get())) {
                state.SkipWithError("no echo");
                break;
            }
        }
        qa = nullptr;
        qb = nullptr;
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_bare_socket_4k_round_trip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Heap bytes in use (arena and mapped blocks).
size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Heap per session record (as the service makes one for a request) and
// per bare virtual socket to the service (both ends live in this process).
void BM_memory_per_session_record(benchmark::State& state) {
    constexpr int count = 100;
    bench_service_t& service = shared_service();
    double per_record = 0;
    double per_socket = 0;
    bench::in_fiber([&] {
        bench::bench_mgr_t mgr(0, 0);
        const vexnet::address_t to =
            vexnet::address_t::from_ip(vexnet::ip_address_t::v4(127, 0, 0, 1), service.port());
        for (auto _ : state) {
            const size_t start = heap_in_use();
            std::vector<vexnet::any_socket_ref_t> sockets;
            for (int i = 0; i < count; ++i) {
                vexnet::any_socket_ref_t s(
                    new vexnet::any_socket_t(mgr.mgr.get(), vexnet::framing_varint));
                s->connect(to, vexnet::conn_attr_t());
                if (!bench::wait_for<vexnet::connect_msg_t>(s.get(), 20000)) {
                    state.SkipWithError("no socket");
                    return;
                }
                sockets.push_back(s);
            }
            const size_t with_sockets = heap_in_use();
            std::vector<base::ref_ptr_t<service::service_session_t>> records;
            for (int i = 0; i < count; ++i)
                records.emplace_back(new service::service_session_t(
                    service.hub(), base::process_handle_from_pid(getpid()), 1));
            const size_t with_records = heap_in_use();
            per_socket = double(with_sockets - start) / count;
            per_record = double(with_records - with_sockets) / count;
            records.clear();
            for (auto& s : sockets)
                s->close();
        }
    });
    state.counters["bytes_per_record"] = per_record;
    state.counters["bytes_per_socket"] = per_socket;
    state.counters["record_to_socket"] = per_socket > 0 ? per_record / per_socket : 0;
}
BENCHMARK(BM_memory_per_session_record)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
