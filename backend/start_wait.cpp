#include "backend/start_wait.h"

#include <chrono>
#include <utility>

namespace session {

start_wait_t::start_wait_t(uint32_t pause_ms) : pause_ms_(pause_ms) {}

start_wait_t::~start_wait_t() { cancel(); }

void start_wait_t::start(base::closure_t job) {
    cancel();
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = false;
    waiter_ = std::thread([this, job = std::move(job)] {
        std::unique_lock<std::mutex> waiting(mutex_);
        if (changed_.wait_for(waiting, std::chrono::milliseconds(pause_ms_),
                              [this] { return cancelled_; }))
            return;
        job();
    });
}

void start_wait_t::cancel() {
    std::thread waiter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        waiter = std::move(waiter_);
    }
    changed_.notify_all();
    if (waiter.joinable())
        waiter.join();
}

}  // namespace session
