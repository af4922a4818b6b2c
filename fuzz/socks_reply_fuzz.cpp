// SOCKS5 proxy answers: the input is everything the proxy says; the
// handshake must end with a result (never hang, throw or read past what
// the reply announces).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/socks_stream.h"

namespace {

// The proxy's side as bytes in memory; whatever is sent is dropped.
class memory_stream_t : public vexnet::byte_stream_t {
public:
    memory_stream_t(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    result_t send_some(const void*, uint32_t length, uint32_t& written) override {
        written = length;
        return result_success;
    }
    result_t recv_some(void* buffer, uint32_t length, uint32_t& read) override {
        read = uint32_t(std::min<size_t>(length, size_ - at_));
        if (!read && length)
            return result_closed;
        std::memcpy(buffer, data_ + at_, read);
        at_ += read;
        return result_success;
    }
    void notify_writable() override {
        post_notification(fiber::msg_ref_t(new vexnet::writable_msg_t(this)));
    }
    void notify_readable() override {
        post_notification(fiber::msg_ref_t(new vexnet::readable_msg_t(this)));
    }
    uint64_t bytes_sent() const override { return 0; }
    uint64_t bytes_received() const override { return at_; }
    byte_stream_t* bottom() override { return this; }
    size_t consumed() const { return at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (base::log_set_max_level(base::log_crash), true);
    (void)quiet;
    if (size > 600)
        return 0;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            base::ref_ptr_t<memory_stream_t> proxy(new memory_stream_t(data, size));
            base::ref_ptr_t<vexnet::socks_stream_t> socks(new vexnet::socks_stream_t());
            socks->attach(proxy);
            result_t r = socks->connect("relay.example", 443, "", base::shared_buffer_t(),
                                        vexnet::deadline_t::after(2000));
            if (r == result_timeout)
                abort();  // every reply ends the handshake one way or another
            // A successful handshake takes exactly method selection, reply
            // head and the announced bound address: the tunnel's bytes stay.
            if (r.succeeded()) {
                const size_t tail = data[5] == 0x01   ? 6
                                    : data[5] == 0x04 ? 18
                                                      : size_t(data[6]) + 3;
                if (proxy->consumed() != 2 + 4 + tail)
                    abort();
            }
            socks = nullptr;
        },
        "fuzz");
    scheduler.run();
    return 0;
}
