// base/threads/thread.h: thread_t, the named thread every thread of the system's own
// code runs on, and the process-wide thread and process identity helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/threads/callback.h"

namespace base {

// Runs a closure on a thread of its own. When start returns the thread
// exists, knows its kernel thread id and carries its name.
//
// start, join and destruction are called by the owner and must not race
// with each other; is_running and is_current may be called from any thread.
// Thread creation failure, join failure and join from the thread itself are
// logged at level explode (the process ends).
class thread_t {
public:
    // Scheduling kinds of set_priority.
    static constexpr int priority_default = 0;   // SCHED_OTHER, priority 0
    static constexpr int priority_realtime = 2;  // SCHED_RR, priority 10

    // Copies `body`, which must not be empty (explodes otherwise). Does not
    // start anything.
    explicit thread_t(const closure_t& body);
    thread_t(const thread_t&) = delete;
    thread_t& operator=(const thread_t&) = delete;
    virtual ~thread_t();  // joins first when needed

    // Starts the thread named `name` (null: unnamed; the kernel keeps at most
    // 15 bytes). `name` is read before start returns, so a temporary text
    // may be passed. Does nothing while the body still runs; a finished but
    // unjoined run is joined first, so the body can run again.
    void start(const char* name);

    // Waits for the thread to end; later calls do nothing until the next
    // start. Does nothing on an object never started.
    void join();

    // From just before the thread is created until the body has returned.
    bool is_running() const { return running_.load(std::memory_order_acquire) != 0; }
    // The caller is this object's thread.
    bool is_current() const;
    // Kernel thread id of the running thread; 0 when not started.
    int32_t tid() const { return tid_.load(std::memory_order_acquire); }

    // `kind` priority_realtime or priority_default; without the right to
    // raise priorities the thread keeps the default policy (not an error).
    void set_priority(int kind);

private:
    struct sync_t;  // start handshake, in thread.cpp
    static void* thread_main(void* self);

    logger_t logger_;
    unsigned long handle_ = 0;  // pthread_t; 0 when none
    std::atomic<int32_t> tid_{0};
    std::atomic<int32_t> running_{0};
    std::atomic<int32_t> joined_{1};
    std::unique_ptr<sync_t> sync_;
    const char* name_ = nullptr;  // caller's text, read before start returns
    closure_t body_;
};

// Kernel thread id of the calling thread.
int32_t gettid();
// Process id.
int32_t getpid();
// Processors currently available.
uint32_t get_nprocs();
// Names the calling thread (at most 15 bytes are kept).
void set_thread_name(const char* name);
// The calling thread's name into `buffer` (at least 16 bytes, NUL-terminated).
void get_thread_name(char* buffer);

}  // namespace base
