// x11/cursor_send_cache.h: the controlled side's memory of the pointer
// shapes already sent to the viewer, so each shape's image is compressed
// and carried once; later sends of the same id go out as a reference the
// viewer answers from its own cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"

namespace x11 {

class cursor_shape_t;

// Where the cache hands every shape on (the screen channel's sender).
class cursor_sender_t {
public:
    virtual ~cursor_sender_t();
    // Called without the cache's lock, on the thread that called put.
    virtual void send_cursor(const base::ref_ptr_t<cursor_shape_t>& shape) = 0;
};

// Keeps the ids of the 64 most recently sent shapes (as many as the
// viewer's cache holds), not the shapes. Any thread.
class cursor_send_cache_t {
public:
    static constexpr size_t capacity = 64;

    // `sender` is borrowed for the cache's life.
    explicit cursor_send_cache_t(cursor_sender_t& sender);
    cursor_send_cache_t(const cursor_send_cache_t&) = delete;
    cursor_send_cache_t& operator=(const cursor_send_cache_t&) = delete;
    ~cursor_send_cache_t();

    // Sends `shape`. An id not among the remembered ones (a new one, or
    // one evicted since) first has its image and second plane compressed
    // so the record carries them; a remembered one goes as it is. The
    // compression runs outside the lock.
    void put(const base::ref_ptr_t<cursor_shape_t>& shape);

    // Forgets every id: the viewer's cache was emptied (its picture
    // stream restarted), so every shape must carry its image again.
    void clear();

    // The remembered ids, most recently sent first.
    std::list<uint32_t> ids() const;

private:
    cursor_sender_t& sender_;
    mutable base::recursive_mutex_t mutex_;
    std::list<uint32_t> ids_;
};

}  // namespace x11
