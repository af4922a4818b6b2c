// quiver/object.h: the framework's object model. Every interface starts
// with query_interface, add_ref and release; an object answers each of its
// interface IDs with the matching face and iid_base with its primary face.
// iface_ptr_t is the owning holder that threads may share.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "quiver/ids.h"

namespace quiver {

// The holder's lock, inline: a framework call copies holders a few dozen
// times, and an out-of-line lock call was a seventh of its time.
class holder_lock_t {
public:
    void lock() const {
        while (word_.exchange(true, std::memory_order_acquire))
            while (word_.load(std::memory_order_relaxed))
                relax();
    }
    void unlock() const { word_.store(false, std::memory_order_release); }

private:
    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    mutable std::atomic<bool> word_{false};
};

class i_base_t {
public:
    static constexpr iid_t iid = iid_base;
    // The face for `id` with one reference added for the caller, or null.
    virtual i_base_t* query_interface(const iid_t& id) = 0;
    virtual uint32_t add_ref() = 0;
    // The release that brings the count to 0 destroys the object.
    virtual uint32_t release() = 0;

protected:
    ~i_base_t() = default;
};

// Owns one reference of what it points to. The spin lock guards only the
// pointer: get, reset and clear may race on one holder from several
// threads; the new object's add_ref happens inside the lock, the old one's
// release after it. Destruction takes no lock: a holder being destroyed is
// no longer shared.
template <typename T = i_base_t>
class iface_ptr_t {
public:
    iface_ptr_t() = default;
    iface_ptr_t(std::nullptr_t) {}
    // Adds a reference; the caller keeps its own.
    explicit iface_ptr_t(T* object) : ptr_(object) {
        if (ptr_)
            ptr_->add_ref();
    }
    // Takes over a reference the caller already owns (a query result).
    static iface_ptr_t adopt(T* object) {
        iface_ptr_t holder;
        holder.ptr_ = object;
        return holder;
    }
    iface_ptr_t(const iface_ptr_t& other) : ptr_(other.get()) {}
    iface_ptr_t(iface_ptr_t&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~iface_ptr_t() {
        if (ptr_)
            ptr_->release();
    }

    iface_ptr_t& operator=(const iface_ptr_t& other) {
        if (&other != this)
            store(other.get());
        return *this;
    }
    iface_ptr_t& operator=(iface_ptr_t&& other) noexcept {
        if (&other != this)
            store(std::exchange(other.ptr_, nullptr));
        return *this;
    }

    // The pointer with one reference for the caller (null when empty),
    // read under the lock.
    T* get() const {
        lock_.lock();
        T* p = ptr_;
        if (p)
            p->add_ref();
        lock_.unlock();
        return p;
    }
    // A counted copy, read under the lock.
    iface_ptr_t load() const { return adopt(get()); }
    // Points at `object` (adding a reference); the same pointer again
    // changes nothing.
    void reset(T* object) {
        lock_.lock();
        if (object == ptr_) {
            lock_.unlock();
            return;
        }
        if (object)
            object->add_ref();
        T* old = std::exchange(ptr_, object);
        lock_.unlock();
        if (old)
            old->release();
    }
    void clear() { store(nullptr); }
    // Hands the reference to the caller; the holder is empty afterwards.
    T* detach() {
        lock_.lock();
        T* p = std::exchange(ptr_, nullptr);
        lock_.unlock();
        return p;
    }

    // reset and clear for a holder that only its owner's thread ever
    // sees: the same counting, without the lock.
    void reset_unshared(T* object) {
        if (object == ptr_)
            return;
        if (object)
            object->add_ref();
        T* old = std::exchange(ptr_, object);
        if (old)
            old->release();
    }
    // Takes over `other`'s reference.
    void reset_unshared(iface_ptr_t&& other) {
        if (&other == this)
            return;
        if (T* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr)))
            old->release();
    }
    void clear_unshared() {
        if (T* old = std::exchange(ptr_, nullptr))
            old->release();
    }

    // Unsynchronised reads for a holder that one thread owns.
    T* peek() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    bool operator==(const iface_ptr_t& other) const { return ptr_ == other.ptr_; }

private:
    template <typename U>
    friend class lent_ptr_t;

    // Stores a pointer whose reference the holder takes over.
    void store(T* owned) {
        lock_.lock();
        T* old = std::exchange(ptr_, owned);
        lock_.unlock();
        if (old)
            old->release();
    }

    T* ptr_ = nullptr;
    holder_lock_t lock_;
};

// A holder of `object` that adds no reference, for a callee that takes a
// holder and counts only what it keeps (its copies). The lender keeps the
// object alive for the holder's whole life.
template <typename T>
class lent_ptr_t {
public:
    explicit lent_ptr_t(T* object) { holder_.ptr_ = object; }
    lent_ptr_t(const lent_ptr_t&) = delete;
    lent_ptr_t& operator=(const lent_ptr_t&) = delete;
    ~lent_ptr_t() { holder_.ptr_ = nullptr; }
    const iface_ptr_t<T>& get() const { return holder_; }

private:
    iface_ptr_t<T> holder_;
};

// The object's answer for T::iid as a holder (empty for a null object or
// one that does not answer).
template <typename T, typename S>
iface_ptr_t<T> query(S* object) {
    if (!object)
        return {};
    return iface_ptr_t<T>::adopt(static_cast<T*>(object->query_interface(T::iid)));
}
template <typename T, typename S>
iface_ptr_t<T> query(const iface_ptr_t<S>& holder) {
    iface_ptr_t<S> copy = holder.load();
    return query<T>(copy.peek());
}
// The same for an ID known only at run time; the result is the face for
// `id` seen as i_base_t.
iface_ptr_t<i_base_t> interface_cast(i_base_t* object, const iid_t& id);

// The reference count shared by all faces of an object. The final release
// deletes it through the virtual destructor. A new object starts at 0.
template <typename... Faces>
class object_t : public Faces... {
public:
    object_t() = default;
    object_t(const object_t&) = delete;
    object_t& operator=(const object_t&) = delete;
    virtual ~object_t() = default;

    uint32_t add_ref() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() override {
        uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    // For tests and assertions: other threads may change it at once.
    uint32_t ref_count() const { return count_.load(std::memory_order_relaxed); }

protected:
    // `face` with a reference added, as query_interface returns it.
    template <typename F>
    i_base_t* answer(F* face) {
        add_ref();
        return face;
    }

private:
    std::atomic<uint32_t> count_{0};
};

}  // namespace quiver
