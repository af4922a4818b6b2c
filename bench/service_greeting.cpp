// Greeting local processes, beside its baseline in the same run: 100
// connections to an in-process service, each saying hello and waiting for
// the last packet of its greeting (IPC 0x07), against 100 bare mailbox
// channels to a listener that answers each with one packet. Both sides
// accept through the kernel's credential check.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/system/session_provider.h"
#include "bench/service_hub_local.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "service/hub/hub_packets.h"
#include "service/hub/service.h"
#include "vexnet/socket_msgs.h"

namespace {

constexpr int connections = 100;
// Connections opened before their answers are awaited: the connect queue
// holds a few dozen requests.
constexpr int group = 10;

using bench_hub::prefix;
using bench_hub::run_in_fiber;
using bench_hub::uid_session_t;

// Waits in the current fiber until `count` more answers (IPC 0x07)
// arrived; false after 10 s.
bool wait_answers(const std::vector<ipc::ipc_stream_ref_t>&, int count) {
    fiber::timer_t limit;
    limit.start(10000);
    int answered = 0;
    while (answered < count) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
            return false;
        if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
            base::shared_buffer_t bytes = data->bytes();
            // The greeting ends with 0x07; the baseline's answer is 0x07 too.
            if (bytes.size() > 0 && bytes.data()[0] == 0x07)
                ++answered;
        }
    }
    return true;
}

void BM_greet_local_connections(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    uid_session_t sessions;
    base::session_provider_set(&sessions);
    const std::string names = prefix("g");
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
    for (auto _ : state) {
        run_in_fiber([&] {
            std::vector<ipc::ipc_stream_ref_t> streams;
            std::vector<ipc::ipc_socket_ref_t> sockets;
            for (int i = 0; i < connections; ++i) {
                streams.emplace_back(new ipc::ipc_stream_t(vexnet::framing_u32));
                streams.back()->connect(client_space, own, service);
                sockets.emplace_back(new ipc::ipc_socket_t(streams.back().get(), true));
                // A connection that fails shows as a greeting that never ends.
                (void)sockets.back()->send(ipc::ipc_hello_pkt_t());
                if ((i + 1) % group == 0)
                    ok = wait_answers(streams, group) && ok;
            }
            for (size_t i = 0; i < streams.size(); ++i) {
                sockets[i]->unbind();
                streams[i]->close();
            }
        });
    }
    if (!ok)
        state.SkipWithError("a greeting did not come");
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
    state.counters["per_connection_us"] =
        benchmark::Counter(double(state.iterations()) * connections,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_greet_local_connections)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: a listener thread accepts each channel and answers with
// one IPC 0x07.
void BM_bare_mailbox_channels(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const std::string names = prefix("b");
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
                std::vector<ipc::ipc_stream_ref_t> accepted;
                fiber::timer_t tick;
                tick.start(20);
                while (fiber::msg_ref_t m = fiber::receive(true)) {
                    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &tick)) {
                        if (done)
                            break;
                        tick.start(20);
                        continue;
                    }
                    if (!fiber::msg_as_from<ipc::accept_msg_t>(m, listening.get()))
                        continue;
                    ipc::ipc_stream_ref_t a(new ipc::ipc_stream_t(vexnet::framing_u32));
                    a->accept(names.c_str(), *listening);
                    ipc::ipc_socket_t answer(a.get(), false);
                    // The stand-in service's answer; a lost one shows as a missing greeting.
                    (void)answer.send(service::ipc_pkt_07_t(13));
                    accepted.push_back(a);
                    if (accepted.size() > 2 * connections) {
                        for (auto& old : accepted)
                            old->close();
                        accepted.clear();
                    }
                }
                for (auto& old : accepted)
                    old->close();
                listening->close();
            },
            "listener");
        s.run();
    });
    while (!listening_now)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool ok = true;
    for (auto _ : state) {
        run_in_fiber([&] {
            std::vector<ipc::ipc_stream_ref_t> streams;
            for (int i = 0; i < connections; ++i) {
                streams.emplace_back(new ipc::ipc_stream_t(vexnet::framing_u32));
                streams.back()->connect(names.c_str(), own, server);
                if ((i + 1) % group == 0)
                    ok = wait_answers(streams, group) && ok;
            }
            for (auto& s : streams)
                s->close();
        });
    }
    if (!ok)
        state.SkipWithError("an answer did not come");
    done = true;
    listener.join();
    state.counters["per_connection_us"] =
        benchmark::Counter(double(state.iterations()) * connections,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_bare_mailbox_channels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
