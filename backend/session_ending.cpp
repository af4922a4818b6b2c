#include "backend/session_ending.h"

#include <utility>

#include "base/threads/thread.h"

namespace session {

session_ending_t::session_ending_t() = default;

session_ending_t::~session_ending_t() { join(); }

bool session_ending_t::begin() {
    base::mutex_guard_t lock(ending_lock_);
    if (ending_)
        return false;
    ending_ = true;
    return true;
}

bool session_ending_t::begun() const {
    base::mutex_guard_t lock(ending_lock_);
    return ending_;
}

bool session_ending_t::start_teardown(const char* name, base::closure_t job) {
    std::lock_guard<std::mutex> lock(teardown_mutex_);
    if (teardown_.joinable())
        return false;
    teardown_ = std::thread([name, job = std::move(job)] {
        base::set_thread_name(name);
        job();
    });
    return true;
}

void session_ending_t::join() {
    std::thread teardown;
    {
        std::lock_guard<std::mutex> lock(teardown_mutex_);
        teardown = std::move(teardown_);
    }
    if (teardown.joinable())
        teardown.join();
}

}  // namespace session
