#include "telemetry/update/file_digest.h"

#include <unistd.h>

#include <cerrno>

#include "base/crypto/digest.h"

namespace telemetry {

fd_guard_t::~fd_guard_t() {
    if (fd >= 0)
        ::close(fd);
}

base::shared_buffer_t file_digest(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return {};
    base::hash_t hash(base::hash_sha256);
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.update(buffer, uint32_t(n));
    }
    return hash.finish();
}

void stop_worker_fiber(base::locked_ref_ptr_t<fiber::fiber_t>& holder) {
    fiber::fiber_ref_t running = holder.load();
    if (!running || running.get() == fiber::current())
        return;
    if (!fiber::current()) {
        holder.reset();
        return;
    }
    fiber::join_and_reset_noexcept(holder);
}

}  // namespace telemetry
