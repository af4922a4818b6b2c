// backend/session_ending.h: the two steps of a backend session's
// end that must each happen once: the ending flag (the first caller begins
// the ending, every later one sees it begun) and the teardown thread, on
// which the receivers' and the screen's stops wait for the X and control
// threads without holding up another session's start on the GUI thread.
//
// Threads: any; join never from the teardown job itself. One lock guards
// ending_, another teardown_ (a teardown starting never waits for a
// question whether the ending began).
#pragma once

#include <mutex>
#include <thread>

#include "base/threads/callback.h"
#include "base/threads/lock.h"

namespace session {

class session_ending_t {
public:
    session_ending_t();
    session_ending_t(const session_ending_t&) = delete;
    session_ending_t& operator=(const session_ending_t&) = delete;
    ~session_ending_t();  // joins

    // True for the first caller only.
    bool begin();
    bool begun() const;
    // Runs `job` on the teardown thread (named `name`) unless one was
    // started before; false then.
    bool start_teardown(const char* name, base::closure_t job);
    // Waits for the teardown thread when one runs.
    void join();

private:
    mutable base::recursive_mutex_t ending_lock_;
    bool ending_ = false;
    std::mutex teardown_mutex_;
    std::thread teardown_;
};

}  // namespace session
