// quiver/id_list.h: the growable array of 128-bit IDs that value types
// report as their unmarshaler chain and that messages carry.
#pragma once

#include <cstdint>

#include "quiver/ids.h"

namespace quiver {

// Storage from base::mem_alloc_aligned, 16 bytes per ID. A new list has
// capacity 5; appending to a full list doubles it (0 becomes 1). Not
// synchronised.
class id_list_t {
public:
    static constexpr uint32_t initial_capacity = 5;

    id_list_t();
    // Capacity 5, doubled until it holds the source. Copying a list onto
    // itself throws base::invalid_argument_exception_t "other".
    id_list_t(const id_list_t& other);
    id_list_t(id_list_t&& other) noexcept;
    // Self-assignment does nothing; storage large enough is kept.
    id_list_t& operator=(const id_list_t& other);
    ~id_list_t();

    // Throws base::out_of_memory_exception_t when storage cannot grow.
    void append(const iid_t& id);
    void clear() { count_ = 0; }
    // Room for at least `count` IDs (doubling); for readers that know the
    // count up front.
    void reserve(uint32_t count);

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    const iid_t& operator[](uint32_t index) const { return items_[index]; }
    const iid_t* begin() const { return items_; }
    const iid_t* end() const { return items_ + count_; }
    bool operator==(const id_list_t& other) const;

private:
    void reallocate(uint32_t capacity);

    iid_t* items_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};

}  // namespace quiver
