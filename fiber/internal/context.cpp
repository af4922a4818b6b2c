// fiber/internal/context.cpp: mmap'd stacks and a hand-written switch.
//
// The switch saves only what the ABI asks a callee to keep (rbx, rbp,
// r12-r15, the SSE control word and the x87 control word) on the old
// stack and swaps stack pointers. swapcontext would also save the signal
// mask with a system call per switch; fibers never change the mask, so
// that call buys nothing here.
#include "fiber/internal/context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include <valgrind/valgrind.h>

#include "base/errors/exception.h"
#include "base/log/log.h"

#if defined(QX_ASAN)
#include <sanitizer/asan_interface.h>
#endif
#if defined(QX_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace fiber::internal {
namespace {

// The context that switched to the one now arriving: its stack bounds are
// learned from ASan on arrival.
thread_local context_t* switching_from = nullptr;

}  // namespace

#if defined(__x86_64__)

extern "C" {
// rdi: where to save the old stack pointer; rsi: the new stack pointer.
void qx_fiber_switch(void** save_sp, void* new_sp);
// First code of a prepared context: r12 holds the argument, r13 the entry.
void qx_fiber_trampoline();
}

asm(R"(
    .text
    .globl qx_fiber_switch
    .type qx_fiber_switch, @function
    .p2align 4
qx_fiber_switch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size qx_fiber_switch, .-qx_fiber_switch

    .globl qx_fiber_trampoline
    .type qx_fiber_trampoline, @function
    .p2align 4
qx_fiber_trampoline:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size qx_fiber_trampoline, .-qx_fiber_trampoline
)");

namespace {

// Builds the frame that qx_fiber_switch pops on the first switch:
// control words, r15..r12, rbx, rbp, then the trampoline as return
// address, placed so that the entry is called with a 16-byte aligned stack.
void* initial_frame(stack_t& stack, context_t::entry_t entry, void* argument) {
    auto top = reinterpret_cast<uintptr_t>(stack.bottom()) + stack.size();
    top &= ~uintptr_t{15};
    auto* slot = reinterpret_cast<uint64_t*>(top);
    uint32_t mxcsr = 0;
    uint16_t fpu_cw = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fpu_cw));
    *--slot = reinterpret_cast<uint64_t>(&qx_fiber_trampoline);  // top - 8
    *--slot = 0;                                                 // rbp: ends frame chains
    *--slot = 0;                                                 // rbx
    *--slot = reinterpret_cast<uint64_t>(argument);              // r12
    *--slot = reinterpret_cast<uint64_t>(entry);                 // r13
    *--slot = 0;                                                 // r14
    *--slot = 0;                                                 // r15
    *--slot = uint64_t{mxcsr} | (uint64_t{fpu_cw} << 32);
    return slot;
}

void raw_switch(void** save_sp, void* new_sp) { qx_fiber_switch(save_sp, new_sp); }

}  // namespace

#else
#error "the fiber switch is written for x86-64"
#endif

namespace {

// Unmapping a used stack costs far more than the rest of a fiber's life
// (the kernel flushes the range), so a few stacks of ended fibers are kept
// for the next ones.
class stack_cache_t {
public:
    static constexpr size_t capacity = 16;

    void* take(size_t mapping_size) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (count_ == 0 || mapping_size != mapping_size_)
            return nullptr;
        return mappings_[--count_];
    }
    bool give(void* mapping, size_t mapping_size) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (count_ == 0)
            mapping_size_ = mapping_size;
        if (count_ == capacity || mapping_size != mapping_size_)
            return false;
        mappings_[count_++] = mapping;
        return true;
    }

private:
    std::mutex mutex_;
    void* mappings_[capacity] = {};
    size_t count_ = 0;
    size_t mapping_size_ = 0;
};

stack_cache_t& stack_cache() {
    static stack_cache_t* cache = new stack_cache_t;  // never destroyed: used until exit
    return *cache;
}

}  // namespace

stack_t::stack_t(size_t size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_ = (size + page - 1) / page * page;
    mapping_size_ = size_ + page;
    mapping_ = stack_cache().take(mapping_size_);
    if (!mapping_) {
        mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (mapping_ == MAP_FAILED) {
            mapping_ = nullptr;
            throw base::out_of_memory_exception_t();
        }
        if (mprotect(mapping_, page, PROT_NONE) != 0) {
            munmap(mapping_, mapping_size_);
            mapping_ = nullptr;
            throw base::out_of_memory_exception_t();
        }
    }
    bottom_ = static_cast<char*>(mapping_) + page;
#if defined(QX_ASAN)
    // The range may reuse addresses of an earlier stack whose frames left
    // poisoned shadow behind.
    __asan_unpoison_memory_region(bottom_, size_);
#endif
    valgrind_id_ = VALGRIND_STACK_REGISTER(bottom_, static_cast<char*>(bottom_) + size_);
}

stack_t::~stack_t() {
    VALGRIND_STACK_DEREGISTER(valgrind_id_);
#if defined(QX_ASAN)
    __asan_unpoison_memory_region(bottom_, size_);
#endif
    if (mapping_ && !stack_cache().give(mapping_, mapping_size_))
        munmap(mapping_, mapping_size_);
}

context_t::context_t() = default;

context_t::~context_t() {
#if defined(QX_TSAN)
    if (owns_tsan_fiber_)
        __tsan_destroy_fiber(tsan_fiber_);
#endif
}

void context_t::prepare(stack_t& stack, entry_t entry, void* argument) {
    stack_bottom_ = stack.bottom();
    stack_size_ = stack.size();
    sp_ = initial_frame(stack, entry, argument);
#if defined(QX_TSAN)
    tsan_fiber_ = __tsan_create_fiber(0);
    owns_tsan_fiber_ = true;
#endif
}

void context_t::arrived() {
#if defined(QX_ASAN)
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack_, &bottom, &size);
    if (switching_from) {
        switching_from->stack_bottom_ = bottom;
        switching_from->stack_size_ = size;
    }
#endif
}

void context_t::on_start() {
    fake_stack_ = nullptr;
    arrived();
}

void switch_context(context_t& from, context_t& to, bool ending) {
    switching_from = &from;
#if defined(QX_ASAN)
    __sanitizer_start_switch_fiber(ending ? nullptr : &from.fake_stack_, to.stack_bottom_,
                                   to.stack_size_);
#endif
#if defined(QX_TSAN)
    if (!from.owns_tsan_fiber_)
        from.tsan_fiber_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(to.tsan_fiber_, 0);
#endif
    raw_switch(&from.sp_, to.sp_);
    from.arrived();
}

}  // namespace fiber::internal
