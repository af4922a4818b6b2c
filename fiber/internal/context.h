// fiber/internal/context.h: fiber stacks and the context switch, with the
// annotations that ASan, TSan and Valgrind need to follow a stack change.
#pragma once

#include <cstddef>

namespace fiber::internal {

// A stack of `size` usable bytes below a PROT_NONE guard page at its low
// end, so an overflow faults instead of corrupting the heap. Throws
// base::out_of_memory_exception_t when the mapping fails.
class stack_t {
public:
    explicit stack_t(size_t size);
    stack_t(const stack_t&) = delete;
    stack_t& operator=(const stack_t&) = delete;
    ~stack_t();

    // Lowest usable address; the stack grows down from bottom() + size().
    void* bottom() const { return bottom_; }
    size_t size() const { return size_; }

private:
    void* mapping_ = nullptr;
    size_t mapping_size_ = 0;
    void* bottom_ = nullptr;
    size_t size_ = 0;
    unsigned valgrind_id_ = 0;
};

// A saved execution context. A default one stands for a thread's own
// stack; prepare() turns it into the start of a function on a stack_t.
class context_t {
public:
    using entry_t = void (*)(void* argument);

    context_t();
    context_t(const context_t&) = delete;
    context_t& operator=(const context_t&) = delete;
    ~context_t();

    // The first switch to this context calls entry(argument) on `stack`,
    // which must outlive the context. `entry` must never return: it ends by
    // switching away with `ending` set.
    void prepare(stack_t& stack, entry_t entry, void* argument);

    // Must be called first thing by `entry`: completes the sanitizer side
    // of the switch that started it.
    void on_start();

private:
    friend void switch_context(context_t& from, context_t& to, bool ending);
    void arrived();

    void* sp_ = nullptr;                  // saved stack pointer while suspended
    const void* stack_bottom_ = nullptr;  // for ASan; learned for thread stacks
    size_t stack_size_ = 0;
    void* fake_stack_ = nullptr;  // ASan's fake stack of this context
    // Used only in a QX_TSAN build.
    [[maybe_unused]] void* tsan_fiber_ = nullptr;  // TSan's fiber of this context
    [[maybe_unused]] bool owns_tsan_fiber_ = false;
};

// Saves the running context into `from` and continues `to`. Returns when
// something switches back to `from`. With `ending`, `from` is never
// resumed (its ASan fake stack is released).
void switch_context(context_t& from, context_t& to, bool ending);

}  // namespace fiber::internal
