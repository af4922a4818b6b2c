// base/memory/ring_buffer.h: a growable circular byte queue.
#pragma once

#include <cstdint>

namespace base {

// Up to two stretches of ring storage: the second (null, length 0 when
// absent) continues the first at the start of the storage.
struct ring_regions_t {
    uint8_t* first = nullptr;
    uint8_t* second = nullptr;
    uint32_t first_length = 0;
    uint32_t second_length = 0;
};

// The unread bytes run from the read position to the write position,
// wrapping at the capacity; one byte always stays free, so at most
// capacity - 1 bytes are stored. Growth doubles the capacity (storage
// addresses change). No lock: one thread at a time, or a caller that locks
// around it.
class ring_buffer_t {
public:
    static constexpr uint32_t initial_capacity = 4096;
    // Growth beyond this throws out_of_memory_exception_t.
    static constexpr uint32_t max_capacity = 1u << 31;

    ring_buffer_t();  // 4096 bytes, empty
    ring_buffer_t(const ring_buffer_t&) = delete;
    ring_buffer_t& operator=(const ring_buffer_t&) = delete;
    ~ring_buffer_t();

    uint32_t size() const;  // unread bytes
    bool empty() const { return read_ == write_; }
    uint32_t capacity() const { return capacity_; }
    void clear() { read_ = write_ = 0; }

    // Appends n bytes, growing when needed.
    void write(const void* bytes, uint32_t n);
    // Room for exactly n bytes that the caller fills through the regions
    // (before any other call); the bytes already count as written.
    ring_regions_t prepare_write(uint32_t n);
    // Copies the oldest n bytes to `destination` and removes them unless
    // `peek`. More than size() throws invalid_argument_exception_t ("size",
    // n) and removes nothing.
    void read(void* destination, uint32_t n, bool peek = false);
    // Removes the oldest n bytes; throws as read does.
    void skip(uint32_t n);
    // The unread bytes in order; valid until the next change.
    ring_regions_t readable_regions() const;
    // New storage of max(capacity, 4096) bytes (more when the unread bytes
    // would not fit) holding the unread bytes from position 0.
    void resize(uint32_t capacity);

private:
    // Makes room for n more bytes.
    void reserve(uint32_t n);
    void move_to(uint32_t capacity);

    uint8_t* storage_;  // owned, capacity_ bytes
    uint32_t read_ = 0;
    uint32_t write_ = 0;
    uint32_t capacity_;
};

}  // namespace base
