// A corrupt mailbox or connect-queue header, as a crashed or hostile peer
// leaves it: the input is written over the header (and the start of the
// data), then the reader, the writer and the queue run over it. Nothing may
// touch memory outside the mappings; a header out of bounds refuses access.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ipc/shared_memory.h"
#include "base/log/log.h"
#include "base/threads/thread.h"
#include "ipc/mailbox.h"
#include "vexnet/packet_stream.h"
#include "vexnet/socket_msgs.h"

namespace {

constexpr uint32_t capacity = 4096;

base::process_handle_t self(uint64_t tag) {
    base::process_handle_t h;
    h.pid = base::getpid();
    h.tag = tag;
    return h;
}

// Frames what it takes out of the mailbox, as the service's stream does.
class mailbox_stream_t : public vexnet::packet_stream_t {
public:
    explicit mailbox_stream_t(ipc::ipc_mailbox_t& box)
        : packet_stream_t(vexnet::framing_u32, 0), box_(box) {}
    uint32_t write(const void* bytes, uint32_t length) override {
        ipc::mailbox_access_t a(box_);
        return a.append(bytes, length);
    }
    uint32_t read(void* buffer, uint32_t length) override {
        ipc::mailbox_access_t a(box_);
        if (!a.ok())
            return 0;
        if (a.capacity() > box_.mapped_size() - 12 || a.used() > a.capacity())
            abort();
        return a.take(buffer, length);
    }
    bool request_send_notification() override { return false; }

private:
    ipc::ipc_mailbox_t& box_;
};

struct objects_t {
    std::string prefix = "qxf" + std::to_string(::getpid());
    ipc::ipc_mailbox_t box;
    ipc::ipc_connect_queue_t queue;
    base::shared_memory_t box_raw;
    base::shared_memory_t queue_raw;

    objects_t() {
        base::log_set_max_level(base::log_explode);
        base::string_t p(prefix.c_str());
        if (!box.create(p, self(1), capacity) || !queue.open(p, self(1)))
            abort();
        base::object_name_t bn =
            ipc::ipc_mailbox_t::make_name(p, self(1), box.id(), base::object_kind_t::local, 0);
        base::object_name_t qn =
            ipc::ipc_connect_queue_t::make_name(p, self(1), base::current_desktop_session());
        if (!box_raw.open_existing(bn.with_suffix("shm")) ||
            !queue_raw.open_existing(qn.with_suffix("shm")))
            abort();
        atexit([] {
            std::string cmd = "rm -f /dev/shm/qxf" + std::to_string(::getpid()) + "_* /tmp/qxf" +
                              std::to_string(::getpid()) + "_*";
            if (system(cmd.c_str()) != 0) {}
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static objects_t o;
    if (size < 1)
        return 0;
    bool queue_case = data[0] & 1;
    ++data;
    --size;
    if (queue_case) {
        size_t n = std::min<size_t>(size, ipc::ipc_connect_queue_t::segment_bytes);
        std::memset(o.queue_raw.address(), 0, ipc::ipc_connect_queue_t::segment_bytes);
        std::memcpy(o.queue_raw.address(), data, n);
        ipc::connect_request_t r;
        int taken = 0;
        while (o.queue.take(r))
            if (++taken > 32)
                abort();
        r.handle = self(7);
        for (int i = 0; i < 40; ++i)
            if (!o.queue.post(r) && i < 32)
                abort();
        return 0;
    }
    size_t n = std::min<size_t>(size, 12 + capacity);
    std::memset(o.box_raw.address(), 0, 12 + capacity);
    std::memcpy(o.box_raw.address(), data, n);
    base::ref_ptr_t<mailbox_stream_t> s(new mailbox_stream_t(o.box));
    s->set_receiving();
    while (s->take_local()) {}
    // Any result will do: the target looks for crashes, not for delivery.
    (void)s->send(data, uint32_t(std::min<size_t>(size, 64)));
    return 0;
}
