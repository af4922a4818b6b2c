#include "quiver/id_list.h"

#include <cstring>
#include <utility>

#include "base/errors/exception.h"
#include "base/memory/memory.h"
#include "base/text/string.h"

namespace quiver {

id_list_t::id_list_t() { reallocate(initial_capacity); }

namespace {

// Checked before any member is set, so a list copied onto itself keeps
// its storage.
iid_t* refuse_self(const id_list_t& other, const id_list_t* self) {
    if (&other == self)
        throw base::invalid_argument_exception_t(base::string_t("other"));
    return nullptr;
}

}  // namespace

id_list_t::id_list_t(const id_list_t& other) : items_(refuse_self(other, this)) {
    uint32_t capacity = initial_capacity;
    while (capacity < other.count_)
        capacity *= 2;
    reallocate(capacity);
    for (const iid_t& id : other)
        append(id);
}

id_list_t::id_list_t(id_list_t&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      count_(std::exchange(other.count_, 0)) {}

id_list_t& id_list_t::operator=(const id_list_t& other) {
    if (&other == this)
        return *this;
    count_ = 0;
    if (capacity_ < other.count_) {
        uint32_t capacity;
        if (capacity_ == 0 && other.count_ <= initial_capacity) {
            capacity = initial_capacity;
        } else {
            capacity = capacity_ ? capacity_ : initial_capacity;
            while (capacity < other.count_)
                capacity *= 2;
        }
        reallocate(capacity);
    }
    for (const iid_t& id : other)
        append(id);
    return *this;
}

id_list_t::~id_list_t() { base::mem_free(items_); }

void id_list_t::reallocate(uint32_t capacity) {
    if (uint64_t(capacity) * sizeof(iid_t) > 0x7fffffffu)
        throw base::out_of_memory_exception_t();
    auto* items = static_cast<iid_t*>(base::mem_alloc_aligned(capacity * sizeof(iid_t), 8));
    if (!items)
        throw base::out_of_memory_exception_t();
    if (count_)
        std::memcpy(static_cast<void*>(items), items_, count_ * sizeof(iid_t));
    base::mem_free(items_);
    items_ = items;
    capacity_ = capacity;
}

void id_list_t::reserve(uint32_t count) {
    if (count <= capacity_)
        return;
    uint32_t capacity = capacity_ ? capacity_ : 1;
    while (capacity < count)
        capacity = capacity > 0x7fffffffu ? count : capacity * 2;
    reallocate(capacity);
}

void id_list_t::append(const iid_t& id) {
    if (count_ == capacity_)
        reallocate(capacity_ ? capacity_ * 2 : 1);
    items_[count_++] = id;
}

bool id_list_t::operator==(const id_list_t& other) const {
    if (count_ != other.count_)
        return false;
    for (uint32_t i = 0; i < count_; ++i)
        if (items_[i] != other.items_[i])
            return false;
    return true;
}

}  // namespace quiver
