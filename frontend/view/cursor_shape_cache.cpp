#include "frontend/view/cursor_shape_cache.h"

#include "x11/cursor_shape.h"

namespace codec {

cursor_shape_cache_t::cursor_shape_cache_t(const consumer_t& consumer)
    : logger_("cursor_shape_cache"), consumer_(consumer) {}

cursor_shape_cache_t::~cursor_shape_cache_t() = default;

std::list<cursor_shape_cache_t::entry_t>::iterator cursor_shape_cache_t::touch(uint32_t id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == id) {
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.begin();
        }
    }
    return entries_.end();
}

void cursor_shape_cache_t::receive(const base::ref_ptr_t<x11::cursor_shape_t>& shape) {
    if (!shape)
        return;
    if (!shape->test_flags(x11::cursor_shape_t::flag_image)) {
        consumer_(shape);
        return;
    }
    if (shape->has_compressed_plane())
        shape->decompress_plane();

    base::ref_ptr_t<x11::cursor_shape_t> deliver;
    {
        base::mutex_guard_t guard(mutex_);
        if (!shape->has_compressed_image()) {
            const auto it = touch(shape->id());
            if (it != entries_.end())
                deliver = it->second;
        } else if (shape->decompress_image()) {
            if (touch(shape->id()) == entries_.end()) {
                if (entries_.size() >= capacity)
                    entries_.pop_back();
                entries_.emplace_front(shape->id(), shape);
            }
            deliver = shape;
        } else {
            logger_.error("Cursor shape %08x has a broken image; dropped.", shape->id());
            return;
        }
    }
    if (!deliver) {
        logger_.error("Cursor shape %08x is not cached; the reference is dropped.", shape->id());
        return;
    }
    consumer_(deliver);
}

void cursor_shape_cache_t::clear() {
    base::mutex_guard_t guard(mutex_);
    entries_.clear();
}

size_t cursor_shape_cache_t::size() const {
    base::mutex_guard_t guard(mutex_);
    return entries_.size();
}

std::list<uint32_t> cursor_shape_cache_t::ids() const {
    base::mutex_guard_t guard(mutex_);
    std::list<uint32_t> out;
    for (const entry_t& e : entries_)
        out.push_back(e.first);
    return out;
}

}  // namespace codec
