#include "x11/cursor_send_cache.h"

#include <algorithm>

#include "x11/cursor_shape.h"

namespace x11 {

cursor_sender_t::~cursor_sender_t() = default;

cursor_send_cache_t::cursor_send_cache_t(cursor_sender_t& sender) : sender_(sender) {}

cursor_send_cache_t::~cursor_send_cache_t() = default;

void cursor_send_cache_t::put(const base::ref_ptr_t<cursor_shape_t>& shape) {
    if (!shape)
        return;
    const uint32_t id = shape->id();
    bool known = false;
    {
        base::mutex_guard_t guard(mutex_);
        const auto it = std::find(ids_.begin(), ids_.end(), id);
        if (it != ids_.end()) {
            ids_.splice(ids_.begin(), ids_, it);
            known = true;
        } else {
            if (ids_.size() >= capacity)
                ids_.pop_back();
            ids_.push_front(id);
        }
    }
    if (!known) {
        if (shape->test_flags(cursor_shape_t::flag_image))
            shape->compress_image();
        if (shape->test_flags(cursor_shape_t::flag_plane))
            shape->compress_plane();
    }
    sender_.send_cursor(shape);
}

void cursor_send_cache_t::clear() {
    base::mutex_guard_t guard(mutex_);
    ids_.clear();
}

std::list<uint32_t> cursor_send_cache_t::ids() const {
    base::mutex_guard_t guard(mutex_);
    return ids_;
}

}  // namespace x11
