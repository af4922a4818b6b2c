#include "base/threads/pipe.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <vector>

namespace base {

namespace {

std::atomic<pipe_picker_t*> process_picker{nullptr};

struct pipe_entry_t {
    int read_fd = -1;
    int write_fd = -1;
    bool signalled = false;
};

pipe_entry_t open_pipe(const logger_t& logger) {
    int fds[2];
    // Plain pipe(): the descriptors are inherited by child processes.
    if (::pipe(fds) != 0)
        logger.explode("pipe failed (errno %d)", errno);
    return pipe_entry_t{fds[0], fds[1], false};
}

}  // namespace

pipe_picker_t::~pipe_picker_t() = default;

void set_pipe_picker(pipe_picker_t* picker) {
    process_picker.store(picker, std::memory_order_release);
}

pipe_picker_t* get_pipe_picker() { return process_picker.load(std::memory_order_acquire); }

struct pipe_set_t::state_t {
    // Plain mutex: nothing under it calls back into the set.
    mutable std::mutex mutex;
    std::vector<pipe_entry_t> entries;
    bool multi = false;
    pipe_picker_t* own_picker = nullptr;
    int32_t steered = -1;  // entry every signal writes; -1: the picker's
};

namespace {

void write_byte(const logger_t& logger, pipe_entry_t& e, size_t at) {
    ssize_t n;
    do {
        n = ::write(e.write_fd, "*", 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1)
        logger.explode("wake byte write on pipe %zu failed (errno %d)", at, n < 0 ? errno : 0);
    e.signalled = true;
}

void read_byte(const logger_t& logger, pipe_entry_t& e, size_t at) {
    char byte;
    ssize_t n;
    do {
        n = ::read(e.read_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1)
        logger.explode("wake byte read on pipe %zu failed (errno %d)", at, n < 0 ? errno : 0);
    e.signalled = false;
}

}  // namespace

pipe_set_t::pipe_set_t() : logger_("pipe_set"), state_(std::make_unique<state_t>()) {
    state_->entries.push_back(open_pipe(logger_));
}

pipe_set_t::~pipe_set_t() {
    for (const pipe_entry_t& e : state_->entries) {
        ::close(e.read_fd);
        ::close(e.write_fd);
    }
}

void pipe_set_t::signal() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<pipe_entry_t>& entries = state_->entries;
    size_t at = 0;
    if (entries.size() > 1) {
        if (state_->steered >= 0) {
            at = std::min<size_t>(static_cast<size_t>(state_->steered), entries.size() - 1);
        } else {
            pipe_picker_t* picker = state_->own_picker ? state_->own_picker : get_pipe_picker();
            if (picker != nullptr)
                at = std::min<size_t>(picker->pick(), entries.size() - 1);
        }
    }
    pipe_entry_t& e = entries[at];
    if (e.signalled)
        return;
    write_byte(logger_, e, at);
}

wait_result_t pipe_set_t::wait() { logger_.explode("wait on a pipe set is not supported"); }

wait_result_t pipe_set_t::wait_for(uint32_t) {
    logger_.explode("wait_for on a pipe set is not supported");
}

bool pipe_set_t::is_valid() const { return true; }

int pipe_set_t::fd() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->entries[0].read_fd;
}

void pipe_set_t::reset(uint32_t index) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<pipe_entry_t>& entries = state_->entries;
    const size_t at = std::min<size_t>(index, entries.size() - 1);
    pipe_entry_t& e = entries[at];
    if (!e.signalled)
        return;
    read_byte(logger_, e, at);
}

void pipe_set_t::resize(uint32_t count) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->multi = true;
    std::vector<pipe_entry_t>& entries = state_->entries;
    if (count <= entries.size())
        return;
    try {
        entries.reserve(count);
    } catch (const std::bad_alloc&) {
        logger_.explode("pipe set resize to %u failed: out of memory", count);
    }
    while (entries.size() < count)
        entries.push_back(open_pipe(logger_));
}

int pipe_set_t::fd_at(uint32_t index) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::vector<pipe_entry_t>& entries = state_->entries;
    if (!state_->multi)
        return entries[0].read_fd;
    if (index >= entries.size())
        logger_.explode("pipe index %u out of range (count %zu)", index, entries.size());
    return entries[index].read_fd;
}

void pipe_set_t::steer(int32_t index) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->steered = index < 0 ? -1 : index;
    std::vector<pipe_entry_t>& entries = state_->entries;
    if (index < 0 || entries.size() < 2)
        return;
    const size_t target = std::min<size_t>(static_cast<size_t>(index), entries.size() - 1);
    bool moved = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == target || !entries[i].signalled)
            continue;
        read_byte(logger_, entries[i], i);
        moved = true;
    }
    if (moved && !entries[target].signalled)
        write_byte(logger_, entries[target], target);
}

uint32_t pipe_set_t::count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<uint32_t>(state_->entries.size());
}

bool pipe_set_t::is_multi() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->multi;
}

bool pipe_set_t::is_signalled(uint32_t index) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return index < state_->entries.size() && state_->entries[index].signalled;
}

void pipe_set_t::set_picker(pipe_picker_t* picker) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->own_picker = picker;
}

wake_pipe_t::wake_pipe_t() : logger_("wake_pipe") {}

wake_pipe_t::~wake_pipe_t() = default;

void wake_pipe_t::signal() { pipes_.signal(); }

wait_result_t wake_pipe_t::wait() { return wait_for(0); }

wait_result_t wake_pipe_t::wait_for(uint32_t timeout_ms) {
    // One descriptor: a single poll does what a temporary reactor would,
    // without an epoll instance per call.
    using clock_type = std::chrono::steady_clock;
    const clock_type::time_point deadline =
        clock_type::now() + std::chrono::milliseconds(timeout_ms);
    pollfd p{};
    p.fd = pipes_.fd();
    p.events = POLLIN;
    for (;;) {
        int timeout = -1;
        if (timeout_ms != 0) {
            // Rounded up: a truncated remainder would end the wait early.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
            timeout = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        p.revents = 0;
        int n = ::poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            logger_.error("poll failed (errno %d)", errno);
            return wait_error;
        }
        if (n == 0)
            return wait_timeout;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            logger_.error("wake pipe failed (events 0x%x)", static_cast<unsigned>(p.revents));
            return wait_error;
        }
        pipes_.reset(0);
        return wait_ready;
    }
}

bool wake_pipe_t::is_valid() const { return pipes_.is_valid(); }

int wake_pipe_t::fd() const { return pipes_.fd(); }

void wake_pipe_t::reset(uint32_t index) { pipes_.reset(index); }

void wake_pipe_t::resize(uint32_t count) { pipes_.resize(count); }

int wake_pipe_t::fd_at(uint32_t index) const { return pipes_.fd_at(index); }

void wake_pipe_t::steer(int32_t index) { pipes_.steer(index); }

}  // namespace base
