#include "base/memory/ring_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/errors/exception.h"
#include "base/text/string.h"

namespace base {

namespace {

uint8_t* allocate(uint32_t capacity) {
    auto* storage = static_cast<uint8_t*>(std::malloc(capacity));
    if (!storage)
        throw out_of_memory_exception_t();
    return storage;
}

}  // namespace

ring_buffer_t::ring_buffer_t()
    : storage_(allocate(initial_capacity)), capacity_(initial_capacity) {}

ring_buffer_t::~ring_buffer_t() { std::free(storage_); }

uint32_t ring_buffer_t::size() const {
    return write_ >= read_ ? write_ - read_ : write_ + capacity_ - read_;
}

void ring_buffer_t::move_to(uint32_t capacity) {
    uint8_t* storage = allocate(capacity);
    const uint32_t unread = size();
    read(storage, unread, true);
    std::free(storage_);
    storage_ = storage;
    capacity_ = capacity;
    read_ = 0;
    write_ = unread;
}

void ring_buffer_t::reserve(uint32_t n) {
    const uint64_t needed = uint64_t(size()) + n + 1;
    if (needed <= capacity_)
        return;
    if (needed > max_capacity)
        throw out_of_memory_exception_t();
    uint64_t capacity = std::max(capacity_, initial_capacity);
    while (capacity < needed)
        capacity *= 2;
    move_to(uint32_t(capacity));
}

void ring_buffer_t::write(const void* bytes, uint32_t n) {
    if (n == 0)
        return;
    reserve(n);
    const auto* source = static_cast<const uint8_t*>(bytes);
    const uint32_t to_end = capacity_ - write_;
    if (n < to_end) {
        std::memcpy(storage_ + write_, source, n);
        write_ += n;
        return;
    }
    std::memcpy(storage_ + write_, source, to_end);
    std::memcpy(storage_, source + to_end, n - to_end);
    write_ = n - to_end;
}

ring_regions_t ring_buffer_t::prepare_write(uint32_t n) {
    reserve(n);
    ring_regions_t regions;
    const uint32_t to_end = capacity_ - write_;
    regions.first = storage_ + write_;
    if (n < to_end) {
        regions.first_length = n;
        write_ += n;
        return regions;
    }
    regions.first_length = to_end;
    if (n > to_end) {
        regions.second = storage_;
        regions.second_length = n - to_end;
    }
    write_ = n - to_end;
    return regions;
}

void ring_buffer_t::read(void* destination, uint32_t n, bool peek) {
    if (n > size())
        throw invalid_argument_exception_t(string_t("size"), n);
    auto* out = static_cast<uint8_t*>(destination);
    const uint32_t to_end = capacity_ - read_;
    if (n <= to_end) {
        if (n)
            std::memcpy(out, storage_ + read_, n);
    } else {
        std::memcpy(out, storage_ + read_, to_end);
        std::memcpy(out + to_end, storage_, n - to_end);
    }
    if (!peek)
        read_ = uint32_t((uint64_t(read_) + n) % capacity_);
}

void ring_buffer_t::skip(uint32_t n) {
    if (n > size())
        throw invalid_argument_exception_t(string_t("size"), n);
    read_ = uint32_t((uint64_t(read_) + n) % capacity_);
}

ring_regions_t ring_buffer_t::readable_regions() const {
    ring_regions_t regions;
    regions.first = storage_ + read_;
    if (write_ < read_) {
        regions.first_length = capacity_ - read_;
        if (write_) {
            regions.second = storage_;
            regions.second_length = write_;
        }
    } else {
        regions.first_length = write_ - read_;
    }
    return regions;
}

void ring_buffer_t::resize(uint32_t capacity) {
    const uint64_t needed = uint64_t(size()) + 1;
    if (needed > max_capacity)
        throw out_of_memory_exception_t();
    move_to(uint32_t(std::max<uint64_t>({capacity, initial_capacity, needed})));
}

}  // namespace base
