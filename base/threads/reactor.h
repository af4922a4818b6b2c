// base/threads/reactor.h: the waitable interface (reactor_handler_t) and the epoll
// reactor that every blocking wait of the system's own threads goes through.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/log/log.h"

namespace base {

// Wait results throughout the system.
enum wait_result_t : int32_t {
    wait_ready = 0,  // signalled or ready
    wait_timeout = 1,
    wait_error = 2,  // error or not supported
};

// Anything that can be waited for. The base implementation wraps one
// descriptor that it does not own (-1 when none).
class reactor_handler_t {
public:
    reactor_handler_t() : identity_(next_identity()) {}
    explicit reactor_handler_t(int fd) : fd_(fd), identity_(next_identity()) {}
    reactor_handler_t(const reactor_handler_t&) = delete;
    reactor_handler_t& operator=(const reactor_handler_t&) = delete;
    virtual ~reactor_handler_t();

    // Blocks until signalled. Base: not supported, returns wait_error.
    virtual wait_result_t wait();
    // `timeout_ms` 0 waits without limit. Base: logged at level explode.
    virtual wait_result_t wait_for(uint32_t timeout_ms);
    // Base: fd() >= 0.
    virtual bool is_valid() const;
    // The descriptor to watch.
    virtual int fd() const;
    // Consumes a signal seen by the reactor of index `index`; called by
    // reactor_t::wait for every readable entry. Base: nothing.
    virtual void reset(uint32_t index);
    // Prepares one channel per worker (`count` workers). Base: nothing.
    virtual void resize(uint32_t count);
    // The descriptor a reactor of index `index` watches. Base: fd().
    virtual int fd_at(uint32_t index) const;
    // Sends the later signals of a resized handle to channel `index` only
    // (the one worker that watches it) and moves a signal pending on another
    // channel there; -1 lets the picker choose again. Base: nothing.
    virtual void steer(int32_t index);

    // A new descriptor renews the identity.
    void set_fd(int fd) {
        fd_ = fd;
        renew_identity();
    }

    // Never the same for two handlers, nor for one handler before and after
    // it closed a descriptor: a reactor trusts a registration it made for
    // the same number and identity without asking the kernel again.
    uint64_t identity() const { return identity_.load(std::memory_order_relaxed); }

protected:
    // For handlers that close a descriptor and may open another under the
    // same number while they live. Every reactor that lists a handler
    // reads its descriptor again at its next wait after any renewal.
    void renew_identity();

private:
    static uint64_t next_identity();

    int fd_ = -1;
    std::atomic<uint64_t> identity_;
};

// Waits on a list of handlers. Belongs to the one thread that waits on it
// (no lock). Entries are kept in insertion order; the same handler may be
// added more than once (no duplicate check).
//
// Each wait watches exactly the entries present at that moment,
// level-triggered: callers may change the list, and close descriptors that
// are no longer in it, between waits. A handler that closes a descriptor
// while it lives renews its identity (set_fd does), so a number reused by
// a new file is registered afresh.
//
// The epoll set follows the list as it changes, so a wait costs what the
// changes since the last one and the ready entries cost, not what the idle
// entries do (a server keeps thousands of them). A descriptor is read from
// its handler when the entry is added and again after its identity renews.
class reactor_t {
public:
    // Requested and result flags.
    static constexpr uint32_t flag_readable = 1;
    static constexpr uint32_t flag_writable = 2;
    static constexpr uint32_t flag_error = 4;  // result: error or hang-up

    // Modes of modify.
    static constexpr uint32_t modify_and = 0;
    static constexpr uint32_t modify_or = 1;
    static constexpr uint32_t modify_set = 2;

    // `index` is passed to every fd_at and reset call (a pool worker's
    // index, so it watches only its own pipe of a shared pipe set).
    explicit reactor_t(uint32_t index = 0);
    reactor_t(const reactor_t&) = delete;
    reactor_t& operator=(const reactor_t&) = delete;
    ~reactor_t();

    uint32_t index() const { return index_; }
    uint32_t count() const;

    // Removes every entry (storage kept).
    void clear();
    // `handler` is borrowed until it is removed or the list is cleared.
    // `flags`: flag_readable | flag_writable | flag_error; an entry asking
    // for nothing is not watched. `key` comes back from ready_iterator_t.
    void add(reactor_handler_t* handler, uint32_t flags, uint64_t key);
    // First entry of `handler`: `mode` modify_or ORs `value` into its
    // requested flags, modify_and ANDs, modify_set replaces. False when the
    // handler is not in the list.
    bool modify(const reactor_handler_t* handler, uint32_t value, uint32_t mode);
    bool contains(const reactor_handler_t* handler) const;
    // Removes the first entry of `handler`, keeping the order.
    bool remove(const reactor_handler_t* handler);

    // Waits at most `timeout_ms` (0: no limit). wait_ready: at least one
    // entry has result flags (readable entries have had reset(index)
    // called); wait_timeout; wait_error: the wait failed (logged at level
    // error), including on an empty list. Failures to set up epoll are logged
    // at level explode.
    [[nodiscard]] wait_result_t wait(uint32_t timeout_ms);

    // The epoll event mask a wait registers for `fd` with `requested`
    // flags: readable -> EPOLLIN (plus EPOLLRDHUP for a socket), writable
    // -> EPOLLOUT, errors -> EPOLLERR.
    static uint32_t epoll_events(int fd, uint32_t requested);

    // Walks the entries with non-zero result flags of the last wait, in
    // entry order. The reactor must outlive the iterator and not change
    // while it is used.
    class ready_iterator_t {
    public:
        // An empty reactor throws invalid_argument_exception_t "index".
        explicit ready_iterator_t(const reactor_t& reactor);
        bool valid() const;
        // Result flags / key of the current entry; past the end they throw
        // invalid_argument_exception_t "index".
        uint32_t result() const;
        uint64_t key() const;
        void next();

    private:
        const reactor_t* reactor_;
        uint32_t at_;
    };

private:
    struct state_t;  // in reactor.cpp
    logger_t logger_;
    uint32_t index_;
    std::unique_ptr<state_t> state_;
};

}  // namespace base
