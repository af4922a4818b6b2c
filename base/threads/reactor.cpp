#include "base/threads/reactor.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <unordered_map>
#include <vector>

#include "base/errors/exception.h"

namespace base {

reactor_handler_t::~reactor_handler_t() = default;

wait_result_t reactor_handler_t::wait() { return wait_error; }

wait_result_t reactor_handler_t::wait_for(uint32_t) {
    static const logger_t logger("reactor_handler");
    logger.explode("wait_for is not supported by this handler");
}

bool reactor_handler_t::is_valid() const { return fd() >= 0; }

int reactor_handler_t::fd() const { return fd_; }

void reactor_handler_t::reset(uint32_t) {}

void reactor_handler_t::resize(uint32_t) {}

int reactor_handler_t::fd_at(uint32_t) const { return fd(); }

void reactor_handler_t::steer(int32_t) {}

uint64_t reactor_handler_t::next_identity() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

struct entry_t {
    reactor_handler_t* handler;
    uint32_t requested;
    uint32_t result;
    uint64_t key;
};

// What the epoll instance holds for one descriptor number.
struct registration_t {
    uint64_t identity;  // of the handler that listed the number
    uint32_t events;    // the mask registered
    uint32_t tag;       // in the registration's event data
    uint32_t serial;    // the wait that last listed it
    uint32_t entry;     // its first entry in that wait
    bool is_socket;     // of the file registered under this number
};

// Bumped in a forked child: the instance is shared with the parent there,
// so the child opens one of its own.
std::atomic<uint32_t> fork_generation{0};

void note_fork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

uint32_t current_fork_generation() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, &note_fork);
        return true;
    }();
    (void)registered;
    return fork_generation.load(std::memory_order_relaxed);
}

uint32_t mask_for(bool is_socket, uint32_t requested) {
    uint32_t events = 0;
    if (requested & reactor_t::flag_readable)
        events |= EPOLLIN | (is_socket ? static_cast<uint32_t>(EPOLLRDHUP) : 0u);
    if (requested & reactor_t::flag_writable)
        events |= EPOLLOUT;
    if (requested & reactor_t::flag_error)
        events |= EPOLLERR;
    return events;
}

bool fd_is_socket(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// One epoll instance lives as long as the reactor. A number listed by the
// same handler identity with the same mask as in the previous wait is left
// as it is registered: no system call. Any other listed number is confirmed
// with EPOLL_CTL_MOD, which fails with ENOENT when the number now names
// another file (closed and reused): that one is added afresh. Numbers no
// longer listed are deleted. Each registration carries a tag of its own in
// its event data, so an event of a stale registration (a file closed here
// but kept open elsewhere, which EPOLL_CTL_DEL can no longer reach) is
// recognised; the instance is then rebuilt and the wait repeated. Every wait
// thus sees exactly the entries present at that moment.
struct reactor_t::state_t {
    std::vector<entry_t> entries;
    std::vector<epoll_event> events;
    std::vector<int> fds;                         // fd_at(index) of each entry, this wait
    std::vector<uint32_t> wanted;                 // merged requests of each entry's descriptor
    std::unordered_map<int, size_t> first_entry;  // descriptor -> its first entry, this wait
    std::unordered_map<int, registration_t> registered;
    int ep = -1;
    uint32_t serial = 0;
    uint32_t next_tag = 0;
    uint32_t fork_gen = 0;

    ~state_t() {
        if (ep >= 0)
            ::close(ep);
    }
};

reactor_t::reactor_t(uint32_t index)
    : logger_("reactor"), index_(index), state_(std::make_unique<state_t>()) {
    state_->entries.reserve(5);
}

reactor_t::~reactor_t() = default;

uint32_t reactor_t::count() const { return static_cast<uint32_t>(state_->entries.size()); }

void reactor_t::clear() { state_->entries.clear(); }

void reactor_t::add(reactor_handler_t* handler, uint32_t flags, uint64_t key) {
    state_->entries.push_back(entry_t{handler, flags, 0, key});
}

bool reactor_t::modify(const reactor_handler_t* handler, uint32_t value, uint32_t mode) {
    for (entry_t& e : state_->entries) {
        if (e.handler != handler)
            continue;
        if (mode == modify_or)
            e.requested |= value;
        else if (mode == modify_and)
            e.requested &= value;
        else
            e.requested = value;
        return true;
    }
    return false;
}

bool reactor_t::contains(const reactor_handler_t* handler) const {
    for (const entry_t& e : state_->entries)
        if (e.handler == handler)
            return true;
    return false;
}

bool reactor_t::remove(const reactor_handler_t* handler) {
    std::vector<entry_t>& entries = state_->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->handler == handler) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}

uint32_t reactor_t::epoll_events(int fd, uint32_t requested) {
    return mask_for((requested & flag_readable) && fd_is_socket(fd), requested);
}

namespace {

using clock_type = std::chrono::steady_clock;

}  // namespace

wait_result_t reactor_t::wait(uint32_t timeout_ms) {
    state_t& st = *state_;
    std::vector<entry_t>& entries = st.entries;
    if (entries.empty()) {
        // The kernel refuses an event buffer of size 0.
        logger_.error("wait on an empty reactor (errno %d)", EINVAL);
        return wait_error;
    }

    const clock_type::time_point deadline =
        clock_type::now() + std::chrono::milliseconds(timeout_ms);
    const uint32_t gen = current_fork_generation();
    if (st.ep >= 0 && st.fork_gen != gen) {
        ::close(st.ep);  // our copy only; the parent keeps its instance
        st.ep = -1;
    }

    for (;;) {
        if (st.ep < 0 || st.serial == UINT32_MAX || st.next_tag == UINT32_MAX) {
            if (st.ep >= 0)
                ::close(st.ep);
            st.ep = ::epoll_create1(EPOLL_CLOEXEC);
            if (st.ep < 0)
                logger_.explode("epoll_create failed (errno %d)", errno);
            st.registered.clear();
            st.serial = 0;
            st.next_tag = 0;
            st.fork_gen = gen;
        }
        const uint32_t serial = ++st.serial;
        const size_t n = entries.size();
        st.fds.assign(n, -1);
        st.wanted.assign(n, 0);
        st.first_entry.clear();

        // Merge the requests of entries sharing a descriptor into its first
        // entry, which receives the results.
        size_t distinct = 0;
        for (size_t i = 0; i < n; ++i) {
            entry_t& e = entries[i];
            e.result = 0;
            if (e.requested == 0)
                continue;
            int fd = e.handler->fd_at(index_);
            st.fds[i] = fd;
            // One look-up per entry, not a scan of the earlier ones: a
            // server with thousands of idle links waits often.
            const size_t first = st.first_entry.try_emplace(fd, i).first->second;
            if (first == i)
                ++distinct;
            st.wanted[first] |= e.requested;
        }

        for (size_t i = 0; i < n; ++i) {
            if (st.wanted[i] == 0)
                continue;
            const int fd = st.fds[i];
            const uint64_t identity = entries[i].handler->identity();
            auto found = st.registered.find(fd);
            if (found != st.registered.end()) {
                registration_t& reg = found->second;
                const uint32_t events = mask_for(reg.is_socket, st.wanted[i]);
                reg.serial = serial;
                reg.entry = uint32_t(i);
                if (reg.identity == identity && reg.events == events)
                    continue;
                epoll_event ev{};
                ev.events = events;
                ev.data.u64 = (uint64_t(++st.next_tag) << 32) | uint32_t(fd);
                if (::epoll_ctl(st.ep, EPOLL_CTL_MOD, fd, &ev) == 0) {
                    reg.identity = identity;
                    reg.events = events;
                    reg.tag = st.next_tag;
                    continue;
                }
                if (errno != ENOENT) {
                    logger_.explode("epoll_ctl of descriptor %d failed (errno %d)", fd, errno);
                }
                // The number names another file now: register that one.
                st.registered.erase(found);
            }
            const bool is_socket = (st.wanted[i] & flag_readable) && fd_is_socket(fd);
            epoll_event ev{};
            ev.events = mask_for(is_socket, st.wanted[i]);
            ev.data.u64 = (uint64_t(++st.next_tag) << 32) | uint32_t(fd);
            int rc = ::epoll_ctl(st.ep, EPOLL_CTL_ADD, fd, &ev);
            if (rc != 0 && errno == EEXIST)
                rc = ::epoll_ctl(st.ep, EPOLL_CTL_MOD, fd, &ev);
            if (rc != 0)
                logger_.explode("epoll_ctl of descriptor %d failed (errno %d)", fd, errno);
            st.registered.emplace(fd, registration_t{identity, ev.events, st.next_tag, serial,
                                                     uint32_t(i), is_socket});
        }

        // Numbers no longer listed leave the instance. A failure means the
        // file is gone (or stale; see the tag check below).
        if (st.registered.size() > distinct) {
            for (auto it = st.registered.begin(); it != st.registered.end();) {
                if (it->second.serial == serial) {
                    ++it;
                    continue;
                }
                epoll_event unused{};
                (void)::epoll_ctl(st.ep, EPOLL_CTL_DEL, it->first, &unused);
                it = st.registered.erase(it);
            }
        }

        std::vector<epoll_event>& events = st.events;
        events.resize(distinct > 0 ? distinct : 1);
        int timeout = -1;
        if (timeout_ms != 0) {
            // Rounded up: a truncated remainder would end the wait early.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
            timeout = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        int got;
        do {
            got = ::epoll_wait(st.ep, events.data(), static_cast<int>(events.size()), timeout);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            logger_.error("epoll_wait failed (errno %d)", errno);
            return wait_error;
        }
        if (got == 0)
            return wait_timeout;

        // Each event to the first entry of its number, unless it comes from
        // a registration this wait did not make or confirm.
        bool stale = false;
        for (int k = 0; k < got && !stale; ++k) {
            const int fd = int(uint32_t(events[k].data.u64));
            auto found = st.registered.find(fd);
            if (found == st.registered.end() || found->second.serial != serial ||
                found->second.tag != uint32_t(events[k].data.u64 >> 32)) {
                stale = true;
                break;
            }
            events[k].data.u64 = found->second.entry;
        }
        if (stale) {
            // Only a new instance drops a registration that can no longer
            // be deleted; then wait again for the time that is left.
            ::close(st.ep);
            st.ep = -1;
            continue;
        }

        for (int k = 0; k < got; ++k) {
            entry_t& e = entries[events[k].data.u64];
            const uint32_t bits = events[k].events;
            if (bits & (EPOLLERR | EPOLLHUP)) {
                e.result = flag_error;
                continue;
            }
            if (bits & EPOLLIN) {
                e.handler->reset(index_);
                e.result |= flag_readable;
            }
            if (bits & EPOLLOUT)
                e.result |= flag_writable;
        }
        return wait_ready;
    }
}

reactor_t::ready_iterator_t::ready_iterator_t(const reactor_t& reactor)
    : reactor_(&reactor), at_(0) {
    if (reactor.count() == 0)
        throw invalid_argument_exception_t("index");
    const std::vector<entry_t>& entries = reactor_->state_->entries;
    while (at_ < entries.size() && entries[at_].result == 0)
        ++at_;
}

bool reactor_t::ready_iterator_t::valid() const { return at_ < reactor_->state_->entries.size(); }

uint32_t reactor_t::ready_iterator_t::result() const {
    if (!valid())
        throw invalid_argument_exception_t("index");
    return reactor_->state_->entries[at_].result;
}

uint64_t reactor_t::ready_iterator_t::key() const {
    if (!valid())
        throw invalid_argument_exception_t("index");
    return reactor_->state_->entries[at_].key;
}

void reactor_t::ready_iterator_t::next() {
    const std::vector<entry_t>& entries = reactor_->state_->entries;
    if (at_ < entries.size())
        ++at_;
    while (at_ < entries.size() && entries[at_].result == 0)
        ++at_;
}

}  // namespace base
