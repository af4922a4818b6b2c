// tests/support/stdin_lines.h: the command loop of the helper processes
// the process tests drive through their standard input.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace test {

// Reads standard input line by line: `idle()` runs after each poll of at
// most 2 ms (what the process serves meanwhile), then `on_line(line)` for
// each whole line read, which returns false to end the loop. Returns at
// the end of the input too.
template <typename On_line, typename Idle>
void serve_stdin_lines(On_line&& on_line, Idle&& idle) {
    std::string input;
    for (;;) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            char chunk[512];
            const ssize_t n = read(0, chunk, sizeof chunk);
            if (n <= 0)
                return;
            input.append(chunk, size_t(n));
        }
        idle();
        for (size_t end; (end = input.find('\n')) != std::string::npos;) {
            std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            if (!on_line(line))
                return;
        }
    }
}

}  // namespace test
