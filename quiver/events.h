// quiver/events.h: what executors watch (reactor sources) and the three
// wake-up events: a pipe inside the process, a FIFO that processes open by
// name, and an event bound to one fiber that posts to it instead.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "fiber/msg.h"
#include "quiver/object.h"
#include "quiver/recycled.h"

namespace fiber {
class fiber_t;
}

namespace quiver {

class i_reactor_source_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_reactor_source;
    // The descriptor to watch for readability; -1 for none.
    virtual int get_handle() = 0;
    // Consumes one pending signal; never blocks when nothing is pending.
    virtual void reset() = 0;
    virtual bool is_valid() = 0;
};

// A source that the one epoll executor watching it may watch
// edge-triggered: every signal is a new edge, taken with claim instead of
// reset, so the executor reads nothing from the descriptor.
class edge_source_t {
public:
    virtual bool edge_allowed() const = 0;
    // reset without the read.
    virtual void claim() = 0;

protected:
    ~edge_source_t() = default;
};

class i_event_t : public i_reactor_source_t {
public:
    static constexpr iid_t iid = iid_event;
    // Signals the event; any thread.
    virtual void set() = 0;
};

class i_named_event_t : public i_event_t {
public:
    static constexpr iid_t iid = iid_named_event;
    // False, with an error line, when the FIFO cannot be made or opened or
    // fails the trust checks.
    virtual bool open(const base::string_t& name) = 0;
    virtual void close() = 0;
};

// Told by an executor that a source it subscribed to fired.
class i_event_handler_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_event_handler;
    virtual void handle_event(const iface_ptr_t<i_reactor_source_t>& source) = 0;
};

class i_timer_handler_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_timer_handler;
    // The next interval in milliseconds; 0 ends the timer.
    virtual uint32_t on_timer(uint64_t id, uint32_t interval) = 0;
};

// An anonymous kernel event (an eventfd: one descriptor, cheaper to signal
// than a pipe) with a pending count. set claims the count from 0 to 1
// before it signals, so concurrent sets signal once and reset always finds
// the signal it expects.
class pipe_event_t final : public object_t<i_event_t>, public edge_source_t {
public:
    // resource_error (with an error line) when the event cannot be made.
    pipe_event_t();
    ~pipe_event_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    int get_handle() override { return fd_; }
    void reset() override;
    bool is_valid() override { return fd_ >= 0; }
    void set() override;
    int32_t pending() const { return pending_.load(std::memory_order_acquire); }

    // For an event that one epoll executor alone watches (a mailbox's): it
    // may watch it edge-triggered and take a signal with claim, which
    // leaves the descriptor's count alone and so costs no system call.
    // The count then only grows, by one per signal (2^64 of them).
    void allow_edge() { edge_allowed_ = true; }
    bool edge_allowed() const override { return edge_allowed_; }
    void claim() override;

private:
    base::logger_t logger_;
    std::atomic<int32_t> pending_{0};
    int fd_ = -1;
    bool edge_allowed_ = false;
};

// A FIFO that every process opening the same name shares; one byte stands
// for one signal and consecutive sets leave one byte. The FIFO lives in a
// folder private to this user (default: "<temp>/<prefix>_quiver_<uid>",
// made 0700) and is made 0600; a planted link, a regular file or a FIFO of
// another owner is refused. Names holding "/" are refused.
class named_event_t final : public object_t<i_named_event_t> {
public:
    named_event_t();
    // `folder` empty: the default folder. `mode` is applied to a FIFO this
    // call creates. `allowed_owner` (-1: none) is one more user whose FIFO
    // is accepted besides this user and root.
    named_event_t(const base::string_t& folder, uint32_t mode, int64_t allowed_owner);
    ~named_event_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    int get_handle() override { return read_fd_; }
    void reset() override;
    bool is_valid() override { return read_fd_ >= 0 && write_fd_ >= 0; }
    // e_fail when not open; resource_error when the write fails.
    void set() override;
    bool open(const base::string_t& name) override;
    void close() override;

    // The FIFO path `name` maps to (empty while the folder is unusable).
    base::string_t path_for(const base::string_t& name) const;
    // The per-user default folder, created when missing; empty (with an
    // error line) when it exists but fails the checks.
    static base::string_t default_folder();

private:
    void drain_one();

    base::logger_t logger_;
    base::string_t folder_;
    uint32_t mode_;
    int64_t allowed_owner_;
    int read_fd_ = -1;
    int write_fd_ = -1;
};

// Bound to the fiber that makes it: set posts a signal_msg_t carrying the
// event to that fiber, from any thread, until the fiber ends; afterwards
// set does nothing and is_valid is false. It has no descriptor.
class fiber_event_t final : public object_t<i_event_t> {
public:
    // Inside a fiber only (level explode elsewhere).
    fiber_event_t();
    ~fiber_event_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    int get_handle() override { return -1; }
    void reset() override {}
    bool is_valid() override;
    void set() override;

    struct binding_t;  // shared with the fiber's end listener

private:
    base::ref_ptr_t<binding_t> binding_;
};

// The message a fiber event (or a watched descriptor of the fiber
// reactor) posts: field 0 is the source.
class signal_msg_t final : public fiber::msg_impl_t<signal_msg_t>, public recycled_t<signal_msg_t> {
public:
    static constexpr const char* class_name = "signal_msg_t";
    explicit signal_msg_t(const iface_ptr_t<i_reactor_source_t>& source);
    // Takes the caller's reference: no locked copy on the way of a wake-up.
    explicit signal_msg_t(iface_ptr_t<i_reactor_source_t>&& source);
    ~signal_msg_t() override;
    void* field(uint32_t index) override;

    iface_ptr_t<i_reactor_source_t> source;
};

// Ends a fiber reactor's wait (its wakeup).
class quit_msg_t : public fiber::msg_impl_t<quit_msg_t> {
public:
    static constexpr const char* class_name = "quit_msg_t";
    ~quit_msg_t() override;
};

}  // namespace quiver
