// telemetry/download_job.h: what the downloader reports of one download
// job to its listener: who asked for it, its state and progress, and the
// file it makes.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace telemetry {

struct download_job_t {
    static constexpr uint32_t state_not_started = 0;
    static constexpr uint32_t state_finished = 1;
    static constexpr uint32_t state_running = 2;
    static constexpr uint32_t state_failed = 4;

    uint32_t requester_kind = 0;  // process kind of the requester (1: the service)
    uint32_t desktop_session = 0;
    uint32_t state = state_not_started;
    uint32_t progress = 0;  // percent
    base::string_t file_name;
    base::string_t folder;
    base::shared_buffer_t data;
    uint32_t expected_size = 0;
};

// The downloader's listener.
class download_listener_t {
public:
    virtual ~download_listener_t();
    // Progress (at most once per second), the end or the failure.
    virtual void download_changed(const download_job_t& job) = 0;
    // The job's request was accepted.
    virtual void download_started(const download_job_t& job) = 0;
};

}  // namespace telemetry
