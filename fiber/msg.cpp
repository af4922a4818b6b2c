// fiber/msg.cpp: message base, type ids, the message queue and the stash.
#include "fiber/msg.h"

#include <atomic>

#include "base/text/string.h"
#include "fiber/fiber.h"

namespace fiber {
namespace {

std::atomic<uint32_t> type_id_counter{1};

}  // namespace

uint32_t next_msg_type_id() { return type_id_counter.fetch_add(1, std::memory_order_relaxed); }

msg_t::msg_t() = default;

msg_t::~msg_t() {
    // Unlink the rest of a chain one message at a time, so that dropping a
    // long chain does not recurse once per message.
    msg_ref_t rest = std::move(next_);
    while (rest && rest->ref_count() == 1) {
        msg_ref_t after = std::move(rest->next_);
        rest = std::move(after);
    }
}

void msg_t::name(base::string_t& out) const { out = "[unknown]"; }

bool msg_t::is_kind_of(uint32_t id) const { return id == type_id(); }

void* msg_t::field(uint32_t) { return nullptr; }

void msg_t::set_next(const msg_ref_t& message) {
    if (next_.get() != message.get())
        next_ = message;
}

msg_ref_t msg_t::take_next() { return std::move(next_); }

base::string_t msg_name(const msg_t* message) {
    base::string_t out;
    if (!message)
        out = "[null]";
    else
        message->name(out);
    return out;
}

namespace internal {
void set_msg_name(base::string_t& out, const char* name) { out = name; }
}  // namespace internal

filter_t::~filter_t() = default;

// msg_queue_t

msg_queue_t::msg_queue_t() = default;

msg_queue_t::~msg_queue_t() { destroy(); }

void msg_queue_t::init() {
    head_.reset();
    tail_ = nullptr;
    count_ = 0;
}

void msg_queue_t::push(const msg_ref_t& message) {
    if (count_ > 0)
        tail_->set_next(message);
    else
        head_ = message;
    tail_ = message.get();
    ++count_;
}

void msg_queue_t::push_front(const msg_ref_t& message) {
    if (count_ > 0) {
        message->set_next(head_);
        head_ = message;
    } else {
        head_ = message;
        tail_ = message.get();
    }
    ++count_;
}

msg_ref_t msg_queue_t::pop() {
    if (count_ == 0)
        return {};
    msg_ref_t front = std::move(head_);
    head_ = front->take_next();
    if (--count_ == 0) {
        head_.reset();
        tail_ = nullptr;
    }
    return front;
}

void msg_queue_t::drain_to(fiber_t* fiber) {
    while (msg_ref_t m = pop())
        post(fiber, m);
}

void msg_queue_t::clear() {
    tail_ = nullptr;
    while (head_)
        head_ = head_->take_next();
    count_ = 0;
}

void msg_queue_t::destroy() { clear(); }

void msg_queue_t::assign(const msg_ref_t& chain) {
    clear();
    head_ = chain;
    tail_ = chain.get();
    for (msg_t* m = chain.get(); m; m = m->next().get()) {
        ++count_;
        tail_ = m;
    }
}

// msg_stash_t

msg_stash_t::msg_stash_t() : logger_("msg stash"), fiber_(current()) {
    if (!fiber_)
        logger_.explode("a message stash needs a current fiber");
}

msg_stash_t::msg_stash_t(fiber_t* fiber) : logger_("msg stash"), fiber_(fiber) {}

msg_stash_t::~msg_stash_t() {
    flush();
    queue_.destroy();
}

void msg_stash_t::stash(const msg_ref_t& message) {
    if (!message)
        logger_.explode("stashing a null message");
    queue_.push(message);
}

void msg_stash_t::flush() { queue_.drain_to(fiber_); }

void purge_mailbox(fiber_t* fiber, uint32_t type_id, const void* object, msg_queue_t* into) {
    msg_stash_t kept(fiber);
    while (msg_ref_t m = poll(fiber, false)) {
        if (m->is_kind_of(type_id) && msg_field0<const void*>(*m) == object) {
            if (into)
                into->push(m);
        } else {
            kept.stash(m);
        }
    }
}

}  // namespace fiber
