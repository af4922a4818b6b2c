// base/threads/process_watch.h: a waitable that becomes readable when the process
// it names has ended. All watches of a process share one polling thread,
// "proc", which runs while some watch names a process and checks each
// named process at the shortest interval any watch asks for (2000 ms by
// default). A process has ended when signal 0 no longer reaches it or
// process_has_ended says so (a zombie or an exiting process).
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/system/process.h"
#include "base/threads/lock.h"
#include "base/threads/pipe.h"

namespace base {

// Consumers watch fd() in their reactors: the "proc" thread writes one
// byte the first time it finds the process gone, and never again for the
// same registration (reset() consumes the byte). Reference-counted; may
// also live on the stack when no reference is taken.
//
// Any thread may use a watch; wait and wait_for hold the watch's mutex
// for their whole duration, so set_process and destruction wait for them.
class process_watch_t : public ref_counted_t, public wake_pipe_t {
public:
    static constexpr uint32_t poll_interval_ms = 2000;

    process_watch_t();  // names no process
    explicit process_watch_t(const process_handle_t& process);
    // The same, asking the "proc" thread to check at least every
    // `poll_interval` milliseconds (at least 10) while this watch lives.
    process_watch_t(const process_handle_t& process, uint32_t poll_interval);
    process_watch_t(const process_watch_t&) = delete;
    process_watch_t& operator=(const process_watch_t&) = delete;
    ~process_watch_t() override;

    // Stops watching the current process (its death is no longer
    // reported) and watches `process` instead; an invalid handle watches
    // nothing.
    void set_process(const process_handle_t& process);
    process_handle_t process() const;

    uint32_t poll_interval() const { return interval_ms_; }

    // Returns wait_ready once the process has ended, checking every
    // 2000 ms;
    // at once when the watch names no process.
    wait_result_t wait() override;
    // The same, giving up with wait_timeout after `timeout_ms`
    // milliseconds (0: no limit); checks at least every 100 ms.
    wait_result_t wait_for(uint32_t timeout_ms) override;

    // Watches that name a process, in this process (tests).
    static uint32_t watching_count();
    // Whether the "proc" thread runs (tests).
    static bool poller_running();

private:
    void register_process();    // under the process-wide mutex
    void unregister_process();  // likewise

    logger_t logger_;
    process_handle_t process_;
    uint32_t interval_ms_ = poll_interval_ms;
    int32_t registered_pid_ = 0;  // the process whose list holds this watch
    mutable recursive_mutex_t mutex_;
};

// Whether the process a watch names has ended, as the "proc" thread tests
// it.
bool process_watch_ended(const process_handle_t& process);

}  // namespace base
