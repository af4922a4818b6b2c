#include "vexnet/buffered_stream.h"

#include "fiber/fiber.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {

namespace {

uint32_t checked_width(uint32_t width) {
    if (width != 1 && width != 2 && width != 4)
        base::logger_t("buffered_stream").explode("invalid prefix width %u", width);
    return width;  // the framing modes 1, 2 and 4 are these widths
}

}  // namespace

buffered_stream_t::buffered_stream_t(uint32_t prefix_width)
    : packet_stream_t(checked_width(prefix_width), 0) {
    // On demand until reading starts: frames wait in the local queue.
    set_owner(nullptr);
}

buffered_stream_t::~buffered_stream_t() {
    if (filtering_ && fiber_)
        fiber::remove_filter(fiber_, this);
}

void buffered_stream_t::attach(const byte_stream_ref_t& lower) {
    lower_ = lower;
    bind_fiber();
}

void buffered_stream_t::bind_fiber() {
    fiber::fiber_t* self = fiber::current();
    if (!self)
        logger_.explode("a framed stream is bound outside a fiber");
    if (lower_ && lower_->fiber() != self)
        lower_->attach();
    fiber_ = self;
    if (!filtering_) {
        fiber::add_filter(fiber_, this);
        filtering_ = true;
    }
    if (reading_)
        set_owner(fiber_);
}

void buffered_stream_t::release_fiber() {
    if (filtering_ && fiber_)
        fiber::remove_filter(fiber_, this);
    filtering_ = false;
    if (lower_)
        lower_->detach();
    if (reading_)
        set_owner(nullptr);
    fiber_ = nullptr;
}

void buffered_stream_t::request_writable() {
    if (!fiber_)
        return;
    if (ended_ || buffered() == 0) {
        fiber::post(fiber_, fiber::msg_ref_t(new writable_msg_t(this)));
        return;
    }
    writable_requested_ = true;
    if (lower_)
        lower_->notify_writable();
}

void buffered_stream_t::set_reading(bool on) {
    if (on && !reading_ && fiber_) {
        reading_ = true;
        set_owner(fiber_);
        // What arrived on demand goes first, in order.
        while (fiber::msg_ref_t m = take_local())
            post_to_owner(m);
    }
    if (!on)
        reading_ = false;
    set_receiving(on && !ended_);
}

void buffered_stream_t::set_connected() {
    connected_ = true;
    set_reading(true);
}

void buffered_stream_t::arm_receiving() {
    if (lower_failure_.category() || lower_failure_.code())
        end(lower_failure_);
    else if (lower_ && !ended_)
        lower_->notify_readable();
}

bool buffered_stream_t::request_send_notification() {
    if (lower_)
        lower_->notify_writable();
    return true;
}

uint32_t buffered_stream_t::write(const void* bytes, uint32_t length) {
    if (!lower_ || ended_)
        return 0;
    uint32_t n = 0;
    result_t r = lower_->send_some(bytes, length, n);
    if (!r.succeeded()) {
        lower_failure_ = r;
        return 0;
    }
    return n;
}

uint32_t buffered_stream_t::read(void* buffer, uint32_t length) {
    if (!lower_ || ended_ || lower_failure_.category() || lower_failure_.code())
        return 0;
    uint32_t n = 0;
    result_t r = lower_->recv_some(buffer, length, n);
    if (!r.succeeded()) {
        lower_failure_ = r;
        return 0;
    }
    return n;
}

fiber::msg_ref_t buffered_stream_t::make_packet_msg(const base::shared_buffer_t& bytes) {
    return fiber::msg_ref_t(new frame_msg_t(this, bytes));
}

void buffered_stream_t::pump() {
    set_receiving();
    if (lower_failure_.category() || lower_failure_.code())
        end(lower_failure_);
}

void buffered_stream_t::end(result_t result) {
    if (ended_)
        return;
    ended_ = true;
    end_result_ = result;
    if (result == result_closed || is_broken())
        report_closed(result);
    else
        post_to_owner(fiber::msg_ref_t(new error_msg_t(this, result)));
}

fiber::msg_ref_t buffered_stream_t::filter(const fiber::msg_ref_t& message) {
    if (!lower_ || !message->is<base_msg_t>() ||
        !static_cast<base_msg_t*>(message.get())->is_from(lower_.get()))
        return message;
    base::ref_ptr_t<buffered_stream_t> hold(this);
    if (message->is<readable_msg_t>()) {
        // On demand, receive_frame waits for this message itself.
        if (!reading_)
            return message;
        pump();
        if (reading_ && !ended_ && !is_broken())
            lower_->notify_readable();
        return nullptr;
    }
    if (message->is<writable_msg_t>()) {
        flush();
        if (lower_failure_.category() || lower_failure_.code())
            end(lower_failure_);
        else if (buffered())
            lower_->notify_writable();
        if ((!buffered() || ended_) && writable_requested_) {
            writable_requested_ = false;
            fiber::post(fiber_, fiber::msg_ref_t(new writable_msg_t(this)));
        }
        return nullptr;
    }
    if (message->is<close_msg_t>() || message->is<error_msg_t>()) {
        // Frames that arrived before the end still reach the owner.
        if (reading_ && !ended_)
            set_receiving();
        end(message->is<close_msg_t>() ? static_cast<close_msg_t*>(message.get())->result()
                                       : static_cast<error_msg_t*>(message.get())->result());
        return nullptr;
    }
    return message;
}

result_t buffered_stream_t::receive_frame(const deadline_t& deadline,
                                          base::shared_buffer_t& frame) {
    if (!lower_ || !fiber_)
        return result_invalid_state;
    base::ref_ptr_t<buffered_stream_t> hold(this);
    fiber::msg_stash_t stash;
    for (;;) {
        if (fiber::msg_ref_t m = take_local()) {
            if (m->is<data_msg_t>()) {
                frame = static_cast<data_msg_t*>(m.get())->bytes();
                return result_success;
            }
            if (m->is<close_msg_t>() || m->is<error_msg_t>()) {
                // A broken prefix reports itself without end().
                result_t r = m->is<close_msg_t>() ? static_cast<close_msg_t*>(m.get())->result()
                                                  : static_cast<error_msg_t*>(m.get())->result();
                if (!ended_) {
                    ended_ = true;
                    end_result_ = r;
                }
                return end_result_;
            }
            stash.stash(m);  // not a frame: the fiber gets it afterwards
            continue;
        }
        if (ended_)
            return end_result_;
        pump();
        if (local_count())
            continue;
        if (ended_)
            return end_result_;
        lower_->notify_readable();
        result_t r = wait_for_stream_msg(lower_.get(), readable_msg_t::type_id(), deadline, stash);
        if (!r.succeeded())
            return r;
    }
}

void buffered_stream_t::close() {
    set_receiving(false);
    if (filtering_ && fiber_)
        fiber::remove_filter(fiber_, this);
    filtering_ = false;
    if (lower_) {
        if (auto* socket = dynamic_cast<tcp_socket_t*>(lower_->bottom()))
            socket->close();
        lower_.reset();
    }
    ended_ = true;
    if (!end_result_.category() && !end_result_.code())
        end_result_ = result_closed;
}

}  // namespace vexnet
