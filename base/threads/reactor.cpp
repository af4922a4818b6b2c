#include "base/threads/reactor.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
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

// Counts identity renewals of every handler: a reactor looks at its
// handlers' descriptors again only when this moved since its last wait.
std::atomic<uint64_t> renewals{0};

}  // namespace

void reactor_handler_t::renew_identity() {
    identity_.store(next_identity(), std::memory_order_relaxed);
    renewals.fetch_add(1, std::memory_order_release);
}

namespace {

struct entry_t {
    reactor_handler_t* handler = nullptr;  // null: a free slot
    uint64_t key = 0;
    uint64_t order = 0;     // larger: later in the list
    uint64_t identity = 0;  // the handler's when `fd` was read
    uint32_t requested = 0;
    uint32_t result = 0;  // of the last wait
    int fd = -1;          // fd_at(index) when added or last renewed
};

// The entries that ask for something on one descriptor number, and what the
// epoll instance holds for that number.
struct group_t {
    std::vector<uint32_t> members;  // slots in entry order; the first gets the results
    uint64_t identity = 0;          // of the first member's handler when registered
    uint32_t events = 0;            // the mask registered
    uint32_t tag = 0;               // in the registration's event data
    bool registered = false;
    bool is_socket = false;  // of the file registered under this number
    bool dirty = false;      // listed in state_t::dirty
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

// One epoll instance lives as long as the reactor. Adding, changing and
// removing entries marks their descriptor numbers; a wait brings only the
// marked numbers in step: a number listed by the same handler identity with
// the same mask as registered is left alone; any other is confirmed with
// EPOLL_CTL_MOD, which fails with ENOENT when the number now names another
// file (closed and reused): that one is added afresh. Numbers no longer
// listed are deleted. Each registration carries a tag of its own in its
// event data, so an event of a stale registration (a file closed here but
// kept open elsewhere, which EPOLL_CTL_DEL can no longer reach) is
// recognised; the instance is then rebuilt and the wait repeated. Every wait
// thus sees exactly the entries present at that moment.
struct reactor_t::state_t {
    std::vector<entry_t> slots;
    std::vector<uint32_t> free_slots;
    // Each handler's slots in entry order.
    std::unordered_map<const reactor_handler_t*, std::vector<uint32_t>> by_handler;
    std::unordered_map<int, group_t> groups;
    std::vector<int> dirty;       // numbers whose group changed since the last wait
    std::vector<uint32_t> ready;  // slots with results, in entry order
    std::vector<epoll_event> events;
    uint64_t next_order = 0;
    uint64_t renewals_seen = 0;
    uint32_t count = 0;
    int ep = -1;
    uint32_t next_tag = 0;
    uint32_t fork_gen = 0;

    ~state_t() {
        if (ep >= 0)
            ::close(ep);
    }

    void mark(int fd, group_t& g) {
        if (!g.dirty) {
            g.dirty = true;
            dirty.push_back(fd);
        }
    }

    void join(uint32_t slot) {
        const entry_t& e = slots[slot];
        group_t& g = groups[e.fd];
        // Usually the latest entry; one whose request came back sits earlier.
        auto at = std::upper_bound(
            g.members.begin(), g.members.end(), e.order,
            [this](uint64_t order, uint32_t other) { return order < slots[other].order; });
        g.members.insert(at, slot);
        mark(e.fd, g);
    }

    void leave(uint32_t slot) {
        const int fd = slots[slot].fd;
        auto found = groups.find(fd);
        if (found == groups.end())
            return;
        std::vector<uint32_t>& m = found->second.members;
        m.erase(std::find(m.begin(), m.end(), slot));
        mark(fd, found->second);
    }

    void drop_result(uint32_t slot) {
        if (slots[slot].result == 0)
            return;
        slots[slot].result = 0;
        ready.erase(std::find(ready.begin(), ready.end(), slot));
    }

    uint32_t first_slot(const reactor_handler_t* handler) const {
        auto found = by_handler.find(handler);
        return found == by_handler.end() ? UINT32_MAX : found->second.front();
    }
};

reactor_t::reactor_t(uint32_t index)
    : logger_("reactor"), index_(index), state_(std::make_unique<state_t>()) {
    state_->slots.reserve(5);
    state_->renewals_seen = renewals.load(std::memory_order_acquire);
}

reactor_t::~reactor_t() = default;

uint32_t reactor_t::count() const { return state_->count; }

void reactor_t::clear() {
    state_t& st = *state_;
    for (auto& [fd, g] : st.groups) {
        g.members.clear();
        st.mark(fd, g);
    }
    st.slots.clear();
    st.free_slots.clear();
    st.by_handler.clear();
    st.ready.clear();
    st.count = 0;
}

void reactor_t::add(reactor_handler_t* handler, uint32_t flags, uint64_t key) {
    state_t& st = *state_;
    uint32_t slot;
    if (!st.free_slots.empty()) {
        slot = st.free_slots.back();
        st.free_slots.pop_back();
    } else {
        slot = uint32_t(st.slots.size());
        st.slots.emplace_back();
    }
    entry_t& e = st.slots[slot];
    e.handler = handler;
    e.key = key;
    e.order = ++st.next_order;
    // The identity first: a renewal after it is seen by the next wait.
    e.identity = handler->identity();
    e.requested = flags;
    e.result = 0;
    e.fd = handler->fd_at(index_);
    st.by_handler[handler].push_back(slot);
    ++st.count;
    if (flags != 0)
        st.join(slot);
}

bool reactor_t::modify(const reactor_handler_t* handler, uint32_t value, uint32_t mode) {
    state_t& st = *state_;
    const uint32_t slot = st.first_slot(handler);
    if (slot == UINT32_MAX)
        return false;
    entry_t& e = st.slots[slot];
    const uint32_t before = e.requested;
    if (mode == modify_or)
        e.requested |= value;
    else if (mode == modify_and)
        e.requested &= value;
    else
        e.requested = value;
    if (e.requested == before)
        return true;
    if (before == 0) {
        st.join(slot);
    } else if (e.requested == 0) {
        st.leave(slot);
    } else {
        group_t& g = st.groups[e.fd];
        st.mark(e.fd, g);
    }
    return true;
}

bool reactor_t::contains(const reactor_handler_t* handler) const {
    return state_->by_handler.count(handler) != 0;
}

bool reactor_t::remove(const reactor_handler_t* handler) {
    state_t& st = *state_;
    auto found = st.by_handler.find(handler);
    if (found == st.by_handler.end())
        return false;
    const uint32_t slot = found->second.front();
    found->second.erase(found->second.begin());
    if (found->second.empty())
        st.by_handler.erase(found);
    entry_t& e = st.slots[slot];
    if (e.requested != 0)
        st.leave(slot);
    st.drop_result(slot);
    e = entry_t{};
    st.free_slots.push_back(slot);
    --st.count;
    return true;
}

uint32_t reactor_t::epoll_events(int fd, uint32_t requested) {
    return mask_for((requested & flag_readable) && fd_is_socket(fd), requested);
}

namespace {

using clock_type = std::chrono::steady_clock;

}  // namespace

wait_result_t reactor_t::wait(uint32_t timeout_ms) {
    state_t& st = *state_;
    for (uint32_t slot : st.ready)
        st.slots[slot].result = 0;
    st.ready.clear();
    if (st.count == 0) {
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

    // Some handler swapped its descriptor: find the listed ones.
    const uint64_t renewed = renewals.load(std::memory_order_acquire);
    if (renewed != st.renewals_seen) {
        st.renewals_seen = renewed;
        for (uint32_t slot = 0; slot < st.slots.size(); ++slot) {
            entry_t& e = st.slots[slot];
            if (e.handler == nullptr)
                continue;
            const uint64_t identity = e.handler->identity();
            if (identity == e.identity)
                continue;
            if (e.requested != 0)
                st.leave(slot);
            e.identity = identity;
            e.fd = e.handler->fd_at(index_);
            if (e.requested != 0)
                st.join(slot);
        }
    }

    for (;;) {
        if (st.ep < 0 || st.next_tag >= UINT32_MAX - 1) {
            if (st.ep >= 0)
                ::close(st.ep);
            st.ep = ::epoll_create1(EPOLL_CLOEXEC);
            if (st.ep < 0)
                logger_.explode("epoll_create failed (errno %d)", errno);
            st.next_tag = 0;
            st.fork_gen = gen;
            for (auto& [fd, g] : st.groups) {
                g.registered = false;
                st.mark(fd, g);
            }
        }

        for (const int fd : st.dirty) {
            auto found = st.groups.find(fd);
            group_t& g = found->second;
            g.dirty = false;
            if (g.members.empty()) {
                // A failure means the file is gone (or stale; see the tag
                // check below).
                if (g.registered) {
                    epoll_event unused{};
                    (void)::epoll_ctl(st.ep, EPOLL_CTL_DEL, fd, &unused);
                }
                st.groups.erase(found);
                continue;
            }
            uint32_t wanted = 0;
            for (uint32_t slot : g.members)
                wanted |= st.slots[slot].requested;
            const uint64_t identity = st.slots[g.members.front()].identity;
            if (g.registered) {
                const uint32_t events = mask_for(g.is_socket, wanted);
                if (g.identity == identity && g.events == events)
                    continue;
                epoll_event ev{};
                ev.events = events;
                ev.data.u64 = (uint64_t(++st.next_tag) << 32) | uint32_t(fd);
                if (::epoll_ctl(st.ep, EPOLL_CTL_MOD, fd, &ev) == 0) {
                    g.identity = identity;
                    g.events = events;
                    g.tag = st.next_tag;
                    continue;
                }
                if (errno != ENOENT)
                    logger_.explode("epoll_ctl of descriptor %d failed (errno %d)", fd, errno);
                // The number names another file now: register that one.
                g.registered = false;
            }
            g.is_socket = (wanted & flag_readable) && fd_is_socket(fd);
            epoll_event ev{};
            ev.events = mask_for(g.is_socket, wanted);
            ev.data.u64 = (uint64_t(++st.next_tag) << 32) | uint32_t(fd);
            int rc = ::epoll_ctl(st.ep, EPOLL_CTL_ADD, fd, &ev);
            if (rc != 0 && errno == EEXIST)
                rc = ::epoll_ctl(st.ep, EPOLL_CTL_MOD, fd, &ev);
            if (rc != 0)
                logger_.explode("epoll_ctl of descriptor %d failed (errno %d)", fd, errno);
            g.registered = true;
            g.identity = identity;
            g.events = ev.events;
            g.tag = st.next_tag;
        }
        st.dirty.clear();

        std::vector<epoll_event>& events = st.events;
        if (events.size() < st.groups.size() || events.empty())
            events.resize(std::max<size_t>(st.groups.size(), 1));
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
        // a registration that no longer stands.
        bool stale = false;
        for (int k = 0; k < got; ++k) {
            const int fd = int(uint32_t(events[k].data.u64));
            auto found = st.groups.find(fd);
            if (found == st.groups.end() || !found->second.registered ||
                found->second.tag != uint32_t(events[k].data.u64 >> 32)) {
                stale = true;
                break;
            }
            events[k].data.u64 = found->second.members.front();
        }
        if (stale) {
            // Only a new instance drops a registration that can no longer
            // be deleted; then wait again for the time that is left.
            ::close(st.ep);
            st.ep = -1;
            continue;
        }

        for (int k = 0; k < got; ++k) {
            const uint32_t slot = uint32_t(events[k].data.u64);
            entry_t& e = st.slots[slot];
            const uint32_t bits = events[k].events;
            if (bits & (EPOLLERR | EPOLLHUP)) {
                e.result = flag_error;
            } else {
                if (bits & EPOLLIN) {
                    e.handler->reset(index_);
                    e.result |= flag_readable;
                }
                if (bits & EPOLLOUT)
                    e.result |= flag_writable;
            }
            if (e.result != 0)
                st.ready.push_back(slot);
        }
        std::sort(st.ready.begin(), st.ready.end(),
                  [&st](uint32_t a, uint32_t b) { return st.slots[a].order < st.slots[b].order; });
        return wait_ready;
    }
}

reactor_t::ready_iterator_t::ready_iterator_t(const reactor_t& reactor)
    : reactor_(&reactor), at_(0) {
    if (reactor.count() == 0)
        throw invalid_argument_exception_t("index");
}

bool reactor_t::ready_iterator_t::valid() const { return at_ < reactor_->state_->ready.size(); }

uint32_t reactor_t::ready_iterator_t::result() const {
    if (!valid())
        throw invalid_argument_exception_t("index");
    const state_t& st = *reactor_->state_;
    return st.slots[st.ready[at_]].result;
}

uint64_t reactor_t::ready_iterator_t::key() const {
    if (!valid())
        throw invalid_argument_exception_t("index");
    const state_t& st = *reactor_->state_;
    return st.slots[st.ready[at_]].key;
}

void reactor_t::ready_iterator_t::next() {
    if (valid())
        ++at_;
}

}  // namespace base
