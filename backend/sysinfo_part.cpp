#include "backend/sysinfo_part.h"

#include <utility>

#include "base/threads/job_thread.h"

namespace session {

sysinfo_part_t::sysinfo_part_t(uint32_t session_number, base::closure_t gather_and_send)
    : logger_("backend_session"),
      number_(session_number),
      gather_and_send_(std::move(gather_and_send)) {}

sysinfo_part_t::~sysinfo_part_t() { stop(); }

void sysinfo_part_t::request() {
    if (running_.exchange(true)) {
        logger_.info("session %u: system information is being gathered", number_);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_) {
        thread_ = std::make_unique<base::job_thread_t>();
        thread_->start("sinf");
    }
    const bool posted = thread_->post(
        [this] {
            gather_and_send_();
            running_ = false;
        },
        this);
    if (!posted)
        running_ = false;
}

void sysinfo_part_t::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_)
        thread_->stop();
}

}  // namespace session
