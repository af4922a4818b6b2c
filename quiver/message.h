// quiver/message.h: the buffers that framework messages are built in and
// read from, the message writers and readers in host (little-endian) and
// network (big-endian) order, version lists, and the interfaces of objects
// that travel by value.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "quiver/id_list.h"
#include "quiver/object.h"
#include "quiver/records.h"

namespace base {
class string_t;
}

namespace quiver {

class i_factory_registry_t;
class i_rpc_apartment_t;
class i_message_writer_t;
class i_message_reader_t;

// Where a writer appends. reserve(n) returns n writable bytes at the
// position without moving it; commit(n) moves the position.
class i_write_buffer_t : public i_base_t {
public:
    static constexpr iid_t iid{0x2b7e5a1c9d3f4e61ull, 0x8c1d2e3f4a5b6c01ull};
    virtual uint8_t* reserve(uint32_t n) = 0;
    // write_boundary_error past the storage.
    virtual void commit(uint32_t n) = 0;
    virtual uint32_t position() const = 0;
    // No check: callers return to an earlier offset and back.
    virtual void seek(uint32_t position) = 0;
};

// Writes into a caller-owned shared buffer, which it does not own and
// replaces with a larger block when it grows (n + length + 512 bytes,
// computed in 64 bits; above 2^31 bytes base::out_of_memory_exception_t
// with the target unchanged). After the last write the owner truncates
// the target to position(). One thread at a time.
class write_buffer_t final : public object_t<i_write_buffer_t> {
public:
    static constexpr uint32_t initial_bytes = 512;
    static constexpr uint64_t max_bytes = 0x80000000ull;

    // A target without storage gets 512 bytes; an offset at or beyond the
    // target's length raises write_boundary_error. `target` must outlive
    // the buffer.
    write_buffer_t(base::shared_buffer_t* target, uint32_t offset);
    // Starts over on another target, as the constructor would (an engine
    // reuses one buffer object for all its messages).
    void retarget(base::shared_buffer_t* target, uint32_t offset);

    i_base_t* query_interface(const iid_t& id) override;
    uint8_t* reserve(uint32_t n) override;
    void commit(uint32_t n) override;
    uint32_t position() const override { return position_; }
    void seek(uint32_t position) override { position_ = position; }
    // reserve(n) and commit(n) in one step: the address of the n bytes.
    uint8_t* take(uint32_t n) {
        if (uint64_t(position_) + n > size_)
            reserve(n);
        uint8_t* at = bytes_ + position_;
        position_ += n;
        return at;
    }

private:
    void refresh() {
        bytes_ = target_->data();
        size_ = target_->size();
    }

    base::shared_buffer_t* target_;
    uint32_t position_;
    // The target's bytes and length, read again whenever this buffer
    // replaces the target's block (the owner only truncates it at the end).
    uint8_t* bytes_ = nullptr;
    uint32_t size_ = 0;
};

// Blocks of messages that were read, kept for the next messages of any
// thread: a message then costs no allocation, and its block is not freed
// on the receiver's thread (a free into the sender's heap arena, which
// contends with the sender's own allocations). Only blocks of
// write_buffer_t::initial_bytes that nobody else holds are kept, at most
// a few hundred.
// A block of write_buffer_t::initial_bytes, whole; no storage when none is kept.
base::shared_buffer_t take_message_block();
// The same into `buffer`, which must not be shared with another thread
// (it is made anew in place, without its lock); storage it still had
// goes through wipe_message.
void take_message_block(base::shared_buffer_t& buffer);
// Keeps `message`'s block (zeroed) when it qualifies, else wipe_message;
// `message` is left without storage either way.
void recycle_message_block(base::shared_buffer_t& message);
// The same for every message of a batch.
void recycle_message_blocks(std::vector<base::shared_buffer_t>& messages);
size_t kept_message_blocks();
// Zeroes `message`'s block when this holder is its only one, then lets go
// of it; a block another holder still reads is left to that holder.
// Messages carry call arguments and results (passwords, tokens): a block
// the process keeps or frees is zeroed first, so no secret outlives its
// call in memory the process still holds. Kept blocks are zeroed as they
// are kept.
void wipe_message(base::shared_buffer_t& message);

// wipe_message of a message on every way out of a scope.
class message_wipe_guard_t {
public:
    explicit message_wipe_guard_t(base::shared_buffer_t& message) : message_(message) {}
    message_wipe_guard_t(const message_wipe_guard_t&) = delete;
    message_wipe_guard_t& operator=(const message_wipe_guard_t&) = delete;
    ~message_wipe_guard_t() { wipe_message(message_); }

private:
    base::shared_buffer_t& message_;
};

// Reads a message, sharing its storage. Every step that would pass the
// end (or the current limit, see set_limit) raises read_boundary_error
// and leaves the position unchanged.
class read_buffer_t {
public:
    explicit read_buffer_t(const base::shared_buffer_t& source);
    read_buffer_t(const read_buffer_t&) = delete;
    read_buffer_t& operator=(const read_buffer_t&) = delete;
    // Reads `source` from its start, as if newly made for it.
    void reset(const base::shared_buffer_t& source);
    // The same without a counted copy: `source` must outlive the reading
    // (keep turns the borrowed bytes into a counted copy).
    void borrow(const base::shared_buffer_t& source) {
        if (source_.has_storage())
            source_.reset();
        bytes_ = source.data();
        full_size_ = source.size();
        size_ = full_size_;
        position_ = 0;
    }
    // Lets go of the bytes: nothing to read until the next reset or borrow.
    void forget() {
        if (source_.has_storage())
            source_.reset();
        bytes_ = nullptr;
        full_size_ = size_ = position_ = 0;
    }

    // Address of byte `position` with n bytes behind it.
    const uint8_t* data(uint32_t n) const;
    void advance(uint32_t n);
    // data(n) and advance(n) in one step.
    const uint8_t* take(uint32_t n) {
        if (n > size_ - position_)
            fail();
        const uint8_t* at = bytes_ + position_;
        position_ += n;
        return at;
    }
    void seek(uint32_t position);
    uint32_t position() const { return position_; }
    uint32_t size() const { return size_; }
    uint32_t remaining() const { return size_ - position_; }
    // Narrows the readable end to `end` (never widens beyond the
    // message); returns the previous end for restore_limit.
    uint32_t set_limit(uint32_t end);
    void restore_limit(uint32_t end) { size_ = end; }

private:
    [[noreturn]] static void fail();

    base::shared_buffer_t source_;
    const uint8_t* bytes_;
    uint32_t full_size_;
    uint32_t size_;
    uint32_t position_ = 0;
};

// Objects that marshal themselves (answered under iid_custom_marshal).
class i_custom_marshal_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_custom_marshal;
    virtual void marshal(i_message_writer_t& writer) = 0;
    // Reads exactly the object's own data.
    virtual void unmarshal(i_message_reader_t& reader) = 0;
    // The IDs under which a receiver finds a factory, most specific first.
    virtual id_list_t class_ids() = 0;
};

// Told what arrived before unmarshal: first the ID list, then the length
// of the object's data.
class i_value_holder_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_opaque_value;
    virtual void set_type_ids(const id_list_t& ids) = 0;
    virtual void set_size(uint32_t size) = 0;
};

struct u32_pair_t {
    uint32_t first = 0;
    uint32_t second = 0;
};

class i_message_writer_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_message_writer;
    virtual uint32_t position() = 0;
    // n bytes reserved and passed over, left as they are.
    virtual void skip(uint32_t n) = 0;
    // `value` written at `at`; the position is kept.
    virtual void patch_u32(uint32_t value, uint32_t at) = 0;
    virtual void write_bool(bool value) = 0;
    virtual void write_i8(int8_t value) = 0;
    virtual void write_i16(int16_t value) = 0;
    virtual void write_i32(int32_t value) = 0;
    virtual void write_i64(int64_t value) = 0;
    virtual void write_u8(uint8_t value) = 0;
    virtual void write_u16(uint16_t value) = 0;
    virtual void write_u32(uint32_t value) = 0;
    virtual void write_u64(uint64_t value) = 0;
    virtual void write_id(const iid_t& id) = 0;
    // u32 (byte length + 1), the bytes, one 0 byte.
    virtual void write_string(const base::string_t& text) = 0;
    // u32 size, then the bytes.
    virtual void write_buffer(const base::shared_buffer_t& buffer) = 0;
    virtual void write_u32_pair(const u32_pair_t& pair) = 0;
    // write_interface(object, iid_base).
    virtual void write_object(i_base_t* object) = 0;
    // A null flag; a custom record; or the stub address of the export.
    virtual void write_interface(i_base_t* object, const iid_t& id) = 0;
    virtual void write_id_array(const id_list_t& ids) = 0;
    virtual void write_raw(const base::shared_buffer_t& buffer) = 0;
};

class i_message_reader_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_message_reader;
    virtual uint32_t position() = 0;
    virtual uint32_t remaining() = 0;
    virtual void skip(uint32_t n) = 0;
    // Back or forward within what the reader may consume.
    virtual void seek(uint32_t position) = 0;
    virtual bool read_bool() = 0;
    virtual int8_t read_i8() = 0;
    virtual int16_t read_i16() = 0;
    virtual int32_t read_i32() = 0;
    virtual int64_t read_i64() = 0;
    virtual uint8_t read_u8() = 0;
    virtual uint16_t read_u16() = 0;
    virtual uint32_t read_u32() = 0;
    virtual uint64_t read_u64() = 0;
    virtual iid_t read_id() = 0;
    // Count 0 gives ""; a leading byte-order mark (count above 2) and a
    // trailing 0 byte are not part of the text.
    virtual void read_string(base::string_t& out) = 0;
    // Count 0 leaves `out` untouched. Otherwise `out` ends with exactly the
    // count bytes: in its own block when it holds that alone with at least
    // the count, else in a new block of the count.
    virtual void read_buffer(base::shared_buffer_t& out) = 0;
    virtual u32_pair_t read_u32_pair() = 0;
    // One marshalled interface into `target` (its old object released
    // after the new one is stored).
    virtual void read_interface(iface_ptr_t<i_base_t>& target) = 0;
    virtual void read_id_array(id_list_t& out) = 0;
    // n bytes into a new buffer, no length prefix.
    virtual base::shared_buffer_t read_raw(uint32_t n) = 0;
    // Narrows what the reader may consume to the next `n` bytes (checked
    // against the bytes left); returns the token for end_frame.
    virtual uint32_t begin_frame(uint32_t n) = 0;
    // Leaves the frame: the reader continues at its end.
    virtual void end_frame(uint32_t token) = 0;
};

// The context of a writer that can write interface pointers: the
// writing apartment (its export table issues handles) and the receiver.
class call_ref_list_t;
struct marshal_context_t {
    iface_ptr_t<i_rpc_apartment_t> apartment;
    rpc_address_t target;
    // Where reference actions wait until the message is written; none:
    // nothing is counted (tests, messages that carry no references).
    call_ref_list_t* refs = nullptr;
};

// Both byte orders share one body; `big_endian` picks the order.
template <bool big_endian>
class message_writer_t final : public object_t<i_message_writer_t> {
public:
    // Without a context: everything but standard references.
    explicit message_writer_t(const iface_ptr_t<i_write_buffer_t>& buffer);
    message_writer_t(const iface_ptr_t<i_write_buffer_t>& buffer, const marshal_context_t& context);
    ~message_writer_t() override;

    // The receiver and reference list of the next message, the apartment
    // staying (the buffer object is retargeted by its owner).
    void set_target(const rpc_address_t& target, call_ref_list_t* refs) {
        context_.target = target;
        context_.refs = refs;
    }

    i_base_t* query_interface(const iid_t& id) override;
    uint32_t position() override;
    void skip(uint32_t n) override;
    void patch_u32(uint32_t value, uint32_t at) override;
    void write_bool(bool value) override;
    void write_i8(int8_t value) override;
    void write_i16(int16_t value) override;
    void write_i32(int32_t value) override;
    void write_i64(int64_t value) override;
    void write_u8(uint8_t value) override;
    void write_u16(uint16_t value) override;
    void write_u32(uint32_t value) override;
    void write_u64(uint64_t value) override;
    void write_id(const iid_t& id) override;
    void write_string(const base::string_t& text) override;
    void write_buffer(const base::shared_buffer_t& buffer) override;
    void write_u32_pair(const u32_pair_t& pair) override;
    void write_object(i_base_t* object) override;
    void write_interface(i_base_t* object, const iid_t& id) override;
    void write_id_array(const id_list_t& ids) override;
    void write_raw(const base::shared_buffer_t& buffer) override;
    // The bytes of write_record for an address, in one step: every
    // framework message names one.
    void write_address(const rpc_address_t& address);

private:
    template <typename T>
    void put(T value);
    void put_bytes(const void* bytes, uint32_t n);

    iface_ptr_t<i_write_buffer_t> buffer_;
    i_write_buffer_t* raw_;   // buffer_'s object
    write_buffer_t* direct_;  // the same when it is a write_buffer_t
    marshal_context_t context_;
};
namespace internal {

// By the value's size in bytes.
template <typename T>
T swap_bytes(T value) {
    if constexpr (sizeof(T) == 2)
        return T(__builtin_bswap16(uint16_t(value)));
    else if constexpr (sizeof(T) == 4)
        return T(__builtin_bswap32(uint32_t(value)));
    else if constexpr (sizeof(T) == 8)
        return T(__builtin_bswap64(uint64_t(value)));
    else
        return value;
}

}  // namespace internal

// The steps every framework message takes, inline: the call engine writes
// and reads through the concrete classes, so these calls go direct.
template <bool big_endian>
template <typename T>
inline void message_writer_t<big_endian>::put(T value) {
    if constexpr (big_endian)
        value = internal::swap_bytes(value);
    if (direct_) {
        std::memcpy(direct_->take(sizeof(T)), &value, sizeof(T));
        return;
    }
    std::memcpy(raw_->reserve(sizeof(T)), &value, sizeof(T));
    raw_->commit(sizeof(T));
}

template <bool big_endian>
inline uint32_t message_writer_t<big_endian>::position() {
    return direct_ ? direct_->position() : raw_->position();
}

template <bool big_endian>
inline void message_writer_t<big_endian>::write_bool(bool value) {
    put(uint8_t(value ? 1 : 0));
}

template <bool big_endian>
inline void message_writer_t<big_endian>::write_u8(uint8_t value) {
    put(value);
}

template <bool big_endian>
inline void message_writer_t<big_endian>::write_u32(uint32_t value) {
    put(value);
}

template <bool big_endian>
inline void message_writer_t<big_endian>::write_u64(uint64_t value) {
    put(value);
}

template <bool big_endian>
inline void message_writer_t<big_endian>::write_id(const iid_t& id) {
    put(id.first);
    put(id.second);
}

using host_message_writer_t = message_writer_t<false>;
using network_message_writer_t = message_writer_t<true>;
extern template class message_writer_t<false>;
extern template class message_writer_t<true>;

// Reads a message. `factories` (may be empty) is asked first for the
// classes of custom records, then the process-wide registry; `apartment`
// (may be empty) resolves standard references.
template <bool big_endian>
class message_reader_t final : public object_t<i_message_reader_t> {
public:
    explicit message_reader_t(const base::shared_buffer_t& message);
    message_reader_t(const base::shared_buffer_t& message,
                     const iface_ptr_t<i_factory_registry_t>& factories,
                     const iface_ptr_t<i_rpc_apartment_t>& apartment);
    ~message_reader_t() override;

    // Reads another message from its start (an engine reuses one reader):
    // a counted copy, or borrowed bytes that `message` keeps alive.
    void reset(const base::shared_buffer_t& message) { buffer_.reset(message); }
    void borrow(const base::shared_buffer_t& message) { buffer_.borrow(message); }
    void forget() { buffer_.forget(); }

    i_base_t* query_interface(const iid_t& id) override;
    uint32_t position() override { return buffer_.position(); }
    uint32_t remaining() override { return buffer_.remaining(); }
    void skip(uint32_t n) override { buffer_.advance(n); }
    void seek(uint32_t position) override { buffer_.seek(position); }
    bool read_bool() override { return read_u8() != 0; }
    int8_t read_i8() override { return int8_t(read_u8()); }
    int16_t read_i16() override { return int16_t(read_u16()); }
    int32_t read_i32() override { return int32_t(read_u32()); }
    int64_t read_i64() override { return int64_t(read_u64()); }
    uint8_t read_u8() override;
    uint16_t read_u16() override;
    uint32_t read_u32() override;
    uint64_t read_u64() override;
    iid_t read_id() override;
    void read_string(base::string_t& out) override;
    void read_buffer(base::shared_buffer_t& out) override;
    u32_pair_t read_u32_pair() override;
    void read_interface(iface_ptr_t<i_base_t>& target) override;
    void read_id_array(id_list_t& out) override;
    base::shared_buffer_t read_raw(uint32_t n) override;
    uint32_t begin_frame(uint32_t n) override;
    void end_frame(uint32_t token) override;
    // read_record of an address; a record of exactly its four fields is
    // taken in one step, any other through read_record.
    void read_address(rpc_address_t& address);

private:
    template <typename T>
    T get();
    iface_ptr_t<i_base_t> read_custom();
    iface_ptr_t<i_base_t> read_reference();

    read_buffer_t buffer_;
    iface_ptr_t<i_factory_registry_t> factories_;
    iface_ptr_t<i_rpc_apartment_t> apartment_;
};
template <bool big_endian>
template <typename T>
inline T message_reader_t<big_endian>::get() {
    T value;
    std::memcpy(&value, buffer_.take(sizeof(T)), sizeof(T));
    if constexpr (big_endian)
        value = internal::swap_bytes(value);
    return value;
}

template <bool big_endian>
inline uint8_t message_reader_t<big_endian>::read_u8() {
    return get<uint8_t>();
}

template <bool big_endian>
inline uint32_t message_reader_t<big_endian>::read_u32() {
    return get<uint32_t>();
}

template <bool big_endian>
inline uint64_t message_reader_t<big_endian>::read_u64() {
    return get<uint64_t>();
}

template <bool big_endian>
inline iid_t message_reader_t<big_endian>::read_id() {
    const uint8_t* bytes = buffer_.take(16);  // both halves or nothing
    iid_t id;
    std::memcpy(&id.first, bytes, 8);
    std::memcpy(&id.second, bytes + 8, 8);
    if constexpr (big_endian) {
        id.first = internal::swap_bytes(id.first);
        id.second = internal::swap_bytes(id.second);
    }
    return id;
}

using host_message_reader_t = message_reader_t<false>;
using network_message_reader_t = message_reader_t<true>;
extern template class message_reader_t<false>;
extern template class message_reader_t<true>;

// Protocol versions a peer speaks. no_versions() is the shared empty list.
using version_list_t = std::vector<uint16_t>;
const version_list_t& no_versions();
// u32 count, then u16 values; the reader checks the count against the
// bytes left before it allocates.
void write_versions(i_message_writer_t& writer, const version_list_t& versions);
void read_versions(i_message_reader_t& reader, version_list_t& versions);
// False when either side is below the other's minimum or on the other's
// exclusion list.
bool versions_compatible(uint16_t own, uint16_t remote, uint16_t own_min, uint16_t remote_min,
                         const version_list_t& own_excluded, const version_list_t& remote_excluded);

}  // namespace quiver
