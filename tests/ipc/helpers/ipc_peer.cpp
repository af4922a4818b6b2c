// The other process of the IPC tests.
//   ipc_peer channel-echo <prefix> <own tag> <peer pid> <peer tag> <count>
//     pool side: connects, sends <count> mixed blobs, checks the <count>
//     blobs the peer sends back, reports with blob 0xffffffff ("ok" or
//     what went wrong), stops its channel once everything left and exits.
//   ipc_peer channel-hold <prefix> <own tag> <peer pid> <peer tag>
//     pool side: connects, sends blob 1 "hello", then sleeps until killed.
//   ipc_peer stream-hold <prefix> <own tag> <peer pid> <peer tag>
//     fiber side: an ipc_stream_t connects, sends blob 1 "hello" through an
//     ipc_socket_t, then waits until killed.
//   ipc_peer mailbox-die <prefix> <own tag> <creator pid> <creator tag> <id>
//     opens the mailbox <id> of the creator, locks its mutex, creates the
//     file /tmp/<prefix>_locked and waits to be killed with the lock held.
// Exit status 0 on success, another value names the failing step.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log/log.h"
#include "base/threads/thread.h"
#include "base/threads/thread_pool.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "ipc/channel.h"
#include "ipc/ipc_socket.h"
#include "tests/ipc/test_packets.h"

namespace {

using ipc::test::blob_packet_t;

base::process_handle_t handle(int32_t pid, uint64_t tag) {
    base::process_handle_t h;
    h.pid = pid;
    h.tag = tag;
    return h;
}

// Records blobs; the final report of the peer is kept apart.
class checker_t {
public:
    void on_blob(blob_packet_t& p) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (p.seq != next_)
            fault_ =
                "seq " + std::to_string(p.seq) + " where " + std::to_string(next_) + " was due";
        else if (p.body != ipc::test::mixed_body(p.seq))
            fault_ = "body of seq " + std::to_string(p.seq) + " differs";
        ++next_;
        changed_.notify_all();
    }
    bool wait(uint32_t count, uint32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return next_ >= count; });
    }
    std::string fault() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fault_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t next_ = 0;
    std::string fault_;
};

int run_channel(bool echo, const base::string_t& prefix, const base::process_handle_t& own,
                const base::process_handle_t& peer, uint32_t count) {
    base::thread_pool_t pool(2);
    pool.start();
    int status = 0;
    {
        ipc::ipc_channel_t channel(pool);
        checker_t checker;
        ipc::test::event_count_t closed;
        channel.subscribe(base::prot::make_packet_handler(&checker, &checker_t::on_blob));
        channel.set_disconnect_handler([&] { closed.bump(); });
        if (!channel.connect(prefix, own, peer))
            return 2;
        pool.run_on_ctrl([&] { channel.start(); });
        pool.sync();
        if (!echo) {
            channel.send(blob_packet_t(1, "hello"));
            for (;;)
                pause();
        }
        for (uint32_t i = 0; i < count; ++i)
            channel.send(blob_packet_t(i, ipc::test::mixed_body(i)));
        std::string report = "ok";
        if (!checker.wait(count, 60000))
            report = "timed out";
        else if (!checker.fault().empty())
            report = checker.fault();
        channel.send(blob_packet_t(0xffffffffu, report));
        // A stop drops what still waits for room in the mailbox.
        for (int i = 0; i < 3000 && channel.buffered() > 0; ++i)
            usleep(10000);
        if (channel.buffered() > 0)
            status = 3;
        if (closed.count() != 0)
            status = 5;
        pool.run_on_ctrl([&] { channel.stop(); });
        pool.sync();
    }
    pool.stop();
    return status;
}

int run_stream(const base::string_t& prefix, const base::process_handle_t& own,
               const base::process_handle_t& peer) {
    fiber::scheduler_t scheduler;
    int status = 0;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
            try {
                stream->connect(prefix, own, peer);
            } catch (const base::exception_t&) {
                status = 4;
                return;
            }
            ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
            // A failed hello shows as the test side never hearing from us.
            (void)socket->send(blob_packet_t(1, "hello"));
            for (;;)
                if (!fiber::receive(true))
                    break;
            stream->close();
        },
        "peer");
    scheduler.run();
    return status;
}

int run_mailbox_die(const base::string_t& prefix, const base::process_handle_t& creator,
                    uint32_t id) {
    ipc::ipc_mailbox_t box;
    if (!box.open(prefix, creator, id))
        return 6;
    if (box.mutex().lock() == base::lock_result_t::failed)
        return 7;
    std::string marker = std::string("/tmp/") + prefix.c_str() + "_locked";
    FILE* f = fopen(marker.c_str(), "w");
    if (!f)
        return 8;
    fclose(f);
    for (;;)
        pause();
}

}  // namespace

int main(int argc, char** argv) {
    base::log_sink_init(false);
    if (argc < 6)
        return 1;
    std::string mode = argv[1];
    base::string_t prefix(argv[2]);
    base::process_handle_t own = handle(base::getpid(), std::strtoull(argv[3], nullptr, 10));
    base::process_handle_t peer =
        handle(int32_t(std::atoi(argv[4])), std::strtoull(argv[5], nullptr, 10));
    uint32_t count = argc > 6 ? uint32_t(std::atoi(argv[6])) : 0;
    if (mode == "channel-echo")
        return run_channel(true, prefix, own, peer, count);
    if (mode == "channel-hold")
        return run_channel(false, prefix, own, peer, 0);
    if (mode == "stream-hold")
        return run_stream(prefix, own, peer);
    if (mode == "mailbox-die")
        return run_mailbox_die(prefix, peer, count);
    return 1;
}
