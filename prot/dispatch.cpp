#include "prot/dispatch.h"

#include <iterator>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/threads/pipe.h"
#include "base/threads/thread_pool.h"

namespace base::prot {

uint32_t write_message(data_writer_t& writer, const ::prot::packet_t& packet) {
    const uint32_t start = writer.tell();
    writer.write_u8(packet.type_code());
    packet.serialise(writer);
    return writer.tell() - start;
}

std::vector<uint8_t> serialised_fields(const ::prot::packet_t& packet) {
    byte_buffer_t buffer;
    {
        data_writer_be_t writer(buffer);
        packet.serialise(writer);
    }
    const uint8_t* p = buffer.read_pointer();
    return p ? std::vector<uint8_t>(p, p + buffer.readable()) : std::vector<uint8_t>();
}

uint8_t check_revision(const ::prot::packet_t& packet, data_reader_t& reader) {
    return packet.read_revision(reader, true);
}

int32_t peek_message_type(data_reader_t& reader) {
    const uint32_t at = reader.position();
    uint8_t type = 0;
    reader.read_u8(type);
    if (reader.failed())
        return -1;
    (void)reader.seek(at);  // back to where it was: always within the span
    return type;
}

int32_t peek_message_type_raw(const void* bytes, uint32_t length) {
    return length == 0 ? -1 : *static_cast<const uint8_t*>(bytes);
}

message_dispatcher_t::message_dispatcher_t() : logger_("message_dispatcher") {}

message_dispatcher_t::~message_dispatcher_t() {
    for (int type = 255; type >= 0; --type)
        slots_[type].reset();
}

void message_dispatcher_t::register_decoder(uint8_t type, const packet_decoder_t& decoder) {
    if (!slots_[type].is_set())
        slots_[type] = decoder;
}

void message_dispatcher_t::remove_handler(uint32_t type) {
    if (type > 255) {
        logger_.error("no decoder slot for type %u", type);
        return;
    }
    slots_[type].reset();
}

::prot::packet_ref_t message_dispatcher_t::dispatch(data_reader_t& reader) {
    uint8_t type = 0;
    reader.read_u8(type);
    if (reader.failed())
        return nullptr;
    return dispatch_type(type, reader);
}

::prot::packet_ref_t message_dispatcher_t::dispatch_type(uint8_t type, data_reader_t& reader) {
    const packet_decoder_t& decoder = slots_[type];
    if (!decoder.is_set()) {
        logger_.error("no decoder for packet type %u (%u bytes left)", unsigned(type),
                      reader.remaining());
        return nullptr;
    }
    ::prot::packet_ref_t packet;
    try {
        packet = decoder(reader);
    } catch (const invalid_revision_t& e) {
        logger_.error("%s: packet type %u, revision %u received, %u expected", e.what(),
                      unsigned(type), unsigned(e.received_revision()),
                      unsigned(e.expected_revision()));
        return nullptr;
    } catch (const exception_t& e) {
        // Bytes from a peer must not unwind through its receiver: the
        // packet is dropped and the receiver reads on.
        logger_.error("packet type %u dropped: %s", unsigned(type), e.what());
        return nullptr;
    }
    if (reader.failed()) {
        logger_.error("packet type %u is truncated", unsigned(type));
        return nullptr;
    }
    return packet;
}

bool message_dispatcher_t::can_decode(data_reader_t& reader) {
    const int32_t type = peek_message_type(reader);
    if (type < 0) {
        logger_.error("no packet type to decode: type %d", type);
        return false;
    }
    return slots_[uint32_t(type)].is_set();
}

packet_handler_t::~packet_handler_t() = default;

packet_handler_table_t::packet_handler_table_t() : logger_("packet_handler_table") {}

packet_handler_table_t::~packet_handler_table_t() {
    for (int type = 255; type >= 0; --type)
        slots_[type].reset();
}

void packet_handler_table_t::add(const packet_handler_t& handler) {
    const uint32_t type = handler.type();
    if (type > 255) {
        logger_.error("no handler slot for type %u", type);
        return;
    }
    std::unique_ptr<packet_handler_t> copy = handler.clone();
    std::lock_guard lock(mutex_);
    if (slots_[type])
        logger_.explode("a handler for packet type %u is installed already", slots_[type]->type());
    slots_[type] = std::move(copy);
}

bool packet_handler_table_t::running_elsewhere_locked(uint32_t type) const {
    const std::thread::id self = std::this_thread::get_id();
    for (const call_t& call : calls_)
        if (call.type == type && call.thread != self)
            return true;
    return false;
}

void packet_handler_table_t::remove(const packet_handler_t& handler) {
    const uint32_t type = handler.type();
    if (type > 255) {
        logger_.error("no handler slot for type %u", type);
        return;
    }
    std::shared_ptr<const packet_handler_t> gone;
    {
        std::unique_lock lock(mutex_);
        gone = std::move(slots_[type]);
        // The caller frees the handler's target next: a call already under
        // way on another thread must have left it first.
        returned_.wait(lock, [&] { return !running_elsewhere_locked(type); });
    }
}

bool packet_handler_table_t::has_handler(uint32_t type) const {
    if (type > 255)
        return false;
    std::lock_guard lock(mutex_);
    return slots_[type] != nullptr;
}

void packet_handler_table_t::dispatch(::prot::packet_t& packet) const {
    const uint32_t type = packet.type_code();
    std::shared_ptr<const packet_handler_t> handler;
    {
        std::lock_guard lock(mutex_);
        handler = slots_[type];
        if (handler)
            calls_.push_back(call_t{type, std::this_thread::get_id()});
    }
    if (!handler) {
        logger_.error("no handler for packet type %u: dropped", unsigned(type));
        // The caller's reference may be the only one.
        ::prot::packet_ref_t drop(&packet);
        return;
    }
    // Leaves the list of running calls however the handler returns.
    struct leave_t {
        const packet_handler_table_t& table;
        uint32_t type;
        ~leave_t() {
            const std::thread::id self = std::this_thread::get_id();
            {
                std::lock_guard lock(table.mutex_);
                // The innermost call of this thread and slot: calls nest
                // when a handler dispatches again.
                for (auto it = table.calls_.rbegin(); it != table.calls_.rend(); ++it)
                    if (it->type == type && it->thread == self) {
                        table.calls_.erase(std::next(it).base());
                        break;
                    }
            }
            table.returned_.notify_all();
        }
    } leave{*this, type};
    handler->invoke(packet);
}

queued_dispatcher_t::queued_dispatcher_t(thread_pool_t& pool, pipe_set_t& events)
    : startable_t(pool), logger_("queued_dispatcher"), events_(&events) {
    handler_ = std::make_unique<pooled_handler_t>(
        pool, events, handler_callback_t([this](uint32_t*) { drain(); }), false, false);
}

queued_dispatcher_t::~queued_dispatcher_t() {
    mutex_guard_t lock(mutex_);
    if (queue_.count() != 0)
        logger_.info("%u packets still queued are released", queue_.count());
    queue_.clear();
}

void queued_dispatcher_t::add_handler(const packet_handler_t& handler) { table_.add(handler); }

void queued_dispatcher_t::remove_handler(const packet_handler_t& handler) {
    table_.remove(handler);
}

void queued_dispatcher_t::enqueue(const ::prot::packet_ref_t& packet) {
    if (!packet)
        return;
    mutex_guard_t lock(mutex_);
    queue_.append(packet);
}

void queued_dispatcher_t::post(const ::prot::packet_ref_t& packet) {
    enqueue(packet);
    signal();
}

void queued_dispatcher_t::signal() { events_->signal(); }

void queued_dispatcher_t::drain() {
    mutex_.lock();
    // Every worker watches the event source, so a second signal can wake a
    // second worker while this drain runs; handlers of one dispatcher must
    // neither overlap nor overtake each other.
    if (draining_) {
        mutex_.unlock();
        return;
    }
    draining_ = true;
    while (queue_.count() != 0) {
        ::prot::packet_ref_t packet = queue_.take_first();
        mutex_.unlock();
        try {
            table_.dispatch(*packet);
        } catch (...) {
            mutex_.lock();
            draining_ = false;
            mutex_.unlock();
            throw;
        }
        packet.reset();
        mutex_.lock();
    }
    draining_ = false;
    mutex_.unlock();
}

uint32_t queued_dispatcher_t::queued() const {
    mutex_guard_t lock(mutex_);
    return queue_.count();
}

void queued_dispatcher_t::on_start() { handler_->start(); }

void queued_dispatcher_t::on_stop() { handler_->stop(); }

}  // namespace base::prot
