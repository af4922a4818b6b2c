#include "base/prot/data_writer.h"

#include <cstring>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"

namespace base::prot {

namespace {

const logger_t data_writer_logger("data_writer");

template <typename T, bool big_endian>
void encode(uint8_t* p, T value) {
    if constexpr (big_endian) {
        for (size_t i = sizeof(T); i-- > 0;) {
            p[i] = uint8_t(value);
            value = T(value >> 8);
        }
    } else {
        for (size_t i = 0; i < sizeof(T); ++i) {
            p[i] = uint8_t(value);
            value = T(value >> 8);
        }
    }
}

}  // namespace

uint32_t varint_size(uint32_t value) {
    uint32_t n = 1;
    while (value > 127) {
        value >>= 7;
        ++n;
    }
    return n;
}

data_writer_t::data_writer_t(byte_buffer_t& target) : target_(&target) {}

data_writer_t::~data_writer_t() = default;

void data_writer_t::skip(int64_t delta) {
    // Clamped before the addition, which could otherwise overflow; beyond
    // 32 bits cannot be within the capacity: set_readable stops it.
    const int64_t limit = int64_t(UINT32_MAX);
    const int64_t bounded = delta > limit ? limit : (delta < -limit ? -limit : delta);
    int64_t n = int64_t(tell()) + bounded;
    if (n < 0)
        n = 0;
    if (n > limit)
        n = limit;
    seek(uint32_t(n));
}

template <typename T, bool big_endian>
void data_writer_t::store(T value) {
    uint8_t* p = target_->reserve(sizeof(T));
    encode<T, big_endian>(p, value);
    target_->commit(sizeof(T));
}

template <typename T>
void data_writer_t::store_varint(T value) {
    // Straight into the target when the longest form fits the room after
    // its end; otherwise through a local array, so that a reservation never
    // grows the buffer for bytes that are not used.
    constexpr uint32_t longest = (sizeof(T) * 8 + 6) / 7;
    uint8_t local[longest];
    uint8_t* p = target_->room() >= longest ? target_->reserve(longest) : local;
    uint32_t n = 0;
    while (value > 127) {
        p[n++] = uint8_t(value | 0x80);
        value >>= 7;
    }
    p[n++] = uint8_t(value);
    if (p == local)
        target_->append(local, n);
    else
        target_->commit(n);
}

void data_writer_t::store_text(const string_t& text, uint32_t width_bits, bool big_endian) {
    uint32_t length = text.length();
    switch (width_bits) {
    case 8:
        if (length > 0xff)
            data_writer_logger.explode("text of %u bytes does not fit an 8-bit length", length);
        store<uint8_t, true>(uint8_t(length));
        break;
    case 16:
        if (length > 0xffff)
            data_writer_logger.explode("text of %u bytes does not fit a 16-bit length", length);
        if (big_endian)
            store<uint16_t, true>(uint16_t(length));
        else
            store<uint16_t, false>(uint16_t(length));
        break;
    case 32:
        if (big_endian)
            store<uint32_t, true>(length);
        else
            store<uint32_t, false>(length);
        break;
    default: data_writer_logger.explode("string length width %u is not 8, 16 or 32", width_bits);
    }
    target_->append(text.c_str(), length);
}

// ---- the concrete writers ----

template <bool big>
endian_writer_t<big>::endian_writer_t(byte_buffer_t& target) : data_writer_t(target) {}

template <bool big>
endian_writer_t<big>::~endian_writer_t() = default;

template <bool big>
void endian_writer_t<big>::write_bool(bool value) {
    store<uint8_t, big>(value ? 1 : 0);
}

template <bool big>
void endian_writer_t<big>::write_i8(int8_t value) {
    store<uint8_t, big>(uint8_t(value));
}

template <bool big>
void endian_writer_t<big>::write_i16(int16_t value) {
    store<uint16_t, big>(uint16_t(value));
}

template <bool big>
void endian_writer_t<big>::write_i32(int32_t value) {
    store<uint32_t, big>(uint32_t(value));
}

template <bool big>
void endian_writer_t<big>::write_i64(int64_t value) {
    store<uint64_t, big>(uint64_t(value));
}

template <bool big>
void endian_writer_t<big>::write_u8(uint8_t value) {
    store<uint8_t, big>(value);
}

template <bool big>
void endian_writer_t<big>::write_u16(uint16_t value) {
    store<uint16_t, big>(value);
}

template <bool big>
void endian_writer_t<big>::write_u32(uint32_t value) {
    store<uint32_t, big>(value);
}

template <bool big>
void endian_writer_t<big>::write_u64(uint64_t value) {
    store<uint64_t, big>(value);
}

template <bool big>
void endian_writer_t<big>::write_float(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    store<uint32_t, big>(bits);
}

template <bool big>
void endian_writer_t<big>::write_byte_buffer(const byte_buffer_t& source) {
    // Counted before the length is written: source may be the target.
    uint32_t n = source.readable();
    store<uint32_t, big>(n);
    uint8_t* p = target_->reserve(n);
    if (n)
        std::memcpy(p, source.read_pointer(), n);
    target_->commit(n);
}

template <bool big>
void endian_writer_t<big>::write_shared_buffer(const shared_buffer_t& buffer) {
    store<uint32_t, big>(buffer.size());
    target_->append(buffer.data(), buffer.size());
}

template <bool big>
void endian_writer_t<big>::write_bytes(const void* bytes, uint32_t n) {
    target_->append(bytes, n);
}

template <bool big>
void endian_writer_t<big>::write_string(const string_t& text) {
    store_text(text, 32, big);
}

template <bool big>
void endian_writer_t<big>::write_sized_string(const string_t& text, uint32_t width_bits) {
    store_text(text, width_bits, big);
}

template <bool big>
void endian_writer_t<big>::write_pair(const pair_u32_u64_t& value) {
    store<uint32_t, big>(value.first);
    store<uint64_t, big>(value.second);
}

template <bool big>
void endian_writer_t<big>::write_varint_i32(int32_t value) {
    store_varint(uint32_t(value));
}

template <bool big>
void endian_writer_t<big>::write_varint(uint32_t value) {
    store_varint(value);
}

template <bool big>
void endian_writer_t<big>::write_varint64(uint64_t value) {
    store_varint(value);
}

template <bool big>
uint32_t endian_writer_t<big>::tell() const {
    return target_->readable();
}

template <bool big>
void endian_writer_t<big>::seek(uint32_t n) {
    target_->set_readable(n);
}

template class endian_writer_t<true>;
template class endian_writer_t<false>;

}  // namespace base::prot
