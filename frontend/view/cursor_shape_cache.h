// frontend/view/cursor_shape_cache.h: the last 64 pointer shapes the peer
// sent with their images, so that a shape it sends again as a reference by
// id can be shown. One per remote screen, beside its frame decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <utility>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"

namespace x11 {
class cursor_shape_t;
}

namespace codec {

class cursor_shape_cache_t {
public:
    static constexpr size_t capacity = 64;
    using consumer_t = base::callback_t<void(const base::ref_ptr_t<x11::cursor_shape_t>&)>;

    // `consumer` gets every usable shape, called without the cache's lock.
    explicit cursor_shape_cache_t(const consumer_t& consumer);
    cursor_shape_cache_t(const cursor_shape_cache_t&) = delete;
    cursor_shape_cache_t& operator=(const cursor_shape_cache_t&) = delete;
    ~cursor_shape_cache_t();

    // A shape from the peer. Without image information it goes straight to
    // the consumer. A reference delivers the cached shape of its id (an
    // unknown id is logged and dropped: the pointer keeps its shape). A
    // shape with an image is decompressed, kept (the least recently used of
    // 64 dropped) and delivered; one whose image does not decompress is
    // logged and dropped. Any thread.
    void receive(const base::ref_ptr_t<x11::cursor_shape_t>& shape);
    // Forgets every shape (the picture stream restarted).
    void clear();

    size_t size() const;
    // The ids, most recently used first.
    std::list<uint32_t> ids() const;

private:
    using entry_t = std::pair<uint32_t, base::ref_ptr_t<x11::cursor_shape_t>>;
    // Under the mutex: the entry of `id`, moved to the front, or end().
    std::list<entry_t>::iterator touch(uint32_t id);

    base::logger_t logger_;
    consumer_t consumer_;
    mutable base::recursive_mutex_t mutex_;
    std::list<entry_t> entries_;
};

}  // namespace codec
