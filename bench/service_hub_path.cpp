// The hub path of a local process, beside its baseline in the same run: a
// network-time request (IPC 0x57) answered by an in-process service
// (IPC 0x58; without a relay connection the hub answers at once with time
// 0), against the same two packets over a bare mailbox channel to a
// listener that answers each 0x57 with 0x58. The figure is the hub's own
// share of a request: its dispatcher and packet binding on top of the
// channel.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/log.h"
#include "base/session_provider.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/message_packets.h"
#include "ipc/namespace.h"
#include "service/service.h"
#include "vexnet/socket_msgs.h"

namespace {

class uid_session_t : public base::session_provider_t {
public:
    uint32_t current_session() const override { return uint32_t(getuid()); }
};

std::string prefix(const char* what) {
    static std::atomic<int> n{0};
    return "qxbench" + std::to_string(getpid()) + what + std::to_string(n++);
}

void run_in_fiber(const std::function<void()>& body) {
    fiber::scheduler_t s;
    fiber::spawn(
        s, [&] { body(); }, "bench");
    s.run();
}

// Waits for a packet of `type` on any stream; false after 10 s.
bool wait_for(uint8_t type) {
    fiber::timer_t limit;
    limit.start(10000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
            return false;
        if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
            base::shared_buffer_t bytes = data->bytes();
            if (bytes.size() > 0 && bytes.data()[0] == type)
                return true;
        }
    }
}

// Sends 0x57 and waits for 0x58, once per iteration.
bool time_round_trips(benchmark::State& state, ipc::ipc_socket_t& socket) {
    uint32_t request = 0;
    for (auto _ : state) {
        (void)socket.send(ipc::ipc_pkt_57_t(++request));
        if (!wait_for(ipc::ipc_pkt_58_t::type_code))
            return false;
    }
    return true;
}

void BM_hub_time_round_trip(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    uid_session_t sessions;
    base::session_provider_set(&sessions);
    const std::string names = prefix("t");
    ipc::ipc_namespace_t keepalive, client_space;
    (void)keepalive.open(names.c_str(), false);
    (void)keepalive.register_self(ipc::process_kind_t::message_system,
                                  base::process_handle_t{getpid(), 1});
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    service::service_options_t o;
    o.prefix = names.c_str();
    o.signal_fd = fds[0];
    o.row_check = [](const base::process_handle_t& h) { return h.pid > 0; };
    service::service_t hub(std::move(o));
    std::thread runner([&] { (void)hub.run(); });
    base::process_handle_t service;
    for (int i = 0; i < 1000 && !base::process_handle_valid(service); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        service = client_space.find_service(names.c_str());
    }
    (void)client_space.open_existing(names.c_str(), false);
    const base::process_handle_t own{getpid(), 2};
    (void)client_space.register_self(ipc::process_kind_t::settings, own);
    bool ok = true;
    run_in_fiber([&] {
        ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
        stream->connect(client_space, own, service);
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
        (void)socket->send(ipc::ipc_hello_pkt_t());
        // The greeting ends with IPC 0x07.
        ok = wait_for(0x07) && time_round_trips(state, *socket);
        socket->unbind();
        stream->close();
    });
    if (!ok)
        state.SkipWithError("an answer did not come");
    signalfd_siginfo record;
    memset(&record, 0, sizeof record);
    record.ssi_signo = SIGTERM;
    (void)!write(fds[1], &record, sizeof record);
    runner.join();
    close(fds[0]);
    close(fds[1]);
    client_space.unregister_self();
    keepalive.unregister_self();
    base::session_provider_set(nullptr);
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
