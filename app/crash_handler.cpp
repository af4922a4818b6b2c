#include "app/crash_handler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/log/crash_hook.h"
#include "base/log/signal_safe_text.h"

namespace app {
namespace {

std::atomic<int> trace_fd{2};
std::atomic<void (*)()> crash_action{nullptr};

void on_crash(int signo) {
    base::crash_hook();
    // No locks, no allocation: format and write(2) only.
    char buffer[128];
    base::signal_safe_text_t line(buffer, sizeof(buffer));
    line.text("  crash quenlix ").number(getpid()).text(" - fatal signal ").number(signo);
    line.text(signo == SIGSEGV ? " (segmentation fault)" : signo == SIGABRT ? " (abort)" : "");
    line.write_line(trace_fd.load(std::memory_order_relaxed));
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

void set_crash_action(void (*action)()) { crash_action.store(action, std::memory_order_release); }

}  // namespace app
