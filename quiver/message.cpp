#include "quiver/message.h"

#include <string.h>

#include <cstring>
#include <new>

#include "base/errors/exception.h"
#include "base/text/string.h"
#include "quiver/apartment.h"
#include "quiver/except.h"
#include "quiver/registries.h"
#include "quiver/rpc_core.h"

namespace quiver {

// Write buffer

write_buffer_t::write_buffer_t(base::shared_buffer_t* target, uint32_t offset)
    : target_(target), position_(offset) {
    retarget(target, offset);
}

void write_buffer_t::retarget(base::shared_buffer_t* target, uint32_t offset) {
    target_ = target;
    position_ = offset;
    if (!target_->has_storage() || target_->size() == 0)
        *target_ = base::shared_buffer_t(initial_bytes);
    refresh();
    if (offset >= target_->size())
        throw except_t(write_boundary_error);
}

i_base_t* write_buffer_t::query_interface(const iid_t& id) {
    if (id == i_write_buffer_t::iid || id == iid_base)
        return answer(static_cast<i_write_buffer_t*>(this));
    return nullptr;
}

uint8_t* write_buffer_t::reserve(uint32_t n) {
    const uint64_t length = target_->size();
    if (length < uint64_t(position_) + n) {
        const uint64_t grown = uint64_t(n) + length + initial_bytes;
        if (grown >= max_bytes)
            throw base::out_of_memory_exception_t();
        base::shared_buffer_t bigger(static_cast<uint32_t>(grown));
        if (position_)
            std::memcpy(bigger.data(), target_->data(), position_ < length ? position_ : length);
        // What was written so far (a password, say) is not left behind.
        wipe_message(*target_);
        *target_ = std::move(bigger);
    }
    refresh();
    return target_->data() + position_;
}

void write_buffer_t::commit(uint32_t n) {
    if (uint64_t(target_->size()) < uint64_t(position_) + n)
        throw except_t(write_boundary_error);
    position_ += n;
}

// Message blocks

namespace {

// The process-wide store, and each thread's own stash in front of it: the
// store's lock is taken once per batch of blocks, not once per message,
// so a sender and a receiver do not meet on it for every message. Both
// hold plain block pointers, each owning the block's one reference.
struct block_store_t {
    static constexpr size_t max_blocks = 512;
    base::spinlock_t lock;
    std::vector<base::buffer_block_t*> blocks;
};

block_store_t& block_store() {
    // Never destroyed: threads may hand their stashes back during exit.
    static block_store_t* store = new block_store_t();
    return *store;
}

constexpr size_t stash_batch = 32;

struct block_stash_t {
    // `gone` is set when the stash is destroyed: messages written or read
    // later in the thread's exit (a runtime that a thread-local holder
    // closes) do without it.
    explicit block_stash_t(bool& gone_flag) : gone(gone_flag) {}
    ~block_stash_t() {
        gone = true;
        give_back(blocks.size());
    }
    bool& gone;
    std::vector<base::buffer_block_t*> blocks;
    // The last `n` blocks into the store; what does not fit there is freed.
    void give_back(size_t n) {
        block_store_t& store = block_store();
        {
            base::spinlock_guard_t guard(store.lock);
            if (store.blocks.capacity() == 0)
                store.blocks.reserve(block_store_t::max_blocks);
            while (n && store.blocks.size() < block_store_t::max_blocks) {
                store.blocks.push_back(blocks.back());
                blocks.pop_back();
                --n;
            }
        }
        for (; n; --n) {
            base::buffer_block_t::release_storage(blocks.back());
            blocks.pop_back();
        }
    }
    void refill() {
        block_store_t& store = block_store();
        base::spinlock_guard_t guard(store.lock);
        for (size_t n = 0; n < stash_batch && !store.blocks.empty(); ++n) {
            blocks.push_back(store.blocks.back());
            store.blocks.pop_back();
        }
    }
};

block_stash_t* block_stash() {
    thread_local bool gone = false;  // trivial: readable to the very end
    if (gone)
        return nullptr;
    thread_local block_stash_t stash(gone);
    return &stash;
}

}  // namespace

namespace {

base::buffer_block_t* take_block() {
    block_stash_t* stash = block_stash();
    if (!stash)
        return nullptr;
    if (stash->blocks.empty())
        stash->refill();
    if (stash->blocks.empty())
        return nullptr;
    base::buffer_block_t* block = stash->blocks.back();
    stash->blocks.pop_back();
    return block;
}

}  // namespace

base::shared_buffer_t take_message_block() {
    base::buffer_block_t* block = take_block();
    if (!block)
        return {};
    // The whole block, whatever length the last message left; the buffer
    // takes over the stash's reference.
    base::shared_buffer_t whole(block);
    base::buffer_block_t::release_storage(block);
    return whole;
}

void take_message_block(base::shared_buffer_t& buffer) {
    if (buffer.has_storage())
        wipe_message(buffer);
    base::buffer_block_t* block = take_block();
    if (!block)
        return;
    // The stash's reference becomes the buffer's: the block is nobody
    // else's, so its count is set plainly and the buffer adds the one.
    block->count.store(0, std::memory_order_relaxed);
    buffer.~shared_buffer_t();
    new (&buffer) base::shared_buffer_t(block);
}

namespace {

// Not dropped as a dead store before the memory goes.
void zero_block(base::buffer_block_t* block) { explicit_bzero(block->data(), block->capacity); }

void recycle_into(block_stash_t* stash, base::shared_buffer_t& message) {
    base::buffer_block_t* block = message.block();
    // A count of 1 is this holder alone: nobody else can see the reuse.
    if (!stash || !block || block->capacity != write_buffer_t::initial_bytes ||
        block->count.load(std::memory_order_acquire) != 1) {
        wipe_message(message);
        return;
    }
    zero_block(block);
    // The stash takes over the buffer's reference: the buffer is made anew
    // without storage over the old one, whose destructor would only have
    // let that reference go (it is the caller's own, like the message).
    new (&message) base::shared_buffer_t();
    stash->blocks.push_back(block);
    if (stash->blocks.size() >= 2 * stash_batch)
        stash->give_back(stash_batch);
}

}  // namespace

void recycle_message_block(base::shared_buffer_t& message) { recycle_into(block_stash(), message); }

void recycle_message_blocks(std::vector<base::shared_buffer_t>& messages) {
    block_stash_t* stash = block_stash();  // once for the batch
    for (base::shared_buffer_t& message : messages)
        recycle_into(stash, message);
}

void wipe_message(base::shared_buffer_t& message) {
    base::buffer_block_t* block = message.block();
    if (!block)
        return;
    if (block->count.load(std::memory_order_acquire) == 1)
        zero_block(block);
    message.reset();
}

size_t kept_message_blocks() {
    block_store_t& store = block_store();
    base::spinlock_guard_t guard(store.lock);
    block_stash_t* stash = block_stash();
    return store.blocks.size() + (stash ? stash->blocks.size() : 0);
}

// Read buffer

read_buffer_t::read_buffer_t(const base::shared_buffer_t& source)
    : source_(source), bytes_(source_.data()), full_size_(source.size()), size_(source.size()) {}

void read_buffer_t::reset(const base::shared_buffer_t& source) {
    source_ = source;
    bytes_ = source_.data();
    full_size_ = source_.size();
    size_ = full_size_;
    position_ = 0;
}

void read_buffer_t::fail() { throw except_t(read_boundary_error); }

const uint8_t* read_buffer_t::data(uint32_t n) const {
    if (n > size_ - position_)
        throw except_t(read_boundary_error);
    return bytes_ + position_;
}

void read_buffer_t::advance(uint32_t n) {
    if (n > size_ - position_)
        throw except_t(read_boundary_error);
    position_ += n;
}

void read_buffer_t::seek(uint32_t position) {
    if (position > size_)
        throw except_t(read_boundary_error);
    position_ = position;
}

uint32_t read_buffer_t::set_limit(uint32_t end) {
    if (end < position_ || end > size_ || end > full_size_)
        throw except_t(read_boundary_error);
    const uint32_t previous = size_;
    size_ = end;
    return previous;
}

// Writers

namespace {

using internal::swap_bytes;

// Restores the reader's position when a compound read fails half-way.
template <typename R>
class position_guard_t {
public:
    explicit position_guard_t(R& reader) : reader_(reader), start_(reader.position()) {}
    ~position_guard_t() {
        if (!done_)
            reader_.seek(start_);
    }
    void done() { done_ = true; }

private:
    R& reader_;
    uint32_t start_;
    bool done_ = false;
};

}  // namespace

template <bool big_endian>
message_writer_t<big_endian>::message_writer_t(const iface_ptr_t<i_write_buffer_t>& buffer)
    : buffer_(buffer), raw_(buffer_.peek()), direct_(dynamic_cast<write_buffer_t*>(raw_)) {}

template <bool big_endian>
message_writer_t<big_endian>::message_writer_t(const iface_ptr_t<i_write_buffer_t>& buffer,
                                               const marshal_context_t& context)
    : buffer_(buffer),
      raw_(buffer_.peek()),
      direct_(dynamic_cast<write_buffer_t*>(raw_)),
      context_(context) {}

template <bool big_endian>
message_writer_t<big_endian>::~message_writer_t() = default;

template <bool big_endian>
i_base_t* message_writer_t<big_endian>::query_interface(const iid_t& id) {
    if (id == i_message_writer_t::iid || id == iid_base)
        return answer(static_cast<i_message_writer_t*>(this));
    return nullptr;
}

template <bool big_endian>
void message_writer_t<big_endian>::put_bytes(const void* bytes, uint32_t n) {
    if (!n)
        return;
    if (direct_) {
        std::memcpy(direct_->take(n), bytes, n);
        return;
    }
    std::memcpy(raw_->reserve(n), bytes, n);
    raw_->commit(n);
}

template <bool big_endian>
void message_writer_t<big_endian>::skip(uint32_t n) {
    if (direct_) {
        direct_->take(n);
        return;
    }
    raw_->reserve(n);
    raw_->commit(n);
}

template <bool big_endian>
void message_writer_t<big_endian>::patch_u32(uint32_t value, uint32_t at) {
    if (direct_ && uint64_t(at) + 4 <= direct_->position()) {
        if constexpr (big_endian)
            value = swap_bytes(value);
        std::memcpy(direct_->take(0) - direct_->position() + at, &value, 4);
        return;
    }
    const uint32_t back = raw_->position();
    raw_->seek(at);
    try {
        put(value);
    } catch (...) {
        raw_->seek(back);
        throw;
    }
    raw_->seek(back);
}

template <bool big_endian>
void message_writer_t<big_endian>::write_i8(int8_t value) {
    put(uint8_t(value));
}
template <bool big_endian>
void message_writer_t<big_endian>::write_i16(int16_t value) {
    put(uint16_t(value));
}
template <bool big_endian>
void message_writer_t<big_endian>::write_i32(int32_t value) {
    put(uint32_t(value));
}
template <bool big_endian>
void message_writer_t<big_endian>::write_i64(int64_t value) {
    put(uint64_t(value));
}
template <bool big_endian>
void message_writer_t<big_endian>::write_u16(uint16_t value) {
    put(value);
}

template <bool big_endian>
void message_writer_t<big_endian>::write_string(const base::string_t& text) {
    put(uint32_t(text.length() + 1));
    put_bytes(text.c_str(), text.length() + 1);
}

template <bool big_endian>
void message_writer_t<big_endian>::write_buffer(const base::shared_buffer_t& buffer) {
    put(uint32_t(buffer.size()));
    put_bytes(buffer.data(), buffer.size());
}

template <bool big_endian>
void message_writer_t<big_endian>::write_u32_pair(const u32_pair_t& pair) {
    put(pair.first);
    put(pair.second);
}

template <bool big_endian>
void message_writer_t<big_endian>::write_object(i_base_t* object) {
    write_interface(object, iid_base);
}

template <bool big_endian>
void message_writer_t<big_endian>::write_interface(i_base_t* object, const iid_t& id) {
    if (!object) {
        write_bool(true);
        return;
    }
    if (iface_ptr_t<i_custom_marshal_t> custom = query<i_custom_marshal_t>(object)) {
        id_list_t ids = custom->class_ids();
        if (ids.empty())
            throw except_t(e_invalidarg);
        write_bool(false);
        write_bool(true);
        write_id_array(ids);
        write_id(id);
        const uint32_t length_at = position();
        skip(4);
        custom->marshal(*this);
        patch_u32(position() - length_at - 4, length_at);
        return;
    }
    rpc_stub_address_t address;
    if (iface_ptr_t<i_proxy_control_t> proxy = query<i_proxy_control_t>(object)) {
        if (!proxy->is_connected()) {
            write_bool(true);
            return;
        }
        address = proxy->get_stub_address();
        iface_ptr_t<i_rpc_apartment_t> owner_side = proxy->get_apartment();
        rpc_ref_t ref{address.iid, address.object, context_.target};
        for (i_rpc_apartment_t* a : {owner_side.peek(), context_.apartment.peek()})
            if (a) {
                a->upapartment_rpc_address(address.owner);
                a->upapartment_rpc_address(ref.holder);
            }
        // The receiver gets a count of its own, unless the reference goes
        // back to its owner.
        if (context_.refs && owner_side && !(context_.target == address.owner))
            context_.refs->add_post_acquire(ref, address.owner, owner_side);
    } else {
        iface_ptr_t<i_export_table_t> exports = query<i_export_table_t>(context_.apartment);
        if (!exports)
            throw except_t(serialize_error);  // no apartment to export through
        address = exports->export_interface(object, id);
        if (context_.refs)
            context_.refs->add_rpc_ref(rpc_ref_t{id, address.object, context_.target},
                                       context_.apartment);
    }
    write_bool(false);
    write_bool(false);
    write_record(*this, address);
}

template <bool big_endian>
void message_writer_t<big_endian>::write_id_array(const id_list_t& ids) {
    put(ids.count());
    for (const iid_t& id : ids)
        write_id(id);
}

template <bool big_endian>
void message_writer_t<big_endian>::write_raw(const base::shared_buffer_t& buffer) {
    put_bytes(buffer.data(), buffer.size());
}

namespace {

// The four fields of an address record and its frame: N = 4, L = 4 + 20.
constexpr uint32_t address_fields = 4;
constexpr uint32_t address_length = 24;
constexpr uint32_t address_bytes = 8 + 20;

template <bool big_endian, typename T>
void store_at(uint8_t* at, T value) {
    if constexpr (big_endian)
        value = swap_bytes(value);
    std::memcpy(at, &value, sizeof(T));
}

template <bool big_endian, typename T>
T load_at(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    if constexpr (big_endian)
        value = swap_bytes(value);
    return value;
}

}  // namespace

template <bool big_endian>
void message_writer_t<big_endian>::write_address(const rpc_address_t& address) {
    if (!direct_) {
        write_record(*this, address);
        return;
    }
    uint8_t* at = direct_->take(address_bytes);
    store_at<big_endian>(at, address_fields);
    store_at<big_endian>(at + 4, address_length);
    store_at<big_endian>(at + 8, address.thread_id);
    store_at<big_endian>(at + 12, address.process_id);
    store_at<big_endian>(at + 16, address.fiber);
    store_at<big_endian>(at + 20, address.client_id);
}

template class message_writer_t<false>;
template class message_writer_t<true>;

// Readers

template <bool big_endian>
message_reader_t<big_endian>::message_reader_t(const base::shared_buffer_t& message)
    : buffer_(message) {}

template <bool big_endian>
message_reader_t<big_endian>::message_reader_t(const base::shared_buffer_t& message,
                                               const iface_ptr_t<i_factory_registry_t>& factories,
                                               const iface_ptr_t<i_rpc_apartment_t>& apartment)
    : buffer_(message), factories_(factories), apartment_(apartment) {}

template <bool big_endian>
message_reader_t<big_endian>::~message_reader_t() = default;

template <bool big_endian>
i_base_t* message_reader_t<big_endian>::query_interface(const iid_t& id) {
    if (id == i_message_reader_t::iid || id == iid_base)
        return answer(static_cast<i_message_reader_t*>(this));
    return nullptr;
}

template <bool big_endian>
uint16_t message_reader_t<big_endian>::read_u16() {
    return get<uint16_t>();
}

template <bool big_endian>
void message_reader_t<big_endian>::read_string(base::string_t& out) {
    position_guard_t guard(buffer_);
    const uint32_t count = get<uint32_t>();
    out.clear();
    if (count) {
        const uint8_t* bytes = buffer_.data(count);
        uint32_t length = count;
        if (bytes[length - 1] == 0)
            --length;
        out.set_encoded(count > 2 ? base::utf8_bom : base::utf8, bytes, int32_t(length));
        buffer_.advance(count);
    }
    guard.done();
}

template <bool big_endian>
void message_reader_t<big_endian>::read_buffer(base::shared_buffer_t& out) {
    position_guard_t guard(buffer_);
    const uint32_t count = get<uint32_t>();
    if (count) {
        const uint8_t* bytes = buffer_.data(count);
        // A larger target ends at the count (stale bytes behind it would
        // read as data); one whose block another holder reads gets a block
        // of its own instead of changing that holder's bytes.
        base::buffer_block_t* block = out.block();
        if (out.size() < count || !block || block->count.load(std::memory_order_acquire) != 1)
            out = base::shared_buffer_t(count);
        else
            out.truncate(count);
        std::memcpy(out.data(), bytes, count);
        buffer_.advance(count);
    }
    guard.done();
}

template <bool big_endian>
u32_pair_t message_reader_t<big_endian>::read_u32_pair() {
    buffer_.data(8);
    u32_pair_t pair;
    pair.first = get<uint32_t>();
    pair.second = get<uint32_t>();
    return pair;
}

template <bool big_endian>
void message_reader_t<big_endian>::read_id_array(id_list_t& out) {
    position_guard_t guard(buffer_);
    const uint32_t count = get<uint32_t>();
    // Checked before anything is allocated: a count is only believed when
    // the message holds its IDs.
    if (uint64_t(count) * 16 > buffer_.remaining())
        throw except_t(read_boundary_error);
    out.clear();
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        out.append(read_id());
    guard.done();
}

template <bool big_endian>
base::shared_buffer_t message_reader_t<big_endian>::read_raw(uint32_t n) {
    const uint8_t* bytes = buffer_.data(n);
    base::shared_buffer_t out = base::shared_buffer_t::from_bytes(bytes, n);
    buffer_.advance(n);
    return out;
}

template <bool big_endian>
uint32_t message_reader_t<big_endian>::begin_frame(uint32_t n) {
    if (n > buffer_.remaining())
        throw except_t(read_boundary_error);
    return buffer_.set_limit(buffer_.position() + n);
}

template <bool big_endian>
void message_reader_t<big_endian>::end_frame(uint32_t token) {
    buffer_.seek(buffer_.size());
    buffer_.restore_limit(token);
}

template <bool big_endian>
void message_reader_t<big_endian>::read_address(rpc_address_t& address) {
    if (buffer_.remaining() >= address_bytes) {
        const uint8_t* at = buffer_.data(address_bytes);
        if (load_at<big_endian, uint32_t>(at) == address_fields &&
            load_at<big_endian, uint32_t>(at + 4) == address_length) {
            address.thread_id = load_at<big_endian, uint32_t>(at + 8);
            address.process_id = load_at<big_endian, uint32_t>(at + 12);
            address.fiber = load_at<big_endian, uint32_t>(at + 16);
            address.client_id = load_at<big_endian, uint64_t>(at + 20);
            buffer_.advance(address_bytes);
            return;
        }
    }
    read_record(*this, address);
}

template <bool big_endian>
void message_reader_t<big_endian>::read_interface(iface_ptr_t<i_base_t>& target) {
    position_guard_t guard(buffer_);
    iface_ptr_t<i_base_t> result;
    if (!read_bool())
        result = read_bool() ? read_custom() : read_reference();
    guard.done();
    target = std::move(result);
}

template <bool big_endian>
iface_ptr_t<i_base_t> message_reader_t<big_endian>::read_custom() {
    const uint32_t count = read_u32();
    if (count == 0)
        throw except_t(deserialize_error);
    if (uint64_t(count) * 16 > buffer_.remaining())
        throw except_t(read_boundary_error);
    id_list_t ids;
    ids.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        ids.append(read_id());
    const iid_t asked = read_id();
    const uint32_t length = read_u32();
    // The object's data must be in the message before any factory runs.
    if (length > buffer_.remaining())
        throw except_t(read_boundary_error);

    iface_ptr_t<i_object_factory_t> factory;
    if (factories_)
        for (uint32_t i = 0; i < ids.count() && !factory; ++i)
            factory = factories_->find_class(ids[i]);
    global_factory_registry_t& global = get_global_factory_registry();
    for (uint32_t i = 0; i < ids.count() && !factory; ++i)
        factory = global.find_class(ids[i]);
    for (uint32_t i = 0; i < ids.count() && !factory; ++i)
        factory = global.find_type(ids[i]);
    if (!factory)
        factory = global.find_type(asked);
    if (!factory)
        throw except_t(deserialize_error);
    iface_ptr_t<i_base_t> object = factory->create();
    if (!object)
        throw except_t(deserialize_error);

    if (iface_ptr_t<i_value_holder_t> holder = query<i_value_holder_t>(object)) {
        holder->set_type_ids(ids);
        holder->set_size(length);
    }
    const uint32_t end = buffer_.position() + length;
    if (iface_ptr_t<i_custom_marshal_t> custom = query<i_custom_marshal_t>(object)) {
        const uint32_t outer = buffer_.set_limit(end);
        try {
            custom->unmarshal(*this);
        } catch (const except_t& e) {
            buffer_.restore_limit(outer);
            // Inside the frame a boundary error means the object read
            // beyond its own data.
            throw except_t(e.code() == read_boundary_error ? deserialize_error : e.code());
        } catch (...) {
            buffer_.restore_limit(outer);
            throw;
        }
        buffer_.restore_limit(outer);
    }
    buffer_.seek(end);
    return object;
}

template <bool big_endian>
iface_ptr_t<i_base_t> message_reader_t<big_endian>::read_reference() {
    rpc_stub_address_t address;
    read_record(*this, address);
    if (!apartment_)
        return {};
    try {
        // The apartment that reaches the owner resolves it: the object
        // itself for an export of its own, else its proxy.
        iface_ptr_t<i_rpc_apartment_t> owner = apartment_;
        if (iface_ptr_t<i_rpc_apartment_provider_t> runtime = apartment_->get_runtime())
            owner = runtime->get_rpc_apartment(address.owner);
        if (!owner)
            return {};
        return owner->acquire_rpc_stub(address, false);
    } catch (const except_t&) {
        return {};
    }
}

template class message_reader_t<false>;
template class message_reader_t<true>;

// Versions

const version_list_t& no_versions() {
    static const version_list_t empty;
    return empty;
}

void write_versions(i_message_writer_t& writer, const version_list_t& versions) {
    writer.write_u32(uint32_t(versions.size()));
    for (uint16_t v : versions)
        writer.write_u16(v);
}

void read_versions(i_message_reader_t& reader, version_list_t& versions) {
    const uint32_t start = reader.position();
    const uint32_t count = reader.read_u32();
    if (uint64_t(count) * 2 > reader.remaining()) {
        reader.seek(start);
        throw except_t(read_boundary_error);
    }
    versions.clear();
    versions.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        versions.push_back(reader.read_u16());
}

bool versions_compatible(uint16_t own, uint16_t remote, uint16_t own_min, uint16_t remote_min,
                         const version_list_t& own_excluded,
                         const version_list_t& remote_excluded) {
    if (remote < own_min || own < remote_min)
        return false;
    for (uint16_t v : own_excluded)
        if (v == remote)
            return false;
    for (uint16_t v : remote_excluded)
        if (v == own)
            return false;
    return true;
}

}  // namespace quiver
