#include "base/system/sigbus_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace base {

namespace {

// Read by the signal handler without locks: a slot is published by storing
// `end` last and retired by clearing `end` first.
struct slot_t {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<uint32_t> broken{0};
};

slot_t slots[sigbus_guard_t::max_mappings];
// Slots below this index may be in use: the handler scans no further.
std::atomic<uint32_t> slots_high{0};
std::atomic<uint64_t> absorbed{0};
std::mutex slots_mutex;  // add and remove, never the handler
struct sigaction previous_action;
std::once_flag sigbus_installed;

void forward(int signo, siginfo_t* info, void* context) {
    if (previous_action.sa_flags & SA_SIGINFO) {
        if (previous_action.sa_sigaction) {
            previous_action.sa_sigaction(signo, info, context);
            return;
        }
    } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(signo);
        return;
    }
    // The default action: a fault re-executes the access and now ends the
    // process; a SIGBUS sent by someone is raised again.
    signal(SIGBUS, SIG_DFL);
    if (info->si_code <= 0)
        raise(SIGBUS);
}

void on_sigbus(int signo, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code > 0) {
        const uint32_t high = slots_high.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < high; ++i) {
            slot_t& s = slots[i];
            const uintptr_t end = s.end.load(std::memory_order_acquire);
            const uintptr_t begin = s.begin.load(std::memory_order_relaxed);
            if (end == 0 || address < begin || address >= end)
                continue;
            // Zero pages over the whole mapping: the faulting access and
            // every later one complete without a fault.
            void* p = mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (p == MAP_FAILED)
                break;
            s.broken.store(1, std::memory_order_release);
            absorbed.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    forward(signo, info, context);
}

void install() {
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_action);
}

}  // namespace

sigbus_guard_t::~sigbus_guard_t() { remove(); }

bool sigbus_guard_t::add(void* address, size_t length) {
    remove();
    if (!address || length == 0)
        return false;
    std::call_once(sigbus_installed, install);
    std::lock_guard<std::mutex> lock(slots_mutex);
    for (uint32_t i = 0; i < max_mappings; ++i) {
        slot_t& s = slots[i];
        if (s.end.load(std::memory_order_relaxed) != 0)
            continue;
        s.broken.store(0, std::memory_order_relaxed);
        s.begin.store(reinterpret_cast<uintptr_t>(address), std::memory_order_relaxed);
        s.end.store(reinterpret_cast<uintptr_t>(address) + length, std::memory_order_release);
        if (i >= slots_high.load(std::memory_order_relaxed))
            slots_high.store(i + 1, std::memory_order_release);
        slot_ = int32_t(i);
        return true;
    }
    return false;
}

void sigbus_guard_t::remove() {
    if (slot_ < 0)
        return;
    std::lock_guard<std::mutex> lock(slots_mutex);
    slots[slot_].end.store(0, std::memory_order_release);
    slot_ = -1;
}

bool sigbus_guard_t::broken() const {
    return slot_ >= 0 && slots[slot_].broken.load(std::memory_order_acquire) != 0;
}

uint64_t sigbus_guard_t::absorbed_count() { return absorbed.load(std::memory_order_relaxed); }

}  // namespace base
