// backend/start_wait.h: the pause an application may ask for
// before a session's channels start: a waiter thread runs the job after
// the pause unless the wait is cancelled first.
//
// Threads: start and cancel on the application's GUI executor or the
// session's destructor, never from the job. One mutex guards cancelled_
// and waiter_ and is what the waiter sleeps on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/threads/callback.h"

namespace session {

class start_wait_t {
public:
    explicit start_wait_t(uint32_t pause_ms);
    start_wait_t(const start_wait_t&) = delete;
    start_wait_t& operator=(const start_wait_t&) = delete;
    ~start_wait_t();  // cancels

    // Cancels a wait under way, then runs `job` on a waiter thread once
    // `pause_ms` passed without a cancel.
    void start(base::closure_t job);
    // Wakes and joins the waiter; its job does not run unless it began.
    void cancel();

private:
    const uint32_t pause_ms_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::thread waiter_;
};

}  // namespace session
