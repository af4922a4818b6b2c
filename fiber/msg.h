// fiber/msg.h: the messages fibers exchange, their run-time type ids, the
// mailbox operations, receive filters, watchers, and the message queue
// and stash used to set messages aside.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"

namespace base {
class string_t;
}

namespace fiber {

class fiber_t;
class msg_t;
namespace internal {
struct fiber_access_t;
}

using msg_ref_t = base::ref_ptr_t<msg_t>;

// Process-wide: 1, 2, 3, ... drawn atomically; 0 is never an id.
uint32_t next_msg_type_id();

// The type id of message class T, drawn the first time it is asked for
// (thread-safe: racing threads get the same id).
template <typename T>
uint32_t msg_type_id() {
    static const uint32_t id = next_msg_type_id();
    return id;
}

// Root of every message class. A message sits in at most one mailbox,
// queue or chain at a time: its next link is that list's link. A new
// message has reference count 0; the first holder takes a reference.
class msg_t : public base::ref_counted_t {
public:
    msg_t();
    msg_t(const msg_t&) = delete;
    msg_t& operator=(const msg_t&) = delete;
    // Releases the next link, so dropping the front of a chain drops the
    // chain front to back (iteratively: long chains do not recurse).
    ~msg_t() override;

    static uint32_t type_id() { return msg_type_id<msg_t>(); }
    // Writes the class name; "[unknown]" for a class that names nothing.
    virtual void name(base::string_t& out) const;
    virtual bool is_kind_of(uint32_t type_id) const;
    // Address of field `index` of the derived class, or null.
    virtual void* field(uint32_t index);

    template <typename T>
    bool is() const {
        return is_kind_of(T::type_id());
    }

    const msg_ref_t& next() const { return next_; }
    // Links `message` behind this one; setting the current link does nothing.
    void set_next(const msg_ref_t& message);
    msg_ref_t take_next();

private:
    friend struct internal::fiber_access_t;

    msg_ref_t next_;
    // Set while the message is in a mailbox or on its way to one; posting
    // it again then would tear the mailbox's chain.
    std::atomic<bool> queued_{false};
};

// "[null]" for no message, else the class name.
base::string_t msg_name(const msg_t* message);

namespace internal {
void set_msg_name(base::string_t& out, const char* name);
}

// Gives a message class its name and its own type id. `Self` names
// itself with `static constexpr const char* class_name`.
template <typename Self, typename Base = msg_t>
class msg_impl_t : public Base {
public:
    using Base::Base;

    static uint32_t type_id() { return msg_type_id<Self>(); }
    void name(base::string_t& out) const override { internal::set_msg_name(out, Self::class_name); }
    bool is_kind_of(uint32_t id) const override { return id == type_id() || Base::is_kind_of(id); }
};

// A message with one field, `value`, numbered 0. Each instance over a
// value type is a class of its own; classes derived from an instance add
// only their name and type id.
template <typename V>
class base_msg_t : public msg_impl_t<base_msg_t<V>> {
public:
    static constexpr const char* class_name = "base_msg_t";
    explicit base_msg_t(const V& v) : value(v) {}
    void* field(uint32_t index) override {
        return index == 0 ? static_cast<void*>(&value) : nullptr;
    }

    V value;
};

// The value of field 0 of `message` read as T, or T{} when the class has
// no field 0.
template <typename T>
T msg_field0(msg_t& message) {
    void* p = message.field(0);
    return p ? *static_cast<T*>(p) : T{};
}

// `message` as class T when it is one (its kind test names T), else null.
// Nothing is copied and no reference is taken.
template <typename T>
T* msg_as(msg_t* message) {
    return message && message->is_kind_of(T::type_id()) ? static_cast<T*>(message) : nullptr;
}
template <typename T>
T* msg_as(const msg_ref_t& message) {
    return msg_as<T>(message.get());
}

// msg_as, and field 0 of the message (its source: a stream, a timer, an
// acceptor, a socket) must be set and hold `source`. The field is only
// compared, never followed.
template <typename T>
T* msg_as_from(msg_t* message, const void* source) {
    T* m = msg_as<T>(message);
    if (!m || !source)
        return nullptr;
    void* field = m->field(0);
    if (!field || *static_cast<const void* const*>(field) != source)
        return nullptr;
    return m;
}
template <typename T>
T* msg_as_from(const msg_ref_t& message, const void* source) {
    return msg_as_from<T>(message.get(), source);
}

// Messages of the quit protocol and of the scheduler's timers.
class quit_msg_t : public msg_impl_t<quit_msg_t> {
public:
    static constexpr const char* class_name = "quit_msg_t";
};

class quit_done_msg_t : public msg_impl_t<quit_done_msg_t> {
public:
    static constexpr const char* class_name = "quit_done_msg_t";
};

// Field 0: the fiber that ended.
class quit_info_msg_t : public msg_impl_t<quit_info_msg_t, base_msg_t<fiber_t*>> {
public:
    static constexpr const char* class_name = "quit_info_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Field 0: the id of the scheduler timer that is due.
class timer_msg_t : public msg_impl_t<timer_msg_t, base_msg_t<uint32_t>> {
public:
    static constexpr const char* class_name = "timer_msg_t";
    using msg_impl_t::msg_impl_t;
};

// A receive filter. filter() may return the message unchanged, another
// message, a chain linked through next (the rest goes back to the front
// of the mailbox), or nothing to swallow it. Runs inside the fiber's poll.
class filter_t {
public:
    virtual ~filter_t();
    virtual msg_ref_t filter(const msg_ref_t& message) = 0;
};

// Mailbox operations. The fiber argument is borrowed for the call.

// Appends `message` to the mailbox; from any thread (another thread's
// posts go through the scheduler's call queue and keep their order).
// Never fails or blocks; the message must not sit in another list.
void post(fiber_t* fiber, const msg_ref_t& message);
// The next message without waiting, or none. Scheduler thread only.
msg_ref_t poll(fiber_t* fiber, bool use_filters);
// Waits for the next message of `fiber`, which must be the calling
// fiber. A quit request throws fiber::quit_exception_t when the fiber
// asked for it, else returns none with `quit_returns_null` (the request
// is consumed), else returns the quit_msg_t.
msg_ref_t receive_from(fiber_t* fiber, bool quit_returns_null);
// receive_from on the current fiber; outside a fiber, level explode.
msg_ref_t receive(bool quit_returns_null);
// Receives through the filters and drops messages until the mailbox is empty.
void drain(fiber_t* fiber);
// Drops every message, without filtering.
void clear_mailbox(fiber_t* fiber);
// Whether the mailbox holds a message. Scheduler thread only.
bool has_mail(const fiber_t* fiber);
// `filter` is borrowed until it is removed.
void add_filter(fiber_t* fiber, filter_t* filter);
void remove_filter(fiber_t* fiber, filter_t* filter);

// Watchers, called inside the watching fiber: `target` ending posts a
// quit_info_msg_t carrying it to the watcher (at once when it already
// ended). Watching twice registers once.
void monitor(fiber_t* target);
// Withdraws the watch; with `purge`, also drops the quit_info_msg_t
// about `target` not yet received.
void unmonitor(fiber_t* target, bool purge);

// Watches a fiber for the object's lifetime.
class monitor_t {
public:
    explicit monitor_t(fiber_t* target);
    monitor_t(const monitor_t&) = delete;
    monitor_t& operator=(const monitor_t&) = delete;
    ~monitor_t();

private:
    base::ref_ptr_t<fiber_t> target_;
};

// An intrusive FIFO of messages (linked through their next links);
// allocates nothing. Used on one thread.
class msg_queue_t {
public:
    msg_queue_t();
    msg_queue_t(const msg_queue_t&) = delete;
    msg_queue_t& operator=(const msg_queue_t&) = delete;
    ~msg_queue_t();

    void init();
    // Appends; the message's own next link is left as it is.
    void push(const msg_ref_t& message);
    void push_front(const msg_ref_t& message);
    msg_ref_t pop();
    // Pops every message and posts it to `fiber`, in order.
    void drain_to(fiber_t* fiber);
    void clear();
    void destroy();
    // Takes a whole chain: counts it and finds its tail.
    void assign(const msg_ref_t& chain);

    uint32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    const msg_ref_t& head() const { return head_; }
    msg_t* tail() const { return tail_; }

private:
    msg_ref_t head_;
    msg_t* tail_ = nullptr;  // owned through the chain from head_
    uint32_t count_ = 0;
};

// Sets messages aside inside a fiber; its destruction posts them back to
// the fiber in order, behind what the mailbox holds then.
class msg_stash_t {
public:
    // Bound to the current fiber; outside a fiber, level explode.
    msg_stash_t();
    explicit msg_stash_t(fiber_t* fiber);
    msg_stash_t(const msg_stash_t&) = delete;
    msg_stash_t& operator=(const msg_stash_t&) = delete;
    ~msg_stash_t();

    // A null message is logged at level explode.
    void stash(const msg_ref_t& message);
    // Posts the stashed messages to the fiber now.
    void flush();
    uint32_t count() const { return queue_.count(); }

private:
    base::logger_t logger_;
    fiber_t* fiber_;
    msg_queue_t queue_;
};

// Removes from `fiber`'s mailbox (without filters) every message of class
// `type_id` whose field 0 holds `object`, keeping the others in order.
// Returns the removed messages as a chain in a queue when `into` is set,
// else releases them.
void purge_mailbox(fiber_t* fiber, uint32_t type_id, const void* object,
                   msg_queue_t* into = nullptr);

}  // namespace fiber
