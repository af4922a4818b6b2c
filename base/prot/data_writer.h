// base/prot/data_writer.h: typed appends to a byte buffer in big-endian
// (network) or little-endian order. Packet serialisers are written once
// against data_writer_t.
#pragma once

#include <cstdint>

#include "base/prot/data_reader.h"  // pair_u32_u64_t

namespace base {
class string_t;
class shared_buffer_t;
}  // namespace base

namespace base::prot {

class byte_buffer_t;

// Number of bytes write_varint produces for `value` (1 to 5).
uint32_t varint_size(uint32_t value);

// Appends at the target's end; the writer's position (tell) is the
// target's unread count. The target is borrowed and must outlive the
// writer. A write that would grow the target beyond 2^31 bytes throws
// out_of_memory_exception_t. Not synchronised.
class data_writer_t {
public:
    data_writer_t(const data_writer_t&) = delete;
    data_writer_t& operator=(const data_writer_t&) = delete;
    virtual ~data_writer_t();

    virtual void write_bool(bool value) = 0;  // 01 or 00
    virtual void write_i8(int8_t value) = 0;
    virtual void write_i16(int16_t value) = 0;
    virtual void write_i32(int32_t value) = 0;
    virtual void write_i64(int64_t value) = 0;
    virtual void write_u8(uint8_t value) = 0;
    virtual void write_u16(uint16_t value) = 0;
    virtual void write_u32(uint32_t value) = 0;
    virtual void write_u64(uint64_t value) = 0;
    virtual void write_float(float value) = 0;  // its 32 bits as a u32
    // u32 count of the source's unread bytes, then those bytes; the source
    // is not consumed (it may be the target itself).
    virtual void write_byte_buffer(const byte_buffer_t& source) = 0;
    // u32 length, then the bytes (none without storage).
    virtual void write_shared_buffer(const shared_buffer_t& buffer) = 0;
    virtual void write_bytes(const void* bytes, uint32_t n) = 0;  // no length
    // u32 byte length, then the UTF-8 bytes without NUL.
    virtual void write_string(const string_t& text) = 0;
    // Length field of `width_bits` 8, 16 or 32, then the UTF-8 bytes. Any
    // other width, or a text too long for its field, is a fault of the
    // caller and ends the process.
    virtual void write_sized_string(const string_t& text, uint32_t width_bits) = 0;
    virtual void write_pair(const pair_u32_u64_t& value) = 0;
    virtual void write_varint_i32(int32_t value) = 0;  // the same bits as a u32
    virtual void write_varint(uint32_t value) = 0;     // 1 to 5 bytes
    virtual void write_varint64(uint64_t value) = 0;   // 1 to 10 bytes
    virtual uint32_t tell() const = 0;
    // The target's set_readable(n).
    virtual void seek(uint32_t n) = 0;

    // seek(max(tell + delta, 0)).
    void skip(int64_t delta);

    byte_buffer_t& target() const { return *target_; }

protected:
    explicit data_writer_t(byte_buffer_t& target);

    // Shared bodies of the concrete classes, in data_writer.cpp.
    template <typename T, bool big_endian>
    void store(T value);
    template <typename T>
    void store_varint(T value);
    void store_text(const string_t& text, uint32_t width_bits, bool big_endian);

    byte_buffer_t* target_;
};

// The concrete writer of one byte order; only the integer encoding
// differs between the two.
template <bool big_endian>
class endian_writer_t final : public data_writer_t {
public:
    explicit endian_writer_t(byte_buffer_t& target);
    ~endian_writer_t() override;

    void write_bool(bool value) override;
    void write_i8(int8_t value) override;
    void write_i16(int16_t value) override;
    void write_i32(int32_t value) override;
    void write_i64(int64_t value) override;
    void write_u8(uint8_t value) override;
    void write_u16(uint16_t value) override;
    void write_u32(uint32_t value) override;
    void write_u64(uint64_t value) override;
    void write_float(float value) override;
    void write_byte_buffer(const byte_buffer_t& source) override;
    void write_shared_buffer(const shared_buffer_t& buffer) override;
    void write_bytes(const void* bytes, uint32_t n) override;
    void write_string(const string_t& text) override;
    void write_sized_string(const string_t& text, uint32_t width_bits) override;
    void write_pair(const pair_u32_u64_t& value) override;
    void write_varint_i32(int32_t value) override;
    void write_varint(uint32_t value) override;
    void write_varint64(uint64_t value) override;
    uint32_t tell() const override;
    void seek(uint32_t n) override;
};

// Both are built once, in data_writer.cpp.
extern template class endian_writer_t<true>;
extern template class endian_writer_t<false>;

// Most significant byte first: everything that leaves the process.
using data_writer_be_t = endian_writer_t<true>;
// Least significant byte first: in-memory record queues and a few local
// structures.
using data_writer_le_t = endian_writer_t<false>;

}  // namespace base::prot
