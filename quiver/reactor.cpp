#include "quiver/executor.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "quiver/except.h"

namespace quiver {

// Adapter

waitable_adapter_t::waitable_adapter_t(const iface_ptr_t<i_reactor_source_t>& source)
    : source_(source), fd_(source ? source->get_handle() : -1) {}

waitable_adapter_t::~waitable_adapter_t() = default;

bool waitable_adapter_t::is_valid() const { return source_ && source_->is_valid(); }

int waitable_adapter_t::fd() const { return fd_; }

void waitable_adapter_t::reset(uint32_t) {
    if (source_)
        source_->reset();
}

// Timers and subscriptions

executor_core_t::executor_core_t(const base::clock_source_t* clock) : clock_(clock) {}

executor_core_t::~executor_core_t() = default;

uint64_t executor_core_t::now_ms() const { return uint64_t(clock_.elapsed_us() / 1000); }

void executor_core_t::insert(timer_node_t node) {
    // Earlier than the head: the new head. Otherwise directly before the
    // first node after the head that is due no earlier.
    if (timers_.empty() || node.due < timers_.front().due) {
        timers_.push_front(std::move(node));
        return;
    }
    auto it = std::next(timers_.begin());
    while (it != timers_.end() && it->due < node.due)
        ++it;
    timers_.insert(it, std::move(node));
}

uint64_t executor_core_t::add_timer(uint32_t interval_ms,
                                    const iface_ptr_t<i_timer_handler_t>& handler) {
    if (!handler)
        throw except_t(e_invalidarg);
    const uint64_t id = next_timer_id_++;
    insert(timer_node_t{interval_ms, now_ms() + interval_ms, id, handler});
    return id;
}

void executor_core_t::remove_timer(uint64_t id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->id == id) {
            timer_node_t node = std::move(*it);
            timers_.erase(it);
            return;  // the handler is released here, outside the list
        }
}

void executor_core_t::clear_timers() {
    std::list<timer_node_t> gone;
    gone.swap(timers_);
}

uint32_t executor_core_t::next_timer_delay() const {
    if (timers_.empty())
        return 0;
    const uint64_t now = now_ms();
    const uint64_t due = timers_.front().due;
    if (due <= now)
        return 1;
    const uint64_t delay = due - now;
    return delay > 0xffffffffull ? 0xffffffffu : uint32_t(delay);
}

bool executor_core_t::timer_due() const {
    return !timers_.empty() && timers_.front().due <= now_ms();
}

void executor_core_t::run_due_timers() {
    if (timers_.empty())
        return;  // no clock reading on the way of every event
    const uint64_t now = now_ms();
    std::vector<timer_node_t> fired;
    fired.reserve(5);
    auto put_back = [&] {
        for (timer_node_t& node : fired)
            insert(std::move(node));
        fired.clear();
    };
    while (!timers_.empty() && timers_.front().due <= now) {
        timer_node_t node = std::move(timers_.front());
        timers_.pop_front();
        uint32_t next;
        try {
            next = node.handler->on_timer(node.id, node.interval);
        } catch (...) {
            put_back();
            throw;
        }
        if (next == 0)
            continue;
        node.interval = next;
        node.due = now_ms() + next;
        fired.push_back(std::move(node));
    }
    put_back();
}

void executor_core_t::subscribe(const iface_ptr_t<i_reactor_source_t>& source,
                                const iface_ptr_t<i_event_handler_t>& handler) {
    if (!source || !handler)
        return;
    subscription_t& entry = subscriptions_[source.peek()];
    if (!entry.source)
        entry.source = source;
    entry.handlers.try_emplace(handler.peek(), handler);
}

void executor_core_t::unsubscribe(const iface_ptr_t<i_reactor_source_t>& source,
                                  const iface_ptr_t<i_event_handler_t>& handler) {
    if (!source || !handler)
        return;
    auto it = subscriptions_.find(source.peek());
    if (it == subscriptions_.end())
        return;
    auto h = it->second.handlers.find(handler.peek());
    if (h == it->second.handlers.end())
        return;
    iface_ptr_t<i_event_handler_t> gone = std::move(h->second);
    it->second.handlers.erase(h);
    if (it->second.handlers.empty()) {
        iface_ptr_t<i_reactor_source_t> source_gone = std::move(it->second.source);
        subscriptions_.erase(it);
    }
}

void executor_core_t::dispatch(const iface_ptr_t<i_reactor_source_t>& source) {
    // The map and `current_` belong to this thread: counted plainly, not
    // through the holders' locked copies.
    current_.reset_unshared(source.peek());
    auto it = subscriptions_.find(source.peek());
    if (it == subscriptions_.end())
        return;
    if (it->second.handlers.size() == 1) {
        // The usual case (a mailbox and its apartment): no list to copy.
        iface_ptr_t<i_event_handler_t> only(it->second.handlers.begin()->second.peek());
        only->handle_event(source);
        return;
    }
    std::vector<iface_ptr_t<i_event_handler_t>> copy;
    copy.reserve(it->second.handlers.size());
    for (auto& [key, handler] : it->second.handlers)
        copy.push_back(handler);
    for (auto& handler : copy)
        handler->handle_event(source);
}

void executor_core_t::clear() {
    current_.clear();
    clear_timers();
    std::map<i_reactor_source_t*, subscription_t> gone;
    gone.swap(subscriptions_);
}

// Both executors

void executor_base_t::subscribe(const iface_ptr_t<i_reactor_source_t>& source,
                                const iface_ptr_t<i_event_handler_t>& handler) {
    core_.subscribe(source, handler);
}

void executor_base_t::unsubscribe(const iface_ptr_t<i_reactor_source_t>& source,
                                  const iface_ptr_t<i_event_handler_t>& handler) {
    core_.unsubscribe(source, handler);
}

uint64_t executor_base_t::add_timer(uint32_t interval_ms,
                                    const iface_ptr_t<i_timer_handler_t>& handler) {
    return core_.add_timer(interval_ms, handler);
}

void executor_base_t::remove_timer(uint64_t id) { core_.remove_timer(id); }

void executor_base_t::clear_timers() { core_.clear_timers(); }

iface_ptr_t<i_reactor_source_t> executor_base_t::current_source() { return core_.current_source(); }

// Epoll reactor

reactor_t::reactor_t(const base::clock_source_t* clock)
    : executor_base_t(clock), logger_("quiver reactor") {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
        logger_.error("epoll_create1 failed: errno %d", errno);
        throw except_t(resource_error);
    }
    try {
        wake_ = iface_ptr_t<pipe_event_t>(new pipe_event_t());
        add_source(iface_ptr_t<i_reactor_source_t>(wake_.peek()));
    } catch (...) {
        ::close(epoll_fd_);
        throw;
    }
}

reactor_t::~reactor_t() {
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
}

i_base_t* reactor_t::query_interface(const iid_t& id) {
    if (id == i_executor_t::iid || id == iid_base)
        return answer(static_cast<i_executor_t*>(this));
    return nullptr;
}

void reactor_t::add_source(const iface_ptr_t<i_reactor_source_t>& source) {
    if (!source || epoll_fd_ < 0)
        return;
    const int fd = source->get_handle();
    if (fd < 0)
        return;
    auto* edge_kind = dynamic_cast<edge_source_t*>(source.peek());
    edge_source_t* edge = edge_kind && edge_kind->edge_allowed() ? edge_kind : nullptr;
    auto it = sources_.find(fd);
    if (it != sources_.end()) {
        if (it->second.source == source)
            return;
        // The old source closed without being removed and the number was
        // given again: the new source takes the entry, watched afresh.
        logger_.warning("descriptor %d is watched for another source; the stale entry is replaced",
                        fd);
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        it->second = source_entry_t{source, edge};
    } else {
        sources_.emplace(fd, source_entry_t{source, edge});
    }
    epoll_event event{};
    // Edge-triggered, a signal needs no read to be taken: each set is a
    // new edge.
    event.events = edge ? EPOLLIN | EPOLLET : EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        const int error = errno;
        sources_.erase(fd);
        logger_.error("epoll_ctl ADD %d failed: errno %d", fd, error);
        throw except_t(resource_error);
    }
}

void reactor_t::remove_source(const iface_ptr_t<i_reactor_source_t>& source) {
    if (!source)
        return;
    const int fd = source->get_handle();
    auto it = sources_.find(fd);
    if (fd < 0 || it == sources_.end() || !(it->second.source == source))
        return;
    iface_ptr_t<i_reactor_source_t> gone = std::move(it->second.source);
    sources_.erase(it);
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr) != 0)
        logger_.warning("epoll_ctl DEL %d failed: errno %d", fd, errno);
}

namespace {

// 0 on either side means no limit.
int wait_bound(uint32_t timeout_ms, uint32_t next_ms) {
    uint32_t bound = timeout_ms;
    if (next_ms && (!bound || next_ms < bound))
        bound = next_ms;
    if (!bound)
        return -1;
    return bound > 0x7fffffffu ? 0x7fffffff : int(bound);
}

}  // namespace

uint32_t reactor_t::run_once(uint32_t timeout_ms) {
    core_.clear_current();
    if (epoll_fd_ < 0)
        throw except_t(resource_error);
    const int wait = wait_bound(timeout_ms, core_.next_timer_delay());
    epoll_event event{};
    int n;
    do {
        n = epoll_wait(epoll_fd_, &event, 1, wait);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        logger_.error("epoll_wait failed: errno %d", errno);
        throw except_t(resource_error);
    }
    if (n == 0) {
        core_.run_due_timers();
        return run_timed_out;
    }
    const int fd = event.data.fd;
    auto it = sources_.find(fd);
    if (it == sources_.end()) {
        // Level-triggered: left in epoll it would end every later wait.
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        logger_.error("event for descriptor %d without a source; no longer watched", fd);
        core_.run_due_timers();
        return run_timed_out;
    }
    iface_ptr_t<i_reactor_source_t> source = it->second.source;
    edge_source_t* edge = it->second.edge;  // kept alive by `source`
    core_.run_due_timers();
    if (edge)
        edge->claim();
    else
        source->reset();
    if (source.peek() == static_cast<i_reactor_source_t*>(wake_.peek()))
        return run_woken;
    core_.dispatch(source);
    return run_dispatched;
}

void reactor_t::close() {
    core_.clear();
    std::map<int, source_entry_t> gone;
    gone.swap(sources_);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
    epoll_fd_ = -1;
}

void reactor_t::wait_for_wakeup() {
    while (asleep_.load(std::memory_order_acquire)) {
        if (run_once(0) == run_woken)
            break;
    }
    asleep_.store(true, std::memory_order_release);
    // A wake-up that ended the loop through the flag left its byte.
    wake_->reset();
}

void reactor_t::wakeup() {
    wake_->set();
    asleep_.store(false, std::memory_order_release);
}

iface_ptr_t<i_executor_t> new_reactor() { return iface_ptr_t<i_executor_t>(new reactor_t()); }

}  // namespace quiver
