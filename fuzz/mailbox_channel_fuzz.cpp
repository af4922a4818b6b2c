// A hostile peer's bytes in a pool channel's incoming mailbox: frames of any
// length, split anywhere over several fillings, decoded where they lie or
// through the frame reader's buffer. The first byte picks the filling size.
// Nothing may touch memory outside the mappings, and no byte may wait for
// a ring that never comes: after each filling the channel either reads the
// mailbox down to a partial length prefix or ends.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/log/log.h"
#include "base/threads/thread.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ipc/mailbox.h"
#include "prot/dispatch.h"
#include "tests/ipc/test_packets.h"  // blob packets (type 0x42), as the IPC tests exchange

namespace {

class sink_t {
public:
    void on_body(ipc::test::blob_packet_t& p) {
        if (p.body.size() > ipc::ipc_channel_t::max_packet_bytes)
            abort();
        packets.fetch_add(1);
    }
    std::atomic<uint64_t> packets{0};
};

base::process_handle_t self(uint64_t tag) {
    base::process_handle_t h;
    h.pid = base::getpid();
    h.tag = tag;
    return h;
}

// A listener, a client that is never started (the input plays it) and the
// accepted server channel, made anew after the input broke one.
struct rig_t {
    std::string prefix = "qxf" + std::to_string(::getpid());
    base::thread_pool_t pool{1};
    std::unique_ptr<ipc::ipc_channel_t> listener;
    std::unique_ptr<ipc::ipc_channel_t> client;
    std::unique_ptr<ipc::ipc_channel_t> server;
    std::unique_ptr<ipc::ipc_mailbox_t> box;
    sink_t sink;
    std::atomic<bool> ended{false};

    rig_t() {
        base::log_set_max_level(base::log_explode);
        pool.start();
        atexit([] {
            const std::string pid = std::to_string(::getpid());
            std::string cmd = "rm -f /dev/shm/qxf" + pid + "_* /tmp/qxf" + pid +
                              "_* /run/quenlix-ipc/qxf" + pid + "_*";
            if (system(cmd.c_str()) != 0) {}
        });
    }
    ~rig_t() {
        if (server)
            unmake();
        pool.stop();
    }
    void make() {
        base::string_t p(prefix.c_str());
        listener = std::make_unique<ipc::ipc_channel_t>(pool);
        client = std::make_unique<ipc::ipc_channel_t>(pool);
        server = std::make_unique<ipc::ipc_channel_t>(pool);
        box = std::make_unique<ipc::ipc_mailbox_t>();
        ended = false;
        if (!listener->listen(p, self(1)) || !client->connect(p, self(2), self(1)) ||
            !server->accept(*listener))
            abort();
        server->subscribe(base::prot::make_packet_handler(&sink, &sink_t::on_body));
        server->set_disconnect_handler([this] { ended = true; });
        pool.run_on_ctrl([this] { server->start(); });
        pool.sync();
        if (!box->open(p, self(2), client->outgoing_id()))
            abort();
    }
    void unmake() {
        box.reset();
        pool.run_on_ctrl([this] {
            server->stop();
            listener->stop();
        });
        pool.sync();
        server.reset();
        client.reset();
        listener.reset();
    }
    // Bytes left in the mailbox (0 when it cannot be read).
    uint32_t used() {
        ipc::mailbox_access_t a(*box);
        return a.ok() ? a.used() : 0;
    }
    // The reader takes everything but a partial prefix, or the channel ends.
    bool drained(uint32_t timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (ended || used() < 4)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rig_t rig;
    if (size < 1)
        return 0;
    const uint32_t filling = 1u + uint32_t(data[0]) * 13u;
    ++data;
    --size;
    if (!rig.server || rig.ended) {
        if (rig.server)
            rig.unmake();
        rig.make();
    }
    for (size_t at = 0; at < size && !rig.ended;) {
        const uint32_t n = uint32_t(std::min<size_t>(filling, size - at));
        uint32_t put;
        bool ring;
        {
            ipc::mailbox_access_t a(*rig.box);
            if (!a.ok())
                break;
            ring = a.used() < 4;
            put = a.append(data + at, n);
        }
        at += put;
        if (put && ring)
            rig.box->signal();
        // A writer that found no room waits for the reader's ring; here it
        // simply waits for the mailbox to empty.
        if (!rig.drained(2000) && !rig.ended)
            abort();  // bytes wait for a ring that never comes
    }
    return 0;
}
