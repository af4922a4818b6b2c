#include "base/reactor.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "base/exception.h"

namespace base {

reactor_handler_t::~reactor_handler_t() = default;

wait_result_t reactor_handler_t::wait() {
    return wait_error;
}

wait_result_t reactor_handler_t::wait_for(uint32_t) {
    static const logger_t logger("reactor_handler");
    logger.explode("wait_for is not supported by this handler");
}

bool reactor_handler_t::is_valid() const {
    return fd() >= 0;
}

int reactor_handler_t::fd() const {
    return fd_;
}

void reactor_handler_t::reset(uint32_t) {}

void reactor_handler_t::resize(uint32_t) {}

int reactor_handler_t::fd_at(uint32_t) const {
    return fd();
}

namespace {

struct entry_t {
    reactor_handler_t* handler;
    uint32_t requested;
    uint32_t result;
    uint64_t key;
};

}  // namespace

struct reactor_t::state_t {
    std::vector<entry_t> entries;
    std::vector<epoll_event> events;
    std::vector<int> fds;           // fd_at(index) of each entry in this wait
};

reactor_t::reactor_t(uint32_t index)
    : logger_("reactor"), index_(index), state_(std::make_unique<state_t>()) {
    state_->entries.reserve(5);
}

reactor_t::~reactor_t() = default;

uint32_t reactor_t::count() const {
    return static_cast<uint32_t>(state_->entries.size());
}

void reactor_t::clear() {
    state_->entries.clear();
}

void reactor_t::add(reactor_handler_t* handler, uint32_t flags, uint64_t key) {
    state_->entries.push_back(entry_t{handler, flags, 0, key});
}

bool reactor_t::modify(const reactor_handler_t* handler, uint32_t value, uint32_t mode) {
    for (entry_t& e : state_->entries) {
        if (e.handler != handler) continue;
        if (mode == modify_or) e.requested |= value;
        else if (mode == modify_and) e.requested &= value;
        else e.requested = value;
        return true;
    }
    return false;
}

bool reactor_t::contains(const reactor_handler_t* handler) const {
    for (const entry_t& e : state_->entries)
        if (e.handler == handler) return true;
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
    uint32_t events = 0;
    if (requested & reactor_t::flag_readable) {
        events |= EPOLLIN;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) events |= EPOLLRDHUP;
    }
    if (requested & reactor_t::flag_writable) events |= EPOLLOUT;
    if (requested & reactor_t::flag_error) events |= EPOLLERR;
    return events;
}

wait_result_t reactor_t::wait(uint32_t timeout_ms) {
    std::vector<entry_t>& entries = state_->entries;
    std::vector<int>& fds = state_->fds;
    fds.assign(entries.size(), -1);
    if (entries.empty()) {
        // The kernel refuses an event buffer of size 0.
        logger_.error("wait on an empty reactor (errno %d)", EINVAL);
        return wait_error;
    }

    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) logger_.explode("epoll_create failed (errno %d)", errno);

    for (size_t i = 0; i < entries.size(); ++i) {
        entry_t& e = entries[i];
        e.result = 0;
        if (e.requested == 0) continue;
        int fd = e.handler->fd_at(index_);
        fds[i] = fd;
        epoll_event ev{};
        ev.events = epoll_events(fd, e.requested);
        ev.data.u64 = i;    // the first entry of a descriptor gets its results
        if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0) continue;
        if (errno == EEXIST) {
            // A descriptor listed twice is watched once, for both requests.
            epoll_event merged{};
            for (size_t j = 0; j < i; ++j) {
                if (fds[j] != fd) continue;
                merged.events = epoll_events(fd, entries[j].requested | e.requested);
                merged.data.u64 = j;
                break;
            }
            if (::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &merged) == 0) continue;
        }
        int err = errno;
        ::close(ep);
        logger_.explode("epoll_ctl of descriptor %d failed (errno %d)", fd, err);
    }

    std::vector<epoll_event>& events = state_->events;
    events.resize(entries.size());
    int timeout = timeout_ms == 0 ? -1 : (timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms));
    int n;
    do {
        n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    ::close(ep);

    if (n < 0) {
        logger_.error("epoll_wait failed (errno %d)", err);
        return wait_error;
    }
    if (n == 0) return wait_timeout;
    for (int k = 0; k < n; ++k) {
        entry_t& e = entries[events[k].data.u64];
        uint32_t got = events[k].events;
        if (got & (EPOLLERR | EPOLLHUP)) {
            e.result = flag_error;
            continue;
        }
        if (got & EPOLLIN) {
            e.handler->reset(index_);
            e.result |= flag_readable;
        }
        if (got & EPOLLOUT) e.result |= flag_writable;
    }
    return wait_ready;
}

reactor_t::ready_iterator_t::ready_iterator_t(const reactor_t& reactor) : reactor_(&reactor), at_(0) {
    if (reactor.count() == 0) throw invalid_argument_exception_t("index");
    const std::vector<entry_t>& entries = reactor_->state_->entries;
    while (at_ < entries.size() && entries[at_].result == 0) ++at_;
}

bool reactor_t::ready_iterator_t::valid() const {
    return at_ < reactor_->state_->entries.size();
}

uint32_t reactor_t::ready_iterator_t::result() const {
    if (!valid()) throw invalid_argument_exception_t("index");
    return reactor_->state_->entries[at_].result;
}

uint64_t reactor_t::ready_iterator_t::key() const {
    if (!valid()) throw invalid_argument_exception_t("index");
    return reactor_->state_->entries[at_].key;
}

void reactor_t::ready_iterator_t::next() {
    const std::vector<entry_t>& entries = reactor_->state_->entries;
    if (at_ < entries.size()) ++at_;
    while (at_ < entries.size() && entries[at_].result == 0) ++at_;
}

}  // namespace base
