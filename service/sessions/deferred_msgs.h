// service/sessions/deferred_msgs.h: the messages a session puts aside while it is
// being admitted, re-posted in order once it runs. Before the peer has
// proved anything it can send as much as it likes, so the queue has a cap
// on messages and bytes; a push beyond it is refused and the caller ends
// the session as a protocol error. Session fiber only.
#pragma once

#include <cstdint>

#include "fiber/msg.h"

namespace fiber {
class fiber_t;
}

namespace service {

class deferred_msgs_t {
public:
    // Well above what a legitimate peer sends before admission.
    static constexpr uint32_t default_max_count = 4096;
    static constexpr uint64_t default_max_bytes = 16ull << 20;

    explicit deferred_msgs_t(uint32_t max_count = default_max_count,
                             uint64_t max_bytes = default_max_bytes);
    deferred_msgs_t(const deferred_msgs_t&) = delete;
    deferred_msgs_t& operator=(const deferred_msgs_t&) = delete;
    ~deferred_msgs_t();

    // False, nothing kept, when the message would pass either cap; the
    // queue stays full until drained or cleared.
    [[nodiscard]] bool push(const fiber::msg_ref_t& message, uint32_t bytes);
    fiber::msg_ref_t pop();
    // Posts every message to `fiber` in order and empties the queue.
    void drain_to(fiber::fiber_t* fiber);
    void clear();

    uint32_t count() const { return queue_.count(); }
    uint64_t bytes() const { return bytes_; }

private:
    fiber::msg_queue_t queue_;
    uint32_t max_count_;
    uint64_t max_bytes_;
    uint64_t bytes_ = 0;
};

}  // namespace service
