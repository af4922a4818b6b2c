// base/memory/ref_counted.h: intrusive reference counting shared by packets, fiber
// messages and most objects that several owners (and threads) hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/threads/lock.h"

namespace base {

// A new object starts with count 0; each owner adds one reference when it
// takes the object and releases it when done. The release that brings the
// count to 0 deletes the object through its virtual destructor, on the
// releasing thread. Objects must be created with `new`.
class ref_counted_t {
public:
    ref_counted_t() = default;
    // The count belongs to the object, not its value: a copy starts at 0.
    ref_counted_t(const ref_counted_t&) : count_(0) {}
    ref_counted_t& operator=(const ref_counted_t&) { return *this; }
    virtual ~ref_counted_t();

    void add_ref() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the object when this was the last reference. `this` may be
    // gone afterwards.
    void release() const {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    // For tests and assertions only: other threads may change it at once.
    int32_t ref_count() const { return count_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int32_t> count_{0};
};

// Owning pointer to a counted object (T derives from ref_counted_t). Not
// synchronised: one holder belongs to one thread at a time (use
// locked_ref_ptr_t for a holder that threads share).
template <typename T>
class ref_ptr_t {
public:
    ref_ptr_t() = default;
    ref_ptr_t(std::nullptr_t) {}
    // Adds one reference when `object` is set.
    ref_ptr_t(T* object) : ptr_(object) {
        if (ptr_)
            ptr_->add_ref();
    }
    ref_ptr_t(const ref_ptr_t& other) : ref_ptr_t(other.ptr_) {}
    template <typename U>
    ref_ptr_t(const ref_ptr_t<U>& other) : ref_ptr_t(other.get()) {}
    ref_ptr_t(ref_ptr_t&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~ref_ptr_t() { reset(); }

    ref_ptr_t& operator=(const ref_ptr_t& other) {
        ref_ptr_t(other).swap(*this);
        return *this;
    }
    ref_ptr_t& operator=(ref_ptr_t&& other) noexcept {
        ref_ptr_t(std::move(other)).swap(*this);
        return *this;
    }
    ref_ptr_t& operator=(T* object) {
        ref_ptr_t(object).swap(*this);
        return *this;
    }

    // Releases the held object (ref_ptr_release); the holder is then empty.
    void reset() {
        if (T* p = std::exchange(ptr_, nullptr))
            p->release();
    }
    void swap(ref_ptr_t& other) noexcept { std::swap(ptr_, other.ptr_); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    bool operator==(const ref_ptr_t& other) const { return ptr_ == other.ptr_; }
    bool operator==(const T* other) const { return ptr_ == other; }

private:
    T* ptr_ = nullptr;
};

template <typename T>
void ref_ptr_release(ref_ptr_t<T>& holder) {
    holder.reset();
}

// A holder that threads share: its spin lock guards the pointer (never the
// pointee), so one thread may copy the holder while another assigns it.
// References are added under the lock; releases, which may run
// destructors, happen after the lock is dropped.
template <typename T>
class locked_ref_ptr_t {
public:
    locked_ref_ptr_t() = default;
    // Adds one reference when `object` is set.
    explicit locked_ref_ptr_t(T* object) : ptr_(object) {
        if (ptr_)
            ptr_->add_ref();
    }
    locked_ref_ptr_t(const locked_ref_ptr_t& other) : ptr_(other.take()) {}
    ~locked_ref_ptr_t() {
        if (ptr_)
            ptr_->release();
    }

    locked_ref_ptr_t& operator=(const locked_ref_ptr_t& other) {
        assign(other);
        return *this;
    }

    // Points at what `source` holds now. The source is read under its own
    // lock alone and the own lock is taken afterwards, so two holders
    // assigned to each other from two threads cannot deadlock; the old
    // object is released after the lock is dropped.
    void assign(const locked_ref_ptr_t& source) {
        if (&source == this)
            return;
        T* p = source.take();
        lock_.lock();
        T* old = std::exchange(ptr_, p);
        lock_.unlock();
        if (old)
            old->release();
    }
    void assign(T* object) {
        if (object)
            object->add_ref();
        lock_.lock();
        T* old = std::exchange(ptr_, object);
        lock_.unlock();
        if (old)
            old->release();
    }
    void reset() { assign(nullptr); }

    // A counted copy of the current pointer, safe against a concurrent
    // assign.
    ref_ptr_t<T> load() const {
        lock_.lock();
        ref_ptr_t<T> copy(ptr_);
        lock_.unlock();
        return copy;
    }

private:
    // The pointer with one reference added for the caller, under the lock.
    T* take() const {
        lock_.lock();
        T* p = ptr_;
        if (p)
            p->add_ref();
        lock_.unlock();
        return p;
    }

    T* ptr_ = nullptr;
    mutable spinlock_t lock_;
};

}  // namespace base
