// Hub routing figures against an in-process service with one running
// session (password road by IP, the stand-in backend attached), each
// beside its baseline in the same run: a session packet of 64 B and of 4
// KiB that the tray sends as IPC 0x03 through the hub's dispatcher into the
// session and out to the peer; beside it a record of the same size that
// the peer sends and the session's own backend echoes (two legs: peer to
// backend, then backend to peer, so one leg of the session's own local
// process is half of it).
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/prot/data_writer.h"
#include "bench/service_session_fixture.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "prot/session_frame.h"
#include "service/hub/routing_rows.h"
#include "vexnet/socket_msgs.h"

namespace {

using bench_session::next_record;
using bench_session::shared_service;
using bench_session::viewer_t;

// A record type that no gate holds back and the peer's link takes as
// bytes.
constexpr uint8_t record_type = 0x42;

// The tray of the service's desktop session, greeted.
struct tray_t {
    ipc::ipc_stream_ref_t stream;
    ipc::ipc_socket_ref_t socket;

    bool connect(bench_session::bench_service_t& service) {
        ipc::ipc_namespace_t space;
        if (!space.open_existing(service.prefix().c_str(), false))
            return false;
        stream = new ipc::ipc_stream_t(vexnet::framing_u32);
        stream->connect(space, service.tray_handle(), space.find_service(service.prefix().c_str()));
        socket = new ipc::ipc_socket_t(stream.get(), true);
        // A lost socket shows as a greeting that never ends.
        (void)socket->send(ipc::ipc_hello_pkt_t());
        // The tray's greeting ends with 0x07.
        fiber::timer_t limit;
        limit.start(10000);
        while (fiber::msg_ref_t m = fiber::receive(false)) {
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
                return false;
            if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
                base::shared_buffer_t bytes = data->bytes();
                if (bytes.size() > 0 && bytes.data()[0] == 0x07)
                    return true;
            }
        }
        return false;
    }
    void close() {
        if (socket)
            socket->unbind();
        if (stream)
            stream->close();
    }
};

void BM_tray_packet_through_the_hub(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    bench_session::bench_service_t& service = shared_service();
    bench::in_fiber([&] {
        viewer_t v;
        tray_t tray;
        if (!v.admit(service.port(), 31) || !tray.connect(service)) {
            state.SkipWithError("no session or tray");
            return;
        }
        prot::session_frame_pkt_t item;
        std::vector<uint8_t> record(size, 0x5a);
        record[0] = record_type;
        item.payload = base::shared_buffer_t::from_bytes(record.data(), size);
        item.send_class = 5;
        item.channel = service::every_own_session;
        for (auto _ : state) {
            // A lost socket shows as the record that never comes back.
            (void)tray.socket->send(item);
            if (!next_record(v.queue.get())) {
                state.SkipWithError("nothing reached the peer");
                break;
            }
        }
        tray.close();
        v.close();
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_tray_packet_through_the_hub)
    ->Arg(64)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_backend_echo_through_the_session(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    bench_session::bench_service_t& service = shared_service();
    bench::in_fiber([&] {
        viewer_t v;
        if (!v.admit(service.port(), 32)) {
            state.SkipWithError("no session");
            return;
        }
        std::vector<uint8_t> record(size, 0x5a);
        record[0] = record_type;
        for (auto _ : state) {
            (void)v.queue->push(record.data(), size, 5, 0);
            if (!next_record(v.queue.get())) {
                state.SkipWithError("no echo");
                break;
            }
        }
        v.close();
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_backend_echo_through_the_session)
    ->Arg(64)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
