#include "app/crash_handler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/crash_hook.h"

namespace app {
namespace {

std::atomic<int> trace_fd{2};
std::atomic<void (*)()> crash_action{nullptr};

size_t put(char* out, size_t at, size_t size, const char* text) {
    while (*text && at + 1 < size)
        out[at++] = *text++;
    return at;
}

size_t put_number(char* out, size_t at, size_t size, unsigned value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < 11);
    while (n > 0 && at + 1 < size)
        out[at++] = digits[--n];
    return at;
}

void on_crash(int signo) {
    base::crash_hook();
    // No locks, no allocation: format and write(2) only.
    char line[128];
    size_t n = put(line, 0, sizeof(line), "  crash quenlix ");
    n = put_number(line, n, sizeof(line), unsigned(getpid()));
    n = put(line, n, sizeof(line), " - fatal signal ");
    n = put_number(line, n, sizeof(line), unsigned(signo));
    n = put(line, n, sizeof(line), signo == SIGSEGV ? " (segmentation fault)" : signo == SIGABRT ? " (abort)" : "");
    line[n++] = '\n';
    ssize_t ignored = write(trace_fd.load(std::memory_order_relaxed), line, n);
    (void)ignored;
    if (void (*action)() = crash_action.load(std::memory_order_acquire)) {
        action();
        _exit(1);
    }
    // SA_RESETHAND restored the default action: the raise ends the process
    // with the signal, as without the handler.
    signal(signo, SIG_DFL);
    raise(signo);
}

}  // namespace

void install_crash_handlers(int fd) {
    trace_fd.store(fd >= 0 ? fd : 2, std::memory_order_relaxed);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_crash;
    // A fault inside the handler ends the process instead of looping.
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);
}

void set_crash_action(void (*action)()) {
    crash_action.store(action, std::memory_order_release);
}

}  // namespace app
