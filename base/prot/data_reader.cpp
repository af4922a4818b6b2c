#include "base/prot/data_reader.h"

#include <cstring>
#include <utility>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"

namespace base::prot {

namespace {

template <typename T, bool big_endian>
T decode(const uint8_t* p) {
    T value = 0;
    if constexpr (big_endian) {
        for (size_t i = 0; i < sizeof(T); ++i)
            value = T(value << 8) | p[i];
    } else {
        for (size_t i = sizeof(T); i-- > 0;)
            value = T(value << 8) | p[i];
    }
    return value;
}

}  // namespace

// ---- the abstract reader: every operation does nothing ----

data_reader_t::data_reader_t(const void* bytes, uint32_t size)
    : data_(static_cast<const uint8_t*>(bytes)), size_(size) {}

data_reader_t::data_reader_t(const shared_buffer_t& buffer)
    : data_(buffer.data()), source_(&buffer), size_(buffer.size()) {}

data_reader_t::~data_reader_t() = default;

bool data_reader_t::failed() const { return false; }
void data_reader_t::on_overflow() {}
void data_reader_t::set_throw_on_overflow(bool) {}
void data_reader_t::read_bool(bool&) {}
void data_reader_t::read_i8(int8_t&) {}
void data_reader_t::read_i16(int16_t&) {}
void data_reader_t::read_i32(int32_t&) {}
void data_reader_t::read_i64(int64_t&) {}
void data_reader_t::read_u8(uint8_t&) {}
void data_reader_t::read_u16(uint16_t&) {}
void data_reader_t::read_u32(uint32_t&) {}
void data_reader_t::read_u64(uint64_t&) {}
void data_reader_t::read_float(float&) {}
void data_reader_t::read_byte_buffer(byte_buffer_t&) {}
void data_reader_t::read_shared_buffer(shared_buffer_t&) {}
void data_reader_t::read_shared_slice(shared_buffer_t&) {}
void data_reader_t::read_bytes(void*, uint32_t) {}
void data_reader_t::read_sized_string(string_t&) {}
void data_reader_t::read_text(string_t&, uint32_t) {}
void data_reader_t::read_pair(pair_u32_u64_t&) {}
void data_reader_t::read_varint(uint32_t&) {}
void data_reader_t::read_varint_i32(int32_t&) {}
void data_reader_t::read_varint64(uint64_t&) {}
void data_reader_t::read_varint_i64(int64_t&) {}
const uint8_t* data_reader_t::current() const { return nullptr; }
uint32_t data_reader_t::remaining() const { return UINT32_MAX; }
uint32_t data_reader_t::position() const { return 0; }
bool data_reader_t::seek(uint32_t) { return true; }

bool data_reader_t::skip(int64_t delta) {
    // Clamped before the addition, which could otherwise overflow: past 32
    // bits is past any span, and seek fails on it rather than wrap.
    const int64_t limit = int64_t(UINT32_MAX);
    const int64_t bounded = delta > limit ? limit : (delta < -limit ? -limit : delta);
    int64_t target = int64_t(position()) + bounded;
    if (target < 0)
        target = 0;
    if (target > limit)
        target = limit;
    return seek(uint32_t(target));
}

// ---- shared bodies of the concrete readers ----
// They call on_overflow virtually (a concrete class is final, so this is
// its own) and touch the fields directly.

template <typename T, bool big_endian>
bool data_reader_t::load(T& out) {
    if (failed_)
        return false;
    if (sizeof(T) > size_ - position_) {
        on_overflow();
        return false;
    }
    out = decode<T, big_endian>(data_ + position_);
    position_ += sizeof(T);
    return true;
}

// Varints test only the bounds, not the failed flag. At most
// ceil(bits / 7) groups: a further group is an overflow rather than a
// shift past the width of the value.
template <typename T>
bool data_reader_t::load_varint(T& out) {
    constexpr uint32_t max_groups = (sizeof(T) * 8 + 6) / 7;
    T value = 0;
    for (uint32_t i = 0;; ++i) {
        if (i == max_groups || uint64_t(position_) + i + 1 > size_) {
            on_overflow();
            return false;
        }
        uint8_t byte = data_[position_ + i];
        value |= T(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80)) {
            position_ += i + 1;
            out = value;
            return true;
        }
    }
}

template <bool big_endian>
const uint8_t* data_reader_t::load_prefixed(uint32_t& length) {
    uint32_t n = 0;
    if (!load<uint32_t, big_endian>(n))
        return nullptr;
    if (n > size_ - position_) {
        on_overflow();
        return nullptr;
    }
    const uint8_t* bytes = data_ + position_;
    position_ += n;
    length = n;
    return bytes;
}

void data_reader_t::load_text(string_t& out, uint32_t n) {
    if (failed_)
        return;
    if (n > size_ - position_) {
        on_overflow();
        return;
    }
    const uint8_t* p = data_ + position_;
    position_ += n;
    uint32_t length = n;
    if (length >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf) {
        p += 3;
        length -= 3;
    }
    if (length > 0 && p[length - 1] == 0)
        --length;
    // Built by length: the text may hold NUL bytes inside, and a signed
    // length would turn a huge field into a NUL-terminated read.
    string_t text = string_t::with_length(length);
    if (length)
        std::memcpy(text.data(), p, length);
    text.data()[length] = 0;
    out = std::move(text);
}

// ---- the concrete readers ----

template <bool big>
endian_reader_t<big>::endian_reader_t(const void* bytes, uint32_t size)
    : data_reader_t(bytes, size) {}

template <bool big>
endian_reader_t<big>::endian_reader_t(const shared_buffer_t& buffer) : data_reader_t(buffer) {}

template <bool big>
endian_reader_t<big>::endian_reader_t(const byte_buffer_t& buffer)
    : data_reader_t(buffer.read_pointer(), buffer.readable()) {}

template <bool big>
endian_reader_t<big>::~endian_reader_t() = default;

template <bool big>
bool endian_reader_t<big>::failed() const {
    return failed_;
}

template <bool big>
void endian_reader_t<big>::on_overflow() {
    failed_ = true;
    if (throw_on_overflow_)
        throw data_stream_exception_t();
}

template <bool big>
void endian_reader_t<big>::set_throw_on_overflow(bool on) {
    throw_on_overflow_ = on;
}

template <bool big>
void endian_reader_t<big>::read_bool(bool& out) {
    uint8_t byte = 0;
    out = load<uint8_t, big>(byte) && byte != 0;
}

template <bool big>
void endian_reader_t<big>::read_i8(int8_t& out) {
    uint8_t v;
    if (load<uint8_t, big>(v))
        out = int8_t(v);
}

template <bool big>
void endian_reader_t<big>::read_i16(int16_t& out) {
    uint16_t v;
    if (load<uint16_t, big>(v))
        out = int16_t(v);
}

template <bool big>
void endian_reader_t<big>::read_i32(int32_t& out) {
    uint32_t v;
    if (load<uint32_t, big>(v))
        out = int32_t(v);
}

template <bool big>
void endian_reader_t<big>::read_i64(int64_t& out) {
    uint64_t v;
    if (load<uint64_t, big>(v))
        out = int64_t(v);
}

template <bool big>
void endian_reader_t<big>::read_u8(uint8_t& out) {
    load<uint8_t, big>(out);
}

template <bool big>
void endian_reader_t<big>::read_u16(uint16_t& out) {
    load<uint16_t, big>(out);
}

template <bool big>
void endian_reader_t<big>::read_u32(uint32_t& out) {
    load<uint32_t, big>(out);
}

template <bool big>
void endian_reader_t<big>::read_u64(uint64_t& out) {
    load<uint64_t, big>(out);
}

template <bool big>
void endian_reader_t<big>::read_float(float& out) {
    uint32_t bits;
    if (load<uint32_t, big>(bits))
        std::memcpy(&out, &bits, sizeof out);
    else
        out = 0;
}

template <bool big>
void endian_reader_t<big>::read_byte_buffer(byte_buffer_t& out) {
    uint32_t n = 0;
    if (const uint8_t* bytes = load_prefixed<big>(n)) {
        out.reset();
        out.append(bytes, n);
    }
}

template <bool big>
void endian_reader_t<big>::read_shared_buffer(shared_buffer_t& out) {
    uint32_t n = 0;
    if (const uint8_t* bytes = load_prefixed<big>(n))
        out = shared_buffer_t::from_bytes(bytes, n);
}

template <bool big>
void endian_reader_t<big>::read_shared_slice(shared_buffer_t& out) {
    uint32_t n = 0;
    const uint8_t* bytes = load_prefixed<big>(n);
    if (bytes && source_)
        out = source_->slice_range(uint32_t(bytes - data_), n);
    else if (bytes)
        out = shared_buffer_t::from_bytes(bytes, n);
}

template <bool big>
void endian_reader_t<big>::read_bytes(void* destination, uint32_t n) {
    if (failed_)
        return;
    if (n > size_ - position_) {
        on_overflow();
        return;
    }
    if (n)
        std::memcpy(destination, data_ + position_, n);
    position_ += n;
}

template <bool big>
void endian_reader_t<big>::read_sized_string(string_t& out) {
    uint32_t n;
    if (load<uint32_t, big>(n))
        load_text(out, n);
}

template <bool big>
void endian_reader_t<big>::read_text(string_t& out, uint32_t n) {
    load_text(out, n);
}

template <bool big>
void endian_reader_t<big>::read_pair(pair_u32_u64_t& out) {
    load<uint32_t, big>(out.first);
    load<uint64_t, big>(out.second);
}

template <bool big>
void endian_reader_t<big>::read_varint(uint32_t& out) {
    load_varint(out);
}

template <bool big>
void endian_reader_t<big>::read_varint_i32(int32_t& out) {
    uint32_t v = 0;
    out = load_varint(v) ? int32_t(v) : 0;
}

template <bool big>
void endian_reader_t<big>::read_varint64(uint64_t& out) {
    load_varint(out);
}

template <bool big>
void endian_reader_t<big>::read_varint_i64(int64_t& out) {
    uint64_t v = 0;
    out = load_varint(v) ? int64_t(v) : 0;
}

template <bool big>
const uint8_t* endian_reader_t<big>::current() const {
    return data_ + position_;
}

template <bool big>
uint32_t endian_reader_t<big>::remaining() const {
    return size_ - position_;
}

template <bool big>
uint32_t endian_reader_t<big>::position() const {
    return position_;
}

template <bool big>
bool endian_reader_t<big>::seek(uint32_t p) {
    if (p > size_) {
        on_overflow();
        return false;
    }
    position_ = p;
    return true;
}

template class endian_reader_t<true>;
template class endian_reader_t<false>;

}  // namespace base::prot
