#include "vexnet/byte_stream.h"

#include <algorithm>

#include "base/prot/byte_buffer.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/timer.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {

byte_stream_t::byte_stream_t() : fiber_bound_t(true), stream_logger_("byte_stream") {}

byte_stream_t::~byte_stream_t() = default;

result_t byte_stream_t::reconnect(const deadline_t&) { return result_not_implemented; }

byte_stream_t* byte_stream_t::layer(uint32_t n) {
    if (n == 0)
        return this;
    byte_stream_t* below = lower();
    return below ? below->layer(n - 1) : nullptr;
}

byte_stream_t* byte_stream_t::lower() const { return nullptr; }

void byte_stream_t::post_notification(const fiber::msg_ref_t& message) {
    if (dying_)
        return;
    if (!fiber() && message->is<base_msg_t>())
        static_cast<base_msg_t*>(message.get())->drop_hold();
    post(message);
}

void byte_stream_t::detach() {
    fiber::fiber_t* bound = fiber();
    if (!bound)
        return;
    fiber::msg_queue_t moved;
    fiber::purge_mailbox(bound, base_msg_t::type_id(), static_cast<const void*>(this), &moved);
    fiber_bound_t::detach();
    while (fiber::msg_ref_t m = moved.pop())
        post_notification(m);
}

void byte_stream_t::attach() {
    // The pending messages get their references back before they leave.
    for (fiber::msg_t* m = pending().head().get(); m; m = m->next().get())
        if (m->is<base_msg_t>())
            static_cast<base_msg_t*>(m)->restore_hold();
    fiber_bound_t::attach();
}

result_t byte_stream_t::send_all(const void* data, uint32_t length, uint32_t timeout_ms) {
    const deadline_t deadline = deadline_t::after(timeout_ms);
    fiber::msg_stash_t stash;
    auto* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (done < length) {
        uint32_t n = 0;
        result_t r = send_some(p + done, length - done, n);
        if (!r.succeeded())
            return r;
        done += std::min(n, length - done);
        if (done == length)
            break;
        notify_writable();
        r = wait_for_stream_msg(this, writable_msg_t::type_id(), deadline, stash);
        if (!r.succeeded())
            return r;
    }
    return result_success;
}

result_t byte_stream_t::recv_exact(void* buffer, uint32_t length, uint32_t timeout_ms) {
    const deadline_t deadline = deadline_t::after(timeout_ms);
    fiber::msg_stash_t stash;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        uint32_t n = 0;
        result_t r = recv_some(p + done, length - done, n);
        if (!r.succeeded())
            return r;
        done += std::min(n, length - done);
        if (done == length)
            break;
        if (n)
            continue;  // more may be there already
        notify_readable();
        r = wait_for_stream_msg(this, readable_msg_t::type_id(), deadline, stash);
        if (!r.succeeded())
            return r;
    }
    return result_success;
}

result_t byte_stream_t::send_buffer(base::prot::byte_buffer_t& buffer, uint32_t& count) {
    count = 0;
    if (buffer.is_empty())
        return result_success;
    result_t r = send_some(buffer.read_pointer(), buffer.readable(), count);
    count = std::min(count, buffer.readable());
    buffer.consume(count);
    return r;
}

result_t byte_stream_t::recv_into(base::prot::byte_buffer_t& buffer, uint32_t n, uint32_t& count) {
    count = 0;
    uint8_t* p = buffer.reserve(n);
    result_t r = recv_some(p, n, count);
    count = std::min(count, n);
    buffer.commit(count);
    return r;
}

result_t wait_for_stream_msg(const void* sender, uint32_t type_id, uint32_t timeout_ms,
                             fiber::msg_stash_t& stash) {
    fiber::timer_t timer;
    if (timeout_ms)
        timer.start(timeout_ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || m->is<fiber::quit_msg_t>()) {
            // Kept so that the fiber's own loop still sees the request.
            if (m)
                stash.stash(m);
            return result_quit;
        }
        if (m->is<fiber::timer_t::expired_msg_t>() &&
            fiber::msg_field0<fiber::timer_t*>(*m) == &timer)
            return result_timeout;
        if (m->is<base_msg_t>() && static_cast<base_msg_t*>(m.get())->is_from(sender)) {
            if (m->is_kind_of(type_id))
                return result_success;
            if (m->is<close_msg_t>() || m->is<error_msg_t>()) {
                stash.stash(m);
                return result_success;
            }
        }
        stash.stash(m);
    }
}

result_t wait_for_stream_msg(const void* sender, uint32_t type_id, const deadline_t& deadline,
                             fiber::msg_stash_t& stash) {
    if (!deadline.is_limited())
        return wait_for_stream_msg(sender, type_id, 0u, stash);
    uint32_t left = deadline.remaining_ms();
    if (!left)
        return result_timeout;
    return wait_for_stream_msg(sender, type_id, left, stash);
}

result_t wait_for_outcome(const void* sender, uint32_t done_type, const deadline_t& deadline) {
    fiber::timer_t timer;
    deadline.start_timer(timer);
    fiber::msg_stash_t stash;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            return result_quit;
        const bool mine = m->is<base_msg_t>() && static_cast<base_msg_t*>(m.get())->is_from(sender);
        if (mine && m->is_kind_of(done_type))
            return result_success;
        if (mine && m->is<close_msg_t>())
            return result_closed;
        if (m->is<fiber::timer_t::expired_msg_t>() &&
            fiber::msg_field0<fiber::timer_t*>(*m) == &timer)
            return result_timeout;
        if (mine && m->is<error_msg_t>())
            return static_cast<error_msg_t*>(m.get())->result();
        stash.stash(m);
    }
}

}  // namespace vexnet
