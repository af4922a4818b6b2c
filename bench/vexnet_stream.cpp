// Framed packets over a loopback TCP connection through the link stack
// (tcp_socket_t, buffered_stream_t, conn_sender_t; one fiber scheduler
// thread per end) beside a plain blocking TCP loop moving the same frames
// (one write per frame, the reader in 64 KiB reads), in the same run.
// Counters: link and raw throughput, their ratio, and the link's cost per
// packet in ns (wall time of the transfer over the packets moved).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "vexnet/blob_msg.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_sender.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint64_t bytes_per_run = 8u << 20;
// The sender waits for writability once this much is buffered.
constexpr uint32_t high_water = 128u << 10;

void run_fiber(const std::function<void()>& body) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { body(); }, "bench");
    scheduler.run();
}

// Seconds for `packets` frames of `size` payload bytes through the link stack.
double link_run(uint32_t size, uint64_t packets) {
    std::promise<uint16_t> port_promise;
    std::future<uint16_t> port_future = port_promise.get_future();
    std::atomic<int64_t> done_ns{0};
    std::thread receiver([&] {
        run_fiber([&] {
            vexnet::tcp_socket_ref_t listener(new vexnet::tcp_socket_t());
            (void)listener->listen(vexnet::ip_address_t::v4(127, 0, 0, 1), 0);
            vexnet::ip_address_t ip;
            uint16_t port = 0;
            listener->local_ip(ip, port);
            port_promise.set_value(port);
            while (fiber::msg_ref_t m = fiber::receive(true))
                if (m->is<vexnet::accept_msg_t>())
                    break;
            vexnet::tcp_socket_ref_t socket(new vexnet::tcp_socket_t());
            (void)socket->accept(*listener);
            vexnet::buffered_stream_ref_t stream(new vexnet::buffered_stream_t(2));
            stream->attach(socket);
            vexnet::conn_sender_t channel(stream.get(), true);
            stream->set_connected();
            uint64_t got = 0;
            while (got < packets) {
                fiber::msg_ref_t m = fiber::receive(true);
                if (!m || m->is<vexnet::close_msg_t>() || m->is<vexnet::error_msg_t>())
                    break;
                if (m->is<vexnet::blob_msg_t>())
                    ++got;
            }
            done_ns = clock_type::now().time_since_epoch().count();
        });
    });
    const uint16_t port = port_future.get();
    int64_t start_ns = 0;
    run_fiber([&] {
        vexnet::tcp_socket_ref_t socket(new vexnet::tcp_socket_t());
        (void)socket->connect_address(vexnet::ip_address_t::v4(127, 0, 0, 1),
                                      vexnet::ip_address_t(vexnet::ip_v6), port,
                                      vexnet::deadline_t::after(5000));
        vexnet::buffered_stream_ref_t stream(new vexnet::buffered_stream_t(2));
        stream->attach(socket);
        vexnet::conn_sender_t channel(stream.get(), true);
        std::vector<uint8_t> payload(size, 0xa5);
        start_ns = clock_type::now().time_since_epoch().count();
        for (uint64_t i = 0; i < packets; ++i) {
            (void)channel.send_blob(1, payload.data(), size);
            if (stream->buffered() > high_water) {
                stream->request_writable();
                while (fiber::msg_ref_t m = fiber::receive(true))
                    if (m->is<vexnet::writable_msg_t>())
                        break;
            }
        }
        while (stream->buffered()) {
            stream->request_writable();
            while (fiber::msg_ref_t m = fiber::receive(true))
                if (m->is<vexnet::writable_msg_t>())
                    break;
        }
        // Keep the connection until the receiver has everything.
        receiver.join();
    });
    return double(done_ns.load() - start_ns) / 1e9;
}

// The same frames through plain blocking sockets.
double raw_run(uint32_t size, uint64_t packets) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)::listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const uint64_t total = packets * (size + 4);
    std::atomic<int64_t> done_ns{0};
    std::thread receiver([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        std::vector<uint8_t> buf(65536);
        uint64_t got = 0;
        while (got < total) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0)
                break;
            got += uint64_t(n);
        }
        done_ns = clock_type::now().time_since_epoch().count();
        ::close(fd);
    });
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<uint8_t> frame(size + 4, 0xa5);
    frame[0] = uint8_t((size + 2) >> 8);
    frame[1] = uint8_t(size + 2);
    frame[2] = 0;
    frame[3] = 1;
    const int64_t start_ns = clock_type::now().time_since_epoch().count();
    for (uint64_t i = 0; i < packets; ++i) {
        size_t off = 0;
        while (off < frame.size()) {
            ssize_t n = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += size_t(n);
        }
    }
    receiver.join();
    ::close(fd);
    ::close(listener);
    return double(done_ns.load() - start_ns) / 1e9;
}

void BM_link_frames(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const uint32_t size = uint32_t(state.range(0));
    const uint64_t packets = bytes_per_run / size;
    double link_s = 0, raw_s = 0;
    for (auto _ : state) {
        double l = link_run(size, packets);
        double r = raw_run(size, packets);
        link_s += l;
        raw_s += r;
        state.SetIterationTime(l);
    }
    const double n = double(state.iterations());
    const double mb = double(packets * size) / 1e6;
    state.counters["link_MBps"] = mb * n / link_s;
    state.counters["raw_MBps"] = mb * n / raw_s;
    state.counters["ratio"] = raw_s / link_s;
    state.counters["ns_per_packet"] = link_s * 1e9 / (n * double(packets));
    state.SetBytesProcessed(int64_t(n * double(packets * size)));
}
BENCHMARK(BM_link_frames)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(60 * 1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
