// telemetry/update/file_digest.h: the steps the download jobs and the
// updater share: descriptors opened relative to a folder (which
// base::file_t does not take) and the end of their worker fiber.
#pragma once

#include "base/memory/shared_buffer.h"
#include "fiber/fiber.h"

namespace telemetry {

// Closes a descriptor when the scope ends.
struct fd_guard_t {
    int fd;
    ~fd_guard_t();
};

// SHA-256 of what `fd` holds from its start; empty on a read error.
base::shared_buffer_t file_digest(int fd);

// Joins the worker fiber `holder` keeps and empties it; nothing from the
// fiber itself. Outside a fiber (objects torn down after the scheduler
// stopped) there is nothing to wait for: the fiber can no longer run.
void stop_worker_fiber(base::locked_ref_ptr_t<fiber::fiber_t>& holder);

}  // namespace telemetry
