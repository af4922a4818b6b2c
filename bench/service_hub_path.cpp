// The hub path of a local process, beside its baseline in the same run: a
// network-time request (IPC 0x57) answered by an in-process service
// (IPC 0x58; without a relay connection the hub answers at once with time
// 0), against the same two packets over a bare mailbox channel to a
// listener that answers each 0x57 with 0x58. The figure is the hub's own
// share of a request: its dispatcher and packet binding on top of the
// channel.
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "bench/service_hub_local.h"
#include "ipc/message_packets.h"

namespace {

using bench_hub::local_service_t;
using bench_hub::prefix;
using bench_hub::run_in_fiber;
using bench_hub::wait_for;

// Sends 0x57 and waits for 0x58, once per iteration.
bool time_round_trips(benchmark::State& state, ipc::ipc_socket_t& socket) {
    uint32_t request = 0;
    for (auto _ : state) {
        // A lost socket shows as the answer that never comes.
        (void)socket.send(ipc::ipc_pkt_57_t(++request));
        if (!wait_for(ipc::ipc_pkt_58_t::type_code))
            return false;
    }
    return true;
}

void BM_hub_time_round_trip(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    local_service_t local("t");
    if (!local.connected(
            [&](ipc::ipc_socket_t& socket) { return time_round_trips(state, socket); }))
        state.SkipWithError("an answer did not come");
}
BENCHMARK(BM_hub_time_round_trip)->UseRealTime();

// The baseline: a listener thread answers every 0x57 on a bare channel.
void BM_bare_time_round_trip(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const std::string names = prefix("e");
    const base::process_handle_t server{getpid(), 3};
    const base::process_handle_t own{getpid(), 4};
    std::atomic<bool> listening_now{false};
    std::atomic<bool> done{false};
    std::thread listener([&] {
        fiber::scheduler_t s;
        fiber::spawn(
            s,
            [&] {
                ipc::ipc_stream_ref_t listening(new ipc::ipc_stream_t(vexnet::framing_raw));
                listening->listen(names.c_str(), server);
                listening_now = true;
                // One client at a time: the benchmark's.
                ipc::ipc_stream_ref_t accepted;
                ipc::ipc_socket_ref_t answer;
                fiber::timer_t tick;
                tick.start(20);
                while (fiber::msg_ref_t m = fiber::receive(true)) {
                    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &tick)) {
                        if (done)
                            break;
                        tick.start(20);
                        continue;
                    }
                    if (fiber::msg_as_from<ipc::accept_msg_t>(m, listening.get())) {
                        if (accepted)
                            accepted->close();
                        accepted =
                            ipc::ipc_stream_ref_t(new ipc::ipc_stream_t(vexnet::framing_u32));
                        accepted->accept(names.c_str(), *listening);
                        answer =
                            ipc::ipc_socket_ref_t(new ipc::ipc_socket_t(accepted.get(), false));
                        continue;
                    }
                    auto* data = fiber::msg_as<vexnet::data_msg_t>(m);
                    if (!data)
                        continue;
                    base::shared_buffer_t bytes = data->bytes();
                    if (!answer || bytes.size() < 5 ||
                        bytes.data()[0] != ipc::ipc_pkt_57_t::type_code)
                        continue;
                    const uint8_t* b = bytes.data() + 1;
                    const uint32_t request =
                        uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
                    // A lost socket shows as the answer that never comes.
                    (void)answer->send(ipc::ipc_pkt_58_t(request, 0));
                }
                if (accepted)
                    accepted->close();
                listening->close();
            },
            "listener");
        s.run();
    });
    while (!listening_now)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool ok = true;
    run_in_fiber([&] {
        ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
        stream->connect(names.c_str(), own, server);
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
        ok = time_round_trips(state, *socket);
        socket->unbind();
        stream->close();
    });
    if (!ok)
        state.SkipWithError("an answer did not come");
    done = true;
    listener.join();
}
BENCHMARK(BM_bare_time_round_trip)->UseRealTime();

}  // namespace
