// base/memory/array.h: base::array_t, the system's contiguous array (capacity
// doubles when full; storage never shrinks while in use).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/memory/internal/container_core.h"

namespace base {

// Not synchronised: the owner locks around it. Growing moves the elements,
// so pointers and references into the array are valid only until the next
// insertion. Storage comes from mem_alloc_aligned at alignment 8 (more when
// the element type needs it); a failed allocation throws
// out_of_memory_exception_t and leaves the array unchanged.
template <typename T>
class array_t {
    static constexpr bool trivial = std::is_trivially_copyable_v<T>;
    static constexpr size_t alignment = alignof(T) > 8 ? alignof(T) : 8;

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    array_t() noexcept = default;
    array_t(const array_t& other) {
        if (other.count_ == 0)
            return;
        data_ = static_cast<T*>(internal::array_allocate(other.count_, sizeof(T), alignment));
        capacity_ = other.count_;
        for (; count_ < other.count_; ++count_)
            new (data_ + count_) T(other.data_[count_]);
    }
    array_t(array_t&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          capacity_(std::exchange(other.capacity_, 0)),
          count_(std::exchange(other.count_, 0)) {}
    array_t& operator=(const array_t& other) {
        if (this != &other) {
            array_t copy(other);
            swap(copy);
        }
        return *this;
    }
    array_t& operator=(array_t&& other) noexcept {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }
    ~array_t() { release(); }

    void swap(array_t& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
        std::swap(count_, other.count_);
    }

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }

    // New storage for max(n, 1) elements; the first min(n, count) elements
    // move over and the rest are destroyed.
    void reserve(uint32_t n) {
        uint32_t capacity = n > 0 ? n : 1;
        T* storage = static_cast<T*>(internal::array_allocate(capacity, sizeof(T), alignment));
        uint32_t kept = n < count_ ? n : count_;
        if constexpr (trivial) {
            if (kept > 0)
                std::memcpy(static_cast<void*>(storage), data_, size_t(kept) * sizeof(T));
        } else {
            for (uint32_t i = 0; i < kept; ++i)
                new (storage + i) T(std::move(data_[i]));
        }
        destroy_from(0);
        internal::array_free(data_);
        data_ = storage;
        capacity_ = capacity;
        count_ = kept;
    }

    // Throw invalid_argument_exception_t ("index", index) for index >= count.
    T& at(uint32_t index) {
        if (index >= count_)
            internal::throw_bad_index(index);
        return data_[index];
    }
    const T& at(uint32_t index) const { return const_cast<array_t*>(this)->at(index); }
    T& operator[](uint32_t index) { return at(index); }
    const T& operator[](uint32_t index) const { return at(index); }

    // The low-level insertion: makes room for one element at `index`
    // (doubling the capacity first when full) and counts it. Returns true
    // when elements moved up: the place then holds a moved-from element the
    // caller assigns. Returns false when index = count: the place is raw
    // storage in which the caller must construct the element before
    // anything else touches the array. Throws invalid_argument_exception_t
    // ("index", index) for index > count. insert/append are the safe forms.
    bool insert_at(uint32_t index) {
        if (index > count_)
            internal::throw_bad_index(index);
        if (count_ == capacity_)
            reserve(internal::array_grown_capacity(capacity_));
        if (index == count_) {
            ++count_;
            return false;
        }
        open_gap(index);
        ++count_;
        return true;
    }

    // Inserts `value` so that it becomes the element at `index` (errors as
    // insert_at). The value is taken by value, so an element of this very
    // array may be passed.
    T& insert(uint32_t index, T value) {
        if (index > count_)
            internal::throw_bad_index(index);
        if (count_ == capacity_)
            reserve(internal::array_grown_capacity(capacity_));
        if (index == count_) {
            new (data_ + count_) T(std::move(value));
        } else {
            open_gap(index);
            data_[index] = std::move(value);
        }
        ++count_;
        return data_[index];
    }

    T& append(T value) {
        if (count_ == capacity_)
            reserve(internal::array_grown_capacity(capacity_));
        T* place = new (data_ + count_) T(std::move(value));
        ++count_;
        return *place;
    }

    // Removes the element at `index`; the later ones move down. Throws
    // invalid_argument_exception_t ("index", index) for index >= count.
    void remove_at(uint32_t index) {
        if (index >= count_)
            internal::throw_bad_index(index);
        if constexpr (trivial) {
            std::memmove(static_cast<void*>(data_ + index), data_ + index + 1,
                         size_t(count_ - index - 1) * sizeof(T));
        } else {
            for (uint32_t i = index; i + 1 < count_; ++i)
                data_[i] = std::move(data_[i + 1]);
            data_[count_ - 1].~T();
        }
        --count_;
    }

    // Destroys the elements; the storage stays for reuse.
    void clear() noexcept {
        destroy_from(0);
        count_ = 0;
    }

    // Destroys the elements and frees the storage: no storage, capacity and
    // count 0.
    void release() noexcept {
        destroy_from(0);
        internal::array_free(data_);
        data_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }

private:
    void destroy_from(uint32_t first) noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (uint32_t i = first; i < count_; ++i)
                data_[i].~T();
        }
    }

    // Moves the elements from `index` up by one; the place at count_ is
    // free storage (capacity was checked) and index < count_.
    void open_gap(uint32_t index) {
        if constexpr (trivial) {
            std::memmove(static_cast<void*>(data_ + index + 1), data_ + index,
                         size_t(count_ - index) * sizeof(T));
        } else {
            new (data_ + count_) T(std::move(data_[count_ - 1]));
            for (uint32_t i = count_ - 1; i > index; --i)
                data_[i] = std::move(data_[i - 1]);
        }
    }

    T* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};

}  // namespace base
