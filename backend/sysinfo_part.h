// backend/sysinfo_part.h: the system information a backend
// session sends for option_sysinfo: gathered on the part's own thread, one
// run at a time. Gathering runs programs, so a burst of requests must
// neither stall the receive worker nor start a thread each; a request that
// comes while a run goes on is answered by that run.
//
// Threads: request on the session channel's receive worker; stop from the
// session's destructor. One mutex guards thread_.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/log/log.h"
#include "base/threads/callback.h"

namespace base {
class job_thread_t;
}

namespace session {

class sysinfo_part_t {
public:
    // `gather_and_send` runs on the part's thread and sends the answer.
    sysinfo_part_t(uint32_t session_number, base::closure_t gather_and_send);
    sysinfo_part_t(const sysinfo_part_t&) = delete;
    sysinfo_part_t& operator=(const sysinfo_part_t&) = delete;
    ~sysinfo_part_t();  // stops

    // Starts a run unless one goes on (the thread at the first request).
    void request();
    // A gathering in progress finishes; no run starts afterwards.
    void stop();
    bool running() const { return running_.load(); }

private:
    base::logger_t logger_;
    const uint32_t number_;
    const base::closure_t gather_and_send_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::unique_ptr<base::job_thread_t> thread_;
};

}  // namespace session
