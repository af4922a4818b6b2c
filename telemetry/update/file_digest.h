// telemetry/update/file_digest.h: the descriptor steps the download jobs
// and the updater share (they work through descriptors opened relative to
// a folder, which base::file_t does not take).
#pragma once

#include "base/memory/shared_buffer.h"

namespace telemetry {

// Closes a descriptor when the scope ends.
struct fd_guard_t {
    int fd;
    ~fd_guard_t();
};

// SHA-256 of what `fd` holds from its start; empty on a read error.
base::shared_buffer_t file_digest(int fd);

}  // namespace telemetry
