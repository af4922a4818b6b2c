// tests/ipc/fifo_flood.h: a hostile local writer that floods a named
// event's FIFO with single bytes, as any process that may open it can.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace test {

// Writes one byte at a time into the FIFO at `path` for `ms` milliseconds
// (yielding while it is full) and returns how many went in; 0 when it
// cannot be opened. Blocks the calling thread for the whole time.
inline uint64_t flood_fifo(const std::string& path, uint32_t ms) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint64_t written = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (write(fd, "*", 1) == 1)
            ++written;
        else
            std::this_thread::yield();
    }
    ::close(fd);
    return written;
}

}  // namespace test
