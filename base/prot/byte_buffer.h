// base/prot/byte_buffer.h: a growable byte queue with a read position
// (begin) and a write position (end); writers append at the end, readers
// consume from the begin.
#pragma once

#include <cstdint>

namespace base::prot {

// Invariant: begin <= end <= capacity; the unread bytes are
// data[begin, end). Growth doubles the capacity (after moving the unread
// bytes to the front when that makes room); the capacity never exceeds
// 2^31 bytes. A buffer over borrowed memory (over) never grows. Not
// synchronised: one thread or fiber at a time.
class byte_buffer_t {
public:
    static constexpr uint32_t default_capacity = 4096;
    static constexpr uint32_t max_capacity = 1u << 31;

    byte_buffer_t();                            // capacity 4096, empty
    explicit byte_buffer_t(uint32_t capacity);  // 0 is allowed (cannot grow)
    byte_buffer_t(const byte_buffer_t&) = delete;
    byte_buffer_t& operator=(const byte_buffer_t&) = delete;
    // The source is left without storage: capacity 0, both positions 0.
    byte_buffer_t(byte_buffer_t&& other) noexcept;
    byte_buffer_t& operator=(byte_buffer_t&& other) noexcept;
    ~byte_buffer_t();

    // An empty buffer whose storage is the `capacity` bytes at `memory`,
    // which the caller keeps valid for the buffer's life (a writer can
    // serialise straight into memory it does not own). It is never freed
    // or replaced: a reserve beyond it throws out_of_memory_exception_t
    // and leaves the buffer as it was.
    static byte_buffer_t over(uint8_t* memory, uint32_t capacity);
    // The storage is borrowed (over, or moved from such a buffer).
    bool is_borrowed() const { return borrowed_; }

    // A write pointer with room for n bytes after the unread bytes; end is
    // not moved (commit does that). May move the unread bytes or
    // reallocate, which invalidates earlier pointers. Throws
    // out_of_memory_exception_t when the capacity would exceed 2^31 bytes,
    // the allocation fails, or the buffer has capacity 0.
    uint8_t* reserve(uint32_t n) {
        if (uint64_t(end_) + n <= capacity_)
            return data_ + end_;
        return reserve_slow(n);
    }
    // end += n, after writing n bytes through a reserved pointer. A commit
    // beyond the capacity is a fault of the caller and ends the process.
    void commit(uint32_t n);
    // reserve(n) + commit(n); the pointer to the n new bytes.
    uint8_t* extend(uint32_t n);
    void append(const void* bytes, uint32_t n);

    // The first unread byte when at least n bytes are unread, else null.
    const uint8_t* peek(uint32_t n) const { return end_ - begin_ >= n ? data_ + begin_ : nullptr; }
    // The first unread byte (null without storage).
    const uint8_t* read_pointer() const { return data_ ? data_ + begin_ : nullptr; }
    uint8_t* read_pointer() { return data_ ? data_ + begin_ : nullptr; }
    // Copies min(n, readable) bytes without consuming them; the count.
    uint32_t read_copy(void* destination, uint32_t n) const;
    // begin += n. Consuming more than is unread is a fault of the caller
    // and ends the process.
    void consume(uint32_t n);

    uint32_t readable() const { return end_ - begin_; }
    bool is_empty() const { return begin_ == end_; }
    uint32_t capacity() const { return capacity_; }
    // Bytes that fit after the end without moving or growing anything.
    uint32_t room() const { return capacity_ - end_; }
    // end = begin + n; the previous unread count. Past the capacity is a
    // fault of the caller and ends the process.
    uint32_t set_readable(uint32_t n);
    void reset() { begin_ = end_ = 0; }  // storage kept
    void swap(byte_buffer_t& other) noexcept;
    // Appends this buffer's unread bytes to `target` (which may be this
    // buffer) without consuming them; the count.
    uint32_t append_to(byte_buffer_t& target) const;

private:
    uint8_t* reserve_slow(uint32_t n);

    uint32_t end_ = 0;
    uint32_t begin_ = 0;
    uint8_t* data_ = nullptr;
    uint32_t capacity_ = 0;
    bool borrowed_ = false;
};

}  // namespace base::prot
