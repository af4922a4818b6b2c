#include "base/memory/shared_buffer.h"

#include <cstring>
#include <new>

#include "base/errors/exception.h"
#include "base/memory/memory.h"

namespace base {

buffer_block_t* buffer_block_t::allocate(uint32_t capacity) {
    void* memory = mem_alloc_block(header_bytes, capacity);
    auto* block = static_cast<buffer_block_t*>(memory);
    block->base = memory;
    block->capacity = capacity;
    new (&block->count) std::atomic<int32_t>(0);
    return block;
}

void buffer_block_t::release_storage(buffer_block_t* block) {
    if (block && block->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        mem_free(block->base);
}

namespace {

// A new block of `size` bytes, attached to nothing yet.
buffer_block_t* new_block(uint64_t size) {
    if (size > UINT32_MAX)
        throw out_of_memory_exception_t();
    return buffer_block_t::allocate(uint32_t(size));
}

shared_buffer_t join_parts(std::initializer_list<const shared_buffer_t*> parts) {
    uint64_t total = 0;
    for (const shared_buffer_t* p : parts)
        total += p->size();
    shared_buffer_t out(new_block(total));
    uint8_t* at = out.data();
    for (const shared_buffer_t* p : parts) {
        if (p->has_storage() && p->size()) {
            std::memcpy(at, p->data(), p->size());
            at += p->size();
        }
    }
    return out;
}

}  // namespace

shared_buffer_t::shared_buffer_t() = default;

shared_buffer_t::shared_buffer_t(uint32_t size) : shared_buffer_t(buffer_block_t::allocate(size)) {}

shared_buffer_t::shared_buffer_t(buffer_block_t* block)
    : length_(block ? block->capacity : 0), block_(block) {
    if (block_)
        block_->add_ref();
}

shared_buffer_t::shared_buffer_t(buffer_block_t* block, uint32_t offset) : block_(block) {
    if (block_) {
        block_->add_ref();
        offset_ = offset < block_->capacity ? offset : block_->capacity;
        length_ = block_->capacity - offset_;
    }
}

shared_buffer_t::shared_buffer_t(buffer_block_t* block, uint32_t offset, uint32_t length)
    : block_(block) {
    if (block_) {
        block_->add_ref();
        offset_ = offset < block_->capacity ? offset : block_->capacity;
        uint32_t room = block_->capacity - offset_;
        length_ = length < room ? length : room;
    }
}

shared_buffer_t::shared_buffer_t(const shared_buffer_t& other) : block_(other.take_block()) {
    // Offset and length are read after the block, as a copy of a buffer
    // that another thread assigns is only as consistent as that order.
    offset_ = other.offset_;
    length_ = other.length_;
}

shared_buffer_t::shared_buffer_t(shared_buffer_t&& other) noexcept {
    other.lock_.lock();
    block_ = other.block_;
    offset_ = other.offset_;
    length_ = other.length_;
    other.block_ = nullptr;
    other.offset_ = other.length_ = 0;
    other.lock_.unlock();
}

shared_buffer_t::~shared_buffer_t() { buffer_block_t::release_storage(block_); }

shared_buffer_t& shared_buffer_t::operator=(const shared_buffer_t& other) {
    if (&other != this) {
        offset_ = other.offset_;
        length_ = other.length_;
        assign_storage(other);
    }
    return *this;
}

shared_buffer_t& shared_buffer_t::operator=(shared_buffer_t&& other) noexcept {
    if (&other != this) {
        shared_buffer_t taken(std::move(other));
        lock_.lock();
        std::swap(block_, taken.block_);
        offset_ = taken.offset_;
        length_ = taken.length_;
        lock_.unlock();
        // `taken` now holds the old block and releases it unlocked.
    }
    return *this;
}

buffer_block_t* shared_buffer_t::take_block() const {
    lock_.lock();
    buffer_block_t* block = block_;
    if (block)
        block->add_ref();
    lock_.unlock();
    return block;
}

void shared_buffer_t::assign_storage(const shared_buffer_t& source) {
    if (&source == this)
        return;
    // The source is read under its lock alone, then the own lock is
    // taken: two buffers assigned to each other from two threads cannot
    // deadlock. free() never runs under a spin lock.
    buffer_block_t* block = source.take_block();
    lock_.lock();
    buffer_block_t* old = block_;
    block_ = block;
    lock_.unlock();
    buffer_block_t::release_storage(old);
}

void shared_buffer_t::reset() {
    lock_.lock();
    buffer_block_t* old = block_;
    block_ = nullptr;
    offset_ = length_ = 0;
    lock_.unlock();
    buffer_block_t::release_storage(old);
}

shared_buffer_t shared_buffer_t::empty_buffer() {
    // Made once, never destroyed: copies may outlive static destruction.
    static const shared_buffer_t* const empty = new shared_buffer_t(uint32_t(0));
    return *empty;
}

shared_buffer_t shared_buffer_t::from_bytes(const void* bytes, uint32_t size) {
    shared_buffer_t out(size);
    if (size)
        std::memcpy(out.data(), bytes, size);
    return out;
}

shared_buffer_t shared_buffer_t::clone(const shared_buffer_t& source) {
    return from_bytes(source.data(), source.size());
}

shared_buffer_t shared_buffer_t::concat(const shared_buffer_t& a, const shared_buffer_t& b) {
    return join_parts({&a, &b});
}

shared_buffer_t shared_buffer_t::concat3(const shared_buffer_t& a, const shared_buffer_t& b,
                                         const shared_buffer_t& c) {
    return join_parts({&a, &b, &c});
}

shared_buffer_t shared_buffer_t::concat4(const shared_buffer_t& a, const shared_buffer_t& b,
                                         const shared_buffer_t& c, const shared_buffer_t& d) {
    return join_parts({&a, &b, &c, &d});
}

shared_buffer_t shared_buffer_t::join(std::span<const shared_buffer_t> parts) {
    uint64_t total = 0;
    for (const shared_buffer_t& p : parts)
        total += p.size();
    shared_buffer_t out(new_block(total));
    uint8_t* at = out.data();
    for (const shared_buffer_t& p : parts) {
        if (p.has_storage() && p.size()) {
            std::memcpy(at, p.data(), p.size());
            at += p.size();
        }
    }
    return out;
}

shared_buffer_t shared_buffer_t::slice(uint32_t from) const {
    shared_buffer_t out(*this);
    if (!out.block_)
        return out;
    uint32_t capacity = out.block_->capacity;
    uint64_t start = uint64_t(out.offset_) + from;
    out.length_ = out.length_ > from ? out.length_ - from : 0;
    out.offset_ = start < capacity ? uint32_t(start) : capacity;
    return out;
}

shared_buffer_t shared_buffer_t::slice_range(uint32_t from, uint32_t count) const {
    shared_buffer_t out(*this);
    if (!out.block_)
        return out;
    uint32_t capacity = out.block_->capacity;
    uint32_t n = out.length_ > from ? out.length_ - from : 0;
    if (count < n)
        n = count;
    uint64_t start = uint64_t(out.offset_) + from;
    out.offset_ = start < capacity ? uint32_t(start) : capacity;
    uint32_t room = capacity - out.offset_;
    out.length_ = n < room ? n : room;
    return out;
}

void shared_buffer_t::truncate(uint32_t n) {
    if (n < length_)
        length_ = n;
}

bool shared_buffer_t::equals(const shared_buffer_t& other) const {
    if (!block_ || !other.block_)
        return !block_ && !other.block_;
    return length_ == other.length_ &&
           (length_ == 0 || std::memcmp(data(), other.data(), length_) == 0);
}

void shared_buffer_t::copy_from(const void* source) {
    if (length_)
        std::memmove(data(), source, length_);
}

void shared_buffer_t::copy_from_bounded(const void* source, uint32_t n) {
    uint32_t count = n < length_ ? n : length_;
    if (count)
        std::memmove(data(), source, count);
}

uint32_t shared_buffer_t::copy_to(void* destination) const {
    if (length_)
        std::memmove(destination, data(), length_);
    return length_;
}

uint32_t shared_buffer_t::copy_to_bounded(void* destination, uint32_t n) const {
    uint32_t count = n < length_ ? n : length_;
    if (count)
        std::memmove(destination, data(), count);
    return count;
}

void shared_buffer_t::wipe() {
    if (!block_)
        return;
    // Byte by byte through a volatile pointer so the zeroing of a secret
    // is not dropped as a dead store.
    volatile uint8_t* p = block_->data();
    for (uint32_t i = 0; i < block_->capacity; ++i)
        p[i] = 0;
}

shared_buffer_cursor_t::shared_buffer_cursor_t(const shared_buffer_t& buffer, uint32_t step,
                                               bool whole_steps)
    : buffer_(&buffer), step_(step), whole_steps_(whole_steps) {}

bool shared_buffer_cursor_t::valid() const {
    uint32_t length = buffer_->size();
    if (position_ >= length)
        return false;
    return !whole_steps_ || uint64_t(position_) + step_ <= length;
}

shared_buffer_t shared_buffer_cursor_t::current() const {
    return buffer_->slice_range(position_, step_);
}

bool shared_buffer_cursor_t::advance() {
    uint32_t length = buffer_->size();
    if (position_ >= length)
        return false;
    uint64_t next = uint64_t(position_) + step_;
    if (whole_steps_ && next > length)
        return false;
    // Without whole steps the position may pass the end; it then stays
    // invalid. Clamp so it cannot wrap back into range.
    position_ = next > UINT32_MAX ? UINT32_MAX : uint32_t(next);
    return true;
}

}  // namespace base
