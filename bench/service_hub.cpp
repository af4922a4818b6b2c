// Service hub figures, each beside its baseline in the same run: the
// receive path of one IPC packet (decode, wrap, post to the owner fiber,
// packet_from there) against copying the same bytes raw, for 64 B and
// 4 KiB bodies; and post_to_all_connections to 50 connection fibers
// against 50 plain posts.
#include <cstring>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_socket.h"
#include "ipc/service_packets.h"
#include "service/hub/hub_wrappers.h"
#include "service/hub/packet_msg.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"

namespace {

void quiet() { base::log_set_max_level(base::log_error); }

// Runs `body` inside a fiber of a fresh scheduler.
void in_fiber(const std::function<void(fiber::scheduler_t&)>& body) {
    fiber::scheduler_t s;
    fiber::spawn(
        s, [&] { body(s); }, "bench");
    s.run();
}

// A text-pair packet (IPC 0x2e) whose bytes come to about `size`.
std::vector<uint8_t> packet_bytes(size_t size) {
    ipc::svc_text_pair_pkt_t p;
    p.first = base::string_t(std::string(size / 2, 'a').c_str());
    p.second = base::string_t(std::string(size / 2, 'b').c_str());
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, p);
    return std::vector<uint8_t>(buffer.read_pointer(), buffer.read_pointer() + buffer.readable());
}

void BM_hub_receive_path(benchmark::State& state) {
    quiet();
    const std::vector<uint8_t> bytes = packet_bytes(size_t(state.range(0)));
    in_fiber([&](fiber::scheduler_t&) {
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(nullptr, false));
        service::install_hub_packet_set(*socket);
        fiber::fiber_t* self = fiber::current();
        for (auto _ : state) {
            base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
            fiber::post(self, socket->receive_packet(reader));
            fiber::msg_ref_t m = fiber::poll(self, false);
            auto p = service::packet_from<ipc::svc_text_pair_pkt_t>(socket.get(), m);
            benchmark::DoNotOptimize(p.get());
        }
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_hub_receive_path)->Arg(64)->Arg(4096);

// Baseline: the same bytes copied out of the channel's buffer.
void BM_raw_read(benchmark::State& state) {
    const std::vector<uint8_t> bytes = packet_bytes(size_t(state.range(0)));
    std::vector<uint8_t> out(bytes.size());
    for (auto _ : state) {
        memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_raw_read)->Arg(64)->Arg(4096);

// Lets the connection fibers empty their mailboxes every 256 rounds,
// outside the timing.
void settle(benchmark::State& state, uint32_t& round) {
    if ((++round & 255) != 0)
        return;
    state.PauseTiming();
    (void)fiber::sleep(1);
    state.ResumeTiming();
}

// 50 connection fibers that drop what they receive.
void with_connections(const std::function<void(service::service_t&)>& body) {
    in_fiber([&](fiber::scheduler_t& s) {
        service::service_t hub(service::service_options_t{});
        std::vector<fiber::fiber_ref_t> fibers;
        for (int i = 0; i < 50; ++i) {
            fibers.push_back(fiber::spawn_child(
                s,
                [] {
                    while (fiber::receive(true)) {}
                },
                "connection"));
            service::process_identity_t id;
            id.kind = 3;
            id.session = 2;
            hub.add_connection(fibers.back().get(), id);
        }
        body(hub);
        for (auto& f : fibers)
            fiber::join(f.get());
    });
}

void BM_post_to_all_connections_50(benchmark::State& state) {
    quiet();
    with_connections([&](service::service_t& hub) {
        prot::packet_ref_t p(new ipc::ipc_pkt_75_t);
        uint32_t round = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(hub.post_to_all_connections(3, 2, p));
            settle(state, round);
        }
    });
}
BENCHMARK(BM_post_to_all_connections_50);

void BM_plain_post_50(benchmark::State& state) {
    quiet();
    with_connections([&](service::service_t& hub) {
        prot::packet_ref_t p(new ipc::ipc_pkt_75_t);
        uint32_t round = 0;
        for (auto _ : state) {
            for (const auto& c : hub.connections)
                fiber::post(c.fiber.get(),
                            fiber::msg_ref_t(new service::send_packet_msg_t(p.get())));
            settle(state, round);
        }
    });
}
BENCHMARK(BM_plain_post_50);

}  // namespace
