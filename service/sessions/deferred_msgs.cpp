#include "service/sessions/deferred_msgs.h"

namespace service {

deferred_msgs_t::deferred_msgs_t(uint32_t max_count, uint64_t max_bytes)
    : max_count_(max_count), max_bytes_(max_bytes) {
    queue_.init();
}

deferred_msgs_t::~deferred_msgs_t() { queue_.clear(); }

bool deferred_msgs_t::push(const fiber::msg_ref_t& message, uint32_t bytes) {
    if (queue_.count() >= max_count_ || bytes > max_bytes_ - bytes_)
        return false;
    queue_.push(message);
    bytes_ += bytes;
    return true;
}

fiber::msg_ref_t deferred_msgs_t::pop() {
    fiber::msg_ref_t message = queue_.pop();
    // Sizes are not kept per message: the count of bytes only matters while
    // the queue fills, and it empties in one go when the session runs.
    if (queue_.empty())
        bytes_ = 0;
    return message;
}

void deferred_msgs_t::drain_to(fiber::fiber_t* fiber) {
    queue_.drain_to(fiber);
    bytes_ = 0;
}

void deferred_msgs_t::clear() {
    queue_.clear();
    bytes_ = 0;
}

}  // namespace service
