// quiver/recycled.h: thread-local free lists for the small objects that
// every framework call makes and drops again (call objects, invokers,
// wake-up messages): a call then costs no trip through the heap for them.
#pragma once

#include <cstddef>
#include <new>

namespace quiver {

namespace internal {

// The blocks of one size that this thread freed, kept for its next
// allocations; the rest go back to the heap, as do all at thread exit.
class free_list_t {
public:
    // A batch of posted calls holds one invoker per call until it is
    // served: enough for a batch of a few hundred without the heap.
    static constexpr size_t max_kept = 256;

    // `gone` is set when the list is destroyed: objects released later in
    // the thread's exit (by other thread-local holders) use the heap.
    explicit free_list_t(bool& gone) : gone_(gone) {}
    free_list_t(const free_list_t&) = delete;
    free_list_t& operator=(const free_list_t&) = delete;
    ~free_list_t() {
        gone_ = true;
        while (head_) {
            node_t* next = head_->next;
            ::operator delete(head_);
            head_ = next;
        }
    }

    void* take(size_t size) {
        if (!head_)
            return ::operator new(size);
        node_t* node = head_;
        head_ = node->next;
        --kept_;
        return node;
    }
    void give(void* block) {
        if (kept_ == max_kept) {
            ::operator delete(block);
            return;
        }
        head_ = new (block) node_t{head_};
        ++kept_;
    }

private:
    struct node_t {
        node_t* next;
    };
    bool& gone_;
    node_t* head_ = nullptr;
    size_t kept_ = 0;
};

// This thread's list for blocks of `Size` bytes; null during the thread's
// exit, once the list is gone.
template <size_t Size>
free_list_t* free_list() {
    thread_local bool gone = false;  // trivial: readable to the very end
    if (gone)
        return nullptr;
    thread_local free_list_t blocks(gone);
    return &blocks;
}

}  // namespace internal

// Derive T from recycled_t<T> (T final): its objects come from the
// allocating thread's list of blocks of sizeof(T), shared by all classes
// of that size. An object may be deleted on any thread; its block then
// joins that thread's list.
template <typename T>
class recycled_t {
public:
    static void* operator new(size_t size) {
        // A class derived from T (which should be final) uses the heap.
        internal::free_list_t* list =
            size == sizeof(T) ? internal::free_list<sizeof(T)>() : nullptr;
        return list ? list->take(size) : ::operator new(size);
    }
    static void operator delete(void* block, size_t size) {
        internal::free_list_t* list =
            size == sizeof(T) ? internal::free_list<sizeof(T)>() : nullptr;
        if (list)
            list->give(block);
        else
            ::operator delete(block);
    }
};

}  // namespace quiver
