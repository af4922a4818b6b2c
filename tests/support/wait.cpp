#include "tests/support/wait.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/temp_dir.h"

namespace test {
namespace {

uint64_t real_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

bool wait_until(const std::function<bool()>& done, uint32_t ceiling_ms) {
    const uint64_t deadline = real_ms() + ceiling_ms;
    uint32_t step_us = 100;
    while (!done()) {
        if (real_ms() >= deadline)
            return done();
        const timespec pause{0, long(step_us) * 1000};
        nanosleep(&pause, nullptr);
        step_us = std::min<uint32_t>(step_us * 2, 10000);
    }
    return true;
}

bool wait_for_file_text(const std::string& path, const std::string& text, uint32_t ceiling_ms) {
    return wait_until([&] { return read_file(path).find(text) != std::string::npos; }, ceiling_ms);
}

int32_t current_thread_id() { return int32_t(syscall(SYS_gettid)); }

bool wait_until_blocked(int32_t thread_id, uint32_t ceiling_ms) {
    const std::string stat = "/proc/self/task/" + std::to_string(thread_id) + "/stat";
    return wait_until(
        [&] {
            // The state follows the command name's closing parenthesis.
            const std::string text = read_file(stat);
            const size_t close = text.rfind(')');
            if (close == std::string::npos || close + 2 >= text.size())
                return false;
            const char state = text[close + 2];
            return state == 'S' || state == 'D';
        },
        ceiling_ms);
}

void pause_ms(uint32_t ms) {
    timespec pause{time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0) {}
}

}  // namespace test
