#include "base/prot/byte_buffer.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/errors/exception.h"
#include "base/log/log.h"

namespace base::prot {

namespace {
const logger_t byte_buffer_logger("byte_buffer");
}

byte_buffer_t::byte_buffer_t() : byte_buffer_t(default_capacity) {}

byte_buffer_t::byte_buffer_t(uint32_t capacity) : capacity_(capacity) {
    if (capacity) {
        data_ = new (std::nothrow) uint8_t[capacity];
        if (!data_)
            throw out_of_memory_exception_t();
    }
}

byte_buffer_t::byte_buffer_t(byte_buffer_t&& other) noexcept
    : end_(std::exchange(other.end_, 0)),
      begin_(std::exchange(other.begin_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      borrowed_(std::exchange(other.borrowed_, false)) {}

byte_buffer_t& byte_buffer_t::operator=(byte_buffer_t&& other) noexcept {
    if (&other != this) {
        if (!borrowed_)
            delete[] data_;
        end_ = std::exchange(other.end_, 0);
        begin_ = std::exchange(other.begin_, 0);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        borrowed_ = std::exchange(other.borrowed_, false);
    }
    return *this;
}

byte_buffer_t::~byte_buffer_t() {
    if (!borrowed_)
        delete[] data_;
}

byte_buffer_t byte_buffer_t::over(uint8_t* memory, uint32_t capacity) {
    byte_buffer_t b(0);
    b.data_ = memory;
    b.capacity_ = memory ? capacity : 0;
    b.borrowed_ = true;
    return b;
}

uint8_t* byte_buffer_t::reserve_slow(uint32_t n) {
    uint32_t unread = end_ - begin_;
    uint64_t needed = uint64_t(unread) + n;
    if (needed <= capacity_) {
        // Room enough once the consumed bytes are dropped: compact.
        if (unread)
            std::memmove(data_, data_ + begin_, unread);
        begin_ = 0;
        end_ = unread;
        return data_ + end_;
    }
    // Writers would otherwise write through a null pointer; borrowed
    // memory cannot be replaced.
    if (capacity_ == 0 || borrowed_ || needed > max_capacity)
        throw out_of_memory_exception_t();
    uint64_t capacity = uint64_t(capacity_) * 2;
    while (capacity < needed)
        capacity *= 2;
    if (capacity > max_capacity)
        throw out_of_memory_exception_t();
    uint8_t* data = new (std::nothrow) uint8_t[capacity];
    if (!data)
        throw out_of_memory_exception_t();
    if (unread)
        std::memcpy(data, data_ + begin_, unread);
    delete[] data_;
    data_ = data;
    capacity_ = uint32_t(capacity);
    begin_ = 0;
    end_ = unread;
    return data_ + end_;
}

void byte_buffer_t::commit(uint32_t n) {
    if (uint64_t(end_) + n > capacity_)
        byte_buffer_logger.explode("commit of %u bytes at %u overruns capacity %u", n, end_,
                                   capacity_);
    end_ += n;
}

uint8_t* byte_buffer_t::extend(uint32_t n) {
    uint8_t* p = reserve(n);
    end_ += n;
    return p;
}

void byte_buffer_t::append(const void* bytes, uint32_t n) {
    uint8_t* p = reserve(n);
    // memmove: a reader over this very buffer may hand back its own bytes
    // (read_byte_buffer into the buffer it reads after reset).
    if (n)
        std::memmove(p, bytes, n);
    end_ += n;
}

uint32_t byte_buffer_t::read_copy(void* destination, uint32_t n) const {
    uint32_t count = end_ - begin_;
    if (n < count)
        count = n;
    if (count)
        std::memcpy(destination, data_ + begin_, count);
    return count;
}

void byte_buffer_t::consume(uint32_t n) {
    if (n > end_ - begin_)
        byte_buffer_logger.explode("consume of %u bytes with %u unread", n, end_ - begin_);
    begin_ += n;
}

uint32_t byte_buffer_t::set_readable(uint32_t n) {
    if (uint64_t(begin_) + n > capacity_)
        byte_buffer_logger.explode("set_readable of %u bytes at %u overruns capacity %u", n, begin_,
                                   capacity_);
    uint32_t previous = end_ - begin_;
    end_ = begin_ + n;
    return previous;
}

void byte_buffer_t::swap(byte_buffer_t& other) noexcept {
    std::swap(end_, other.end_);
    std::swap(begin_, other.begin_);
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(borrowed_, other.borrowed_);
}

uint32_t byte_buffer_t::append_to(byte_buffer_t& target) const {
    uint32_t n = end_ - begin_;
    // Reserve first: when target is this buffer, reserve may move the
    // unread bytes, so their address is taken afterwards.
    uint8_t* p = target.reserve(n);
    if (n)
        std::memcpy(p, data_ + begin_, n);
    target.end_ += n;
    return n;
}

}  // namespace base::prot
