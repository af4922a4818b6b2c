// base/prot/data_reader.h: typed reads from a span of bytes in big-endian
// (network) or little-endian order. Packet parsers are written once against
// data_reader_t.
#pragma once

#include <cstdint>

namespace base {
class string_t;
class shared_buffer_t;
}  // namespace base

namespace base::prot {

class byte_buffer_t;

// The record of read_pair / write_pair.
struct pair_u32_u64_t {
    uint32_t first = 0;
    uint64_t second = 0;
};

// Reading past the end sets a sticky failed flag: later reads do nothing
// (varint reads excepted: they test only the bounds), and a failed read
// stores nothing unless its comment says otherwise. Callers read a whole
// record and test failed() once. With throw_on_overflow set, running past
// the end also throws data_stream_exception_t ("An unknown error
// occurred.").
//
// The reader never owns the bytes: the span must outlive it. Not
// synchronised. The operations of this base class itself do nothing;
// endian_reader_t (data_reader_be_t, data_reader_le_t) implements every
// one.
class data_reader_t {
public:
    data_reader_t(const data_reader_t&) = delete;
    data_reader_t& operator=(const data_reader_t&) = delete;
    virtual ~data_reader_t();

    virtual bool failed() const;
    // Sets failed; throws when throw_on_overflow is set.
    virtual void on_overflow();
    virtual void set_throw_on_overflow(bool on);

    // One byte, true when non-zero; false is stored when the read fails.
    virtual void read_bool(bool& out);
    virtual void read_i8(int8_t& out);
    virtual void read_i16(int16_t& out);
    virtual void read_i32(int32_t& out);
    virtual void read_i64(int64_t& out);
    virtual void read_u8(uint8_t& out);
    virtual void read_u16(uint16_t& out);
    virtual void read_u32(uint32_t& out);
    virtual void read_u64(uint64_t& out);
    // The 32 bits of an IEEE-754 single; 0 is stored when the read fails.
    virtual void read_float(float& out);
    // u32 length, then that many bytes. The target is reset and receives
    // them (left alone when the read fails).
    virtual void read_byte_buffer(byte_buffer_t& out);
    // u32 length, then that many bytes copied into a new block assigned to
    // `out`. Throws out_of_memory_exception_t when no block can be made.
    virtual void read_shared_buffer(shared_buffer_t& out);
    // As read_shared_buffer, but a reader made over a shared buffer hands
    // out a slice of that buffer's block (no copy; the bytes must not
    // change while the slice lives). Other readers copy.
    virtual void read_shared_slice(shared_buffer_t& out);
    virtual void read_bytes(void* destination, uint32_t n);
    // u32 length, then read_text of that length.
    virtual void read_sized_string(string_t& out);
    // n bytes of UTF-8; a leading EF BB BF and one trailing NUL are dropped
    // from the text (both count in n).
    virtual void read_text(string_t& out, uint32_t n);
    virtual void read_pair(pair_u32_u64_t& out);
    // 7 bits per byte, low group first, bit 7 set on all but the last. On
    // overflow (end of span, or a 6th byte for 32 bits / an 11th for 64)
    // the reader fails and output and position are left unchanged. Bits
    // beyond the width in the last allowed group are dropped.
    virtual void read_varint(uint32_t& out);
    virtual void read_varint_i32(int32_t& out);  // 0 stored on failure
    virtual void read_varint64(uint64_t& out);
    virtual void read_varint_i64(int64_t& out);  // 0 stored on failure

    // The next unread byte, the bytes left, and the offset from the start.
    virtual const uint8_t* current() const;
    virtual uint32_t remaining() const;
    virtual uint32_t position() const;
    // p <= size: position = p and true; else on_overflow and false.
    [[nodiscard]] virtual bool seek(uint32_t p);

    // seek(max(position + delta, 0)).
    [[nodiscard]] bool skip(int64_t delta);

protected:
    data_reader_t(const void* bytes, uint32_t size);
    explicit data_reader_t(const shared_buffer_t& buffer);

    // Shared bodies of the concrete classes, in data_reader.cpp.
    // Each is true when a value was stored.
    template <typename T, bool big_endian>
    bool load(T& out);
    template <typename T>
    bool load_varint(T& out);
    // A u32 length (in the given order) and then that many bytes, consumed;
    // null when the read failed.
    template <bool big_endian>
    const uint8_t* load_prefixed(uint32_t& length);
    void load_text(string_t& out, uint32_t n);

    const uint8_t* data_;
    // The buffer the reader reads, when it was made over one.
    const shared_buffer_t* source_ = nullptr;
    uint32_t position_ = 0;
    uint32_t size_;
    bool throw_on_overflow_ = false;
    bool failed_ = false;
};

// The concrete reader of one byte order; only the integer decoding
// differs between the two.
template <bool big_endian>
class endian_reader_t final : public data_reader_t {
public:
    endian_reader_t(const void* bytes, uint32_t size);
    // The buffer's bytes; the buffer must outlive the reader.
    explicit endian_reader_t(const shared_buffer_t& buffer);
    // The unread bytes; nothing is consumed (the caller consumes what the
    // reader used). The byte buffer must not change while it is read.
    explicit endian_reader_t(const byte_buffer_t& buffer);
    ~endian_reader_t() override;

    bool failed() const override;
    void on_overflow() override;
    void set_throw_on_overflow(bool on) override;
    void read_bool(bool& out) override;
    void read_i8(int8_t& out) override;
    void read_i16(int16_t& out) override;
    void read_i32(int32_t& out) override;
    void read_i64(int64_t& out) override;
    void read_u8(uint8_t& out) override;
    void read_u16(uint16_t& out) override;
    void read_u32(uint32_t& out) override;
    void read_u64(uint64_t& out) override;
    void read_float(float& out) override;
    void read_byte_buffer(byte_buffer_t& out) override;
    void read_shared_buffer(shared_buffer_t& out) override;
    void read_shared_slice(shared_buffer_t& out) override;
    void read_bytes(void* destination, uint32_t n) override;
    void read_sized_string(string_t& out) override;
    void read_text(string_t& out, uint32_t n) override;
    void read_pair(pair_u32_u64_t& out) override;
    void read_varint(uint32_t& out) override;
    void read_varint_i32(int32_t& out) override;
    void read_varint64(uint64_t& out) override;
    void read_varint_i64(int64_t& out) override;
    const uint8_t* current() const override;
    uint32_t remaining() const override;
    uint32_t position() const override;
    [[nodiscard]] bool seek(uint32_t p) override;
};

// Both are built once, in data_reader.cpp.
extern template class endian_reader_t<true>;
extern template class endian_reader_t<false>;

// Most significant byte first: everything that leaves the process.
using data_reader_be_t = endian_reader_t<true>;
// Least significant byte first: in-memory record queues and a few local
// structures.
using data_reader_le_t = endian_reader_t<false>;

}  // namespace base::prot
