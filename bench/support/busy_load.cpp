#include "busy_load.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

busy_load_t::busy_load_t(bool on) {
    if (!on)
        return;
    child_ = fork();
    if (child_ != 0)
        return;
    std::vector<std::thread> threads;
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i)
        threads.emplace_back([] {
            volatile uint64_t x = 1;
            for (;;)
                x = x * 6364136223846793005ull + 1442695040888963407ull;
        });
    for (std::thread& t : threads)
        t.join();
    _exit(0);
}

busy_load_t::~busy_load_t() {
    if (child_ <= 0)
        return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
}

}  // namespace bench
