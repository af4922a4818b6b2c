// Two processes: channel throughput by packet size and the round trip of a
// small packet, each measured beside a UNIX socketpair carrying the same
// frames (4-byte length, type byte, body; each side copies the body in and
// out as the channel's packets do) in the same run, on a quiet machine and
// on one loaded by the benchmark itself. Beside the ratio, the processor
// time of both processes per packet, which depends little on the load.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/memory/heap.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/threads/thread.h"
#include "base/threads/thread_pool.h"
#include "bench/support/busy_load.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "ipc/channel.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "prot/dispatch.h"
#include "prot/packet.h"
#include "vexnet/socket_msgs.h"

namespace {

// The heap as quenlix's main sets it, before the benchmarks fork.
const bool heap_thresholds_set = (base::set_heap_thresholds(), true);

// Processor time of both processes from the start of a measurement; the
// child's counts once it has been waited for.
class usage_t {
public:
    usage_t() { take(self_, children_); }
    double cpu_us() const {
        rusage self;
        rusage children;
        take(self, children);
        return micros(self) - micros(self_) + micros(children) - micros(children_);
    }

private:
    static void take(rusage& self, rusage& children) {
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
    }
    static double micros(const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    }
    rusage self_{};
    rusage children_{};
};

// One measured run: wall time and both processes' processor time.
struct measure_t {
    double seconds = 0;
    double cpu_us = 0;
    bool ok = true;
};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Type 0x50: a body of any size. Type 0x51: the ack (its body is empty).
template <uint8_t code>
class bench_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = code;
    bench_packet_t() : packet_t(make_type_word(code, 0)) {}
    explicit bench_packet_t(std::string b) : bench_packet_t() { body = std::move(b); }
    void serialise(base::prot::data_writer_t& w) const override {
        w.write_u32(uint32_t(body.size()));
        w.write_bytes(body.data(), uint32_t(body.size()));
    }
    void deserialise(base::prot::data_reader_t& r) override {
        uint32_t n = 0;
        r.read_u32(n);
        if (r.failed() || n > r.remaining()) {
            r.on_overflow();
            return;
        }
        body.assign(reinterpret_cast<const char*>(r.current()), n);
        (void)r.skip(n);
    }
    std::string body;
};
using data_packet_t = bench_packet_t<0x50>;
using ack_packet_t = bench_packet_t<0x51>;

const base::string_t prefix() {
    static const std::string p = "qxb" + std::to_string(::getpid());
    return base::string_t(p.c_str());
}

base::process_handle_t handle(int32_t pid, uint64_t tag) {
    base::process_handle_t h;
    h.pid = pid;
    h.tag = tag;
    return h;
}

void clean_objects() {
    std::string cmd = "rm -f /dev/shm/" + std::string(prefix().c_str()) + "_* /tmp/" +
                      std::string(prefix().c_str()) + "_* /run/quenlix-ipc/" +
                      std::string(prefix().c_str()) + "_*";
    if (system(cmd.c_str()) != 0) {}
}

// The peer's handler: acks every `batch` packets, or echoes each one.
class counter_t {
public:
    void on_data(data_packet_t& p) {
        if (echo_) {
            channel_->send(p);
            return;
        }
        if (++count_ % batch_ == 0)
            channel_->send(ack_packet_t());
    }

    ipc::ipc_channel_t* channel_ = nullptr;
    uint64_t batch_ = 1;
    bool echo_ = false;

private:
    uint64_t count_ = 0;  // one handler at a time: the drains never overlap
};

// The forked peer: listens as tag 1, acks every `batch` packets (or echoes
// each one) until the parent stops its channel.
[[noreturn]] void channel_peer(uint64_t batch, bool echo) {
    base::thread_pool_t pool(2);
    pool.start();
    ipc::ipc_channel_t listener(pool);
    ipc::ipc_channel_t channel(pool);
    counter_t counter;
    counter.channel_ = &channel;
    counter.batch_ = batch;
    counter.echo_ = echo;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    channel.subscribe(base::prot::make_packet_handler(&counter, &counter_t::on_data));
    channel.set_disconnect_handler([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    listener.set_request_handler([&] {
        if (channel.accept(listener))
            channel.start_async();
    });
    if (!listener.listen(prefix(), handle(base::getpid(), 1)))
        _exit(2);
    pool.run_on_ctrl([&] { listener.start(); });
    pool.sync();
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; });
    }
    pool.run_on_ctrl([&] {
        channel.stop();
        listener.stop();
    });
    pool.sync();
    pool.stop();
    _exit(0);
}

// The parent's handler. With `relay_` set, each echo sends the next packet
// from the handler itself, as a user of the channel answers a reply; else
// the test thread waits for each count.
class ack_sink_t {
public:
    void on_ack(ack_packet_t&) { bump(); }
    void on_data(data_packet_t&) {
        const uint64_t n = bump();
        if (relay_ && n < target_)
            channel_->send(*packet_);
    }
    // Wakes the waiting thread only when its count is reached.
    uint64_t bump() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++count_ == wanted_)
            changed_.notify_all();
        return count_;
    }
    void wait(uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        wanted_ = n;
        changed_.wait(lock, [&] { return count_ >= n; });
    }

    bool relay_ = false;
    uint64_t target_ = 0;
    ipc::ipc_channel_t* channel_ = nullptr;
    const data_packet_t* packet_ = nullptr;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
    uint64_t wanted_ = 0;
};

// How the round trip is driven: each reply's handler sends the next
// packet, or the test thread sends each one and waits for its reply (one
// more hand-over between threads than a blocking read).
enum class drive_t { handler, thread };

measure_t measure_channel(uint32_t size, uint64_t batch, bool echo, uint64_t count,
                          drive_t drive = drive_t::thread) {
    base::log_set_max_level(base::log_error);
    (void)prefix();  // fixed before the fork: both processes use the parent's
    measure_t m;
    usage_t usage;
    pid_t child = fork();
    if (child == 0)
        channel_peer(batch, echo);
    {
        base::thread_pool_t pool(2);
        pool.start();
        ipc::ipc_channel_t channel(pool);
        ack_sink_t acks;
        if (echo)
            channel.subscribe(base::prot::make_packet_handler(&acks, &ack_sink_t::on_data));
        else
            channel.subscribe(base::prot::make_packet_handler(&acks, &ack_sink_t::on_ack));
        if (!channel.connect(prefix(), handle(base::getpid(), 2), handle(child, 1))) {
            m.ok = false;
        } else {
            pool.run_on_ctrl([&] { channel.start(); });
            pool.sync();
            data_packet_t packet{std::string(size, 'x')};
            acks.channel_ = &channel;
            acks.packet_ = &packet;
            acks.target_ = count;
            acks.relay_ = echo && drive == drive_t::handler;
            const double start = now_seconds();
            if (acks.relay_) {
                channel.send(packet);
                acks.wait(count);
            } else {
                uint64_t batches = 0;
                for (uint64_t sent = 1; sent <= count; ++sent) {
                    channel.send(packet);
                    if (echo)
                        acks.wait(sent);
                    else if (sent % batch == 0)
                        acks.wait(++batches);
                }
            }
            m.seconds = now_seconds() - start;
            pool.run_on_ctrl([&] { channel.stop(); });
            pool.sync();
        }
        pool.stop();
    }
    waitpid(child, nullptr, 0);
    m.cpu_us = usage.cpu_us();
    clean_objects();
    return m;
}

// The socketpair counterpart: the same frames, copied into one send buffer
// and out of the receive buffer into a string, as the channel does.
bool read_all(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        ssize_t r = read(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}
bool write_all(int fd, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n) {
        ssize_t r = write(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}
std::vector<uint8_t> frame(uint8_t type, const std::string& body) {
    uint32_t n = uint32_t(body.size()) + 5;
    std::vector<uint8_t> f(4 + n);
    f[0] = uint8_t(n >> 24), f[1] = uint8_t(n >> 16), f[2] = uint8_t(n >> 8), f[3] = uint8_t(n);
    f[4] = type;
    uint32_t b = uint32_t(body.size());
    f[5] = uint8_t(b >> 24), f[6] = uint8_t(b >> 16), f[7] = uint8_t(b >> 8), f[8] = uint8_t(b);
    std::memcpy(f.data() + 9, body.data(), body.size());
    return f;
}
bool read_frame(int fd, std::vector<uint8_t>& buffer, std::string& body) {
    uint8_t p[4];
    if (!read_all(fd, p, 4))
        return false;
    uint32_t n = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    buffer.resize(n);
    if (!read_all(fd, buffer.data(), n))
        return false;
    body.assign(reinterpret_cast<const char*>(buffer.data()) + 5, n - 5);
    return true;
}

measure_t measure_socketpair(uint32_t size, uint64_t batch, bool echo, uint64_t count) {
    measure_t m;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        m.ok = false;
        return m;
    }
    usage_t usage;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::vector<uint8_t> buffer;
        std::string body;
        uint64_t received = 0;
        std::vector<uint8_t> ack = frame(0x51, "");
        while (read_frame(fds[1], buffer, body)) {
            if (echo) {
                std::vector<uint8_t> f = frame(0x50, body);
                write_all(fds[1], f.data(), f.size());
            } else if (++received % batch == 0) {
                write_all(fds[1], ack.data(), ack.size());
            }
        }
        _exit(0);
    }
    close(fds[1]);
    std::string payload(size, 'x');
    std::vector<uint8_t> buffer;
    std::string body;
    const double start = now_seconds();
    for (uint64_t sent = 1; sent <= count; ++sent) {
        std::vector<uint8_t> f = frame(0x50, payload);
        write_all(fds[0], f.data(), f.size());
        if (echo || sent % batch == 0)
            read_frame(fds[0], buffer, body);
    }
    m.seconds = now_seconds() - start;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    m.cpu_us = usage.cpu_us();
    return m;
}

// The forked peer as the service reads: a fiber stream and socket that
// ack every `batch` packets, until the parent's channel closes.
[[noreturn]] void stream_peer(uint64_t batch) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [batch] {
            ipc::ipc_stream_ref_t listener(new ipc::ipc_stream_t(vexnet::framing_raw));
            listener->listen(prefix(), handle(base::getpid(), 1));
            ipc::ipc_stream_ref_t stream;
            ipc::ipc_socket_ref_t socket;
            uint64_t received = 0;
            while (fiber::msg_ref_t m = fiber::receive(true)) {
                if (m->is<ipc::accept_msg_t>() && !stream) {
                    stream = new ipc::ipc_stream_t(vexnet::framing_u32);
                    stream->accept(prefix(), *listener);
                    socket = new ipc::ipc_socket_t(stream.get(), true);
                    socket->set_handler(
                        data_packet_t::type_code, &base::prot::decode_packet<data_packet_t>,
                        [&](ipc::ipc_socket_t& s, prot::packet_t&) -> fiber::msg_ref_t {
                            if (++received % batch == 0)
                                // A lost acknowledgement stalls the sender; the run shows it.
                                (void)s.send(ack_packet_t());
                            return nullptr;
                        });
                    continue;
                }
                if (m->is<vexnet::close_msg_t>())
                    break;
                if (socket)
                    socket->on_message(m);
            }
            if (socket)
                socket->unbind();
            if (stream)
                stream->close();
            listener->close();
        },
        "bench");
    scheduler.run();
    _exit(0);
}

// A pool channel sending to a stream that reads as the service does.
measure_t measure_channel_to_stream(uint32_t size, uint64_t batch, uint64_t count) {
    base::log_set_max_level(base::log_error);
    (void)prefix();
    measure_t m;
    usage_t usage;
    pid_t child = fork();
    if (child == 0)
        stream_peer(batch);
    {
        base::thread_pool_t pool(2);
        pool.start();
        ipc::ipc_channel_t channel(pool);
        ack_sink_t acks;
        channel.subscribe(base::prot::make_packet_handler(&acks, &ack_sink_t::on_ack));
        // The listener may not be up yet: try for a while.
        bool connected = false;
        for (int i = 0; i < 200 && !connected; ++i) {
            connected = channel.connect(prefix(), handle(base::getpid(), 2), handle(child, 1));
            if (!connected)
                usleep(10000);
        }
        if (!connected) {
            m.ok = false;
        } else {
            pool.run_on_ctrl([&] { channel.start(); });
            pool.sync();
            data_packet_t packet{std::string(size, 'x')};
            const double start = now_seconds();
            uint64_t batches = 0;
            for (uint64_t sent = 1; sent <= count; ++sent) {
                channel.send(packet);
                if (sent % batch == 0)
                    acks.wait(++batches);
            }
            m.seconds = now_seconds() - start;
            pool.run_on_ctrl([&] { channel.stop(); });
            pool.sync();
        }
        pool.stop();
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    m.cpu_us = usage.cpu_us();
    clean_objects();
    return m;
}

// Packets per ack: enough to keep both sides busy, few enough that the
// writer's buffer stays small.
uint64_t batch_for(uint32_t size) { return size >= (1u << 20) ? 4 : size >= 65536 ? 16 : 256; }
// Packets per measurement: about a second's worth on a quiet machine.
uint64_t count_for(uint32_t size) {
    return size >= (1u << 20) ? 2048 : size >= 65536 ? 16384 : size >= 4096 ? 131072 : 262144;
}

// The channel, then a socketpair carrying the same frames, in the same run
// and under the same load (range 1: one spinning thread per processor).
// vs_socketpair: the channel's speed over the socketpair's (above 1: the
// channel is faster); cpu_us: processor time of both processes per packet.
// The round trip (size 0) is driven from the reply's handler, as channel
// users answer; rtt_thread_us gives it driven from the test thread, which
// adds a hand-over from the worker to that thread.
void BM_channel_vs_socketpair(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    const bool round_trip = size == 0;
    const uint32_t bytes = round_trip ? 64 : size;
    const uint64_t batch = round_trip ? 1 : batch_for(size);
    const uint64_t count = round_trip ? 20000 : count_for(size);
    bench::busy_load_t load(state.range(1) != 0);
    measure_t channel;
    measure_t pair;
    measure_t thread_driven;
    for (auto _ : state) {
        channel = measure_channel(bytes, batch, round_trip, count, drive_t::handler);
        pair = measure_socketpair(bytes, batch, round_trip, count);
        if (round_trip)
            thread_driven = measure_channel(bytes, batch, round_trip, count, drive_t::thread);
        if (!channel.ok || !pair.ok || !thread_driven.ok) {
            state.SkipWithError("set-up failed");
            return;
        }
        state.SetIterationTime(channel.seconds);
    }
    const double n = double(count);
    state.counters["vs_socketpair"] = pair.seconds / channel.seconds;
    state.counters["cpu_us"] = channel.cpu_us / n;
    state.counters["pair_cpu_us"] = pair.cpu_us / n;
    if (round_trip) {
        state.counters["rtt_us"] = channel.seconds / n * 1e6;
        state.counters["pair_rtt_us"] = pair.seconds / n * 1e6;
        state.counters["rtt_thread_us"] = thread_driven.seconds / n * 1e6;
    } else {
        state.counters["GBps"] = n * bytes / channel.seconds / 1e9;
        state.counters["pair_GBps"] = n * bytes / pair.seconds / 1e9;
    }
}

// A pool channel to a stream read as the service reads (its 4 MiB mailbox
// against the stream's reads), beside the socketpair. The two take turns
// in four rounds (which goes first alternates), so that a change of load
// during the run falls on both alike.
void BM_channel_to_stream_vs_socketpair(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    const uint64_t batch = batch_for(size);
    constexpr uint64_t rounds = 4;
    const uint64_t count = count_for(size) / rounds * rounds;
    measure_t stream;
    measure_t pair;
    for (auto _ : state) {
        stream = pair = measure_t{};
        for (uint64_t round = 0; round < rounds; ++round) {
            measure_t s, p;
            if (round % 2 == 0) {
                s = measure_channel_to_stream(size, batch, count / rounds);
                p = measure_socketpair(size, batch, false, count / rounds);
            } else {
                p = measure_socketpair(size, batch, false, count / rounds);
                s = measure_channel_to_stream(size, batch, count / rounds);
            }
            if (!s.ok || !p.ok) {
                state.SkipWithError("set-up failed");
                return;
            }
            stream.seconds += s.seconds;
            stream.cpu_us += s.cpu_us;
            pair.seconds += p.seconds;
            pair.cpu_us += p.cpu_us;
        }
        state.SetIterationTime(stream.seconds);
    }
    const double n = double(count);
    state.counters["vs_socketpair"] = pair.seconds / stream.seconds;
    state.counters["cpu_us"] = stream.cpu_us / n;
    state.counters["GBps"] = n * size / stream.seconds / 1e9;
    state.counters["pair_GBps"] = n * size / pair.seconds / 1e9;
}

BENCHMARK(BM_channel_to_stream_vs_socketpair)
    ->ArgNames({"size"})
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->Iterations(1)
    ->UseManualTime();

// Size 0: the round trip of a 64-byte packet.
BENCHMARK(BM_channel_vs_socketpair)
    ->ArgNames({"size", "loaded"})
    ->ArgsProduct({{64, 4096, 65536, 1 << 20, 0}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime();

}  // namespace
