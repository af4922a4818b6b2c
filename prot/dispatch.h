// prot/dispatch.h: packets to bytes and back by their type byte: the
// writer of one message, the decoder table, the handler table, and the
// queued dispatcher that runs handlers on a pool worker.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log/log.h"
#include "base/memory/list.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "base/threads/startable.h"
#include "prot/packet.h"

namespace base {
class pipe_set_t;
class thread_pool_t;
}  // namespace base

namespace base::prot {

class data_reader_t;
class data_writer_t;

// The type byte, then the packet's fields. Returns the bytes written. A
// packet class that cannot be serialised ends the process (level explode).
uint32_t write_message(data_writer_t& writer, const ::prot::packet_t& packet);

// The packet's fields as serialise writes them (big-endian), without the
// type byte: what a decoder of that class reads.
std::vector<uint8_t> serialised_fields(const ::prot::packet_t& packet);

// The packet's revision byte, checked: read_revision(reader, true), which
// throws invalid_revision_t on a mismatch or a missing byte.
uint8_t check_revision(const ::prot::packet_t& packet, data_reader_t& reader);

// The next byte without consuming it; -1 when there is none (the reader is
// then failed).
int32_t peek_message_type(data_reader_t& reader);
// The first byte, -1 for length 0.
int32_t peek_message_type_raw(const void* bytes, uint32_t length);

// Reads the fields after the type byte into a new packet; none (or a
// failed reader) when the bytes are not a packet of its class.
using packet_decoder_t = callback_t<::prot::packet_ref_t(data_reader_t&)>;

// 256 decoder slots by type byte. Not synchronised: the owner orders
// changes of the slots against dispatching.
class message_dispatcher_t {
public:
    message_dispatcher_t();
    message_dispatcher_t(const message_dispatcher_t&) = delete;
    message_dispatcher_t& operator=(const message_dispatcher_t&) = delete;
    ~message_dispatcher_t();

    // The first decoder of a type stays; later ones are ignored.
    void register_decoder(uint8_t type, const packet_decoder_t& decoder);
    // A type above 255 is logged as an error and changes nothing.
    void remove_handler(uint32_t type);
    bool has_decoder(uint8_t type) const { return slots_[type].is_set(); }

    // Reads the type byte and decodes the rest. None when the reader is
    // empty (not logged), the type has no decoder (logged; the body stays
    // unread), the revision is wrong, the body is short or the decoder
    // throws any base::exception_t (logged; the packet is dropped). Other
    // exceptions pass to the caller.
    ::prot::packet_ref_t dispatch(data_reader_t& reader);
    // The same after the caller read the type byte itself.
    ::prot::packet_ref_t dispatch_type(uint8_t type, data_reader_t& reader);
    // Whether the next byte names a type with a decoder; nothing consumed.
    // An empty reader is logged and gives false.
    bool can_decode(data_reader_t& reader);

private:
    logger_t logger_;
    std::array<packet_decoder_t, 256> slots_;
};

// Hands a decoded packet to a member function; one class per packet type
// and target (member_packet_handler_t). Copied into tables by clone.
class packet_handler_t {
public:
    virtual ~packet_handler_t();
    virtual std::unique_ptr<packet_handler_t> clone() const = 0;
    // The packet type code served: 0 to 255 for any usable handler.
    virtual uint32_t type() const = 0;
    // Holds one reference to the packet for the call.
    virtual void invoke(::prot::packet_t& packet) const = 0;
    // Installs the packet class's decoder unless the slot is taken.
    virtual void attach(message_dispatcher_t& dispatcher) const = 0;
};

// The decoder of packet class P: a default-constructed P (its type word
// set by its constructor), then P::deserialise.
template <typename P>
::prot::packet_ref_t decode_packet(data_reader_t& reader) {
    base::ref_ptr_t<P> packet(new P());
    packet->deserialise(reader);
    return ::prot::packet_ref_t(packet.get());
}

// P: a packet class with `static constexpr uint8_t type_code` and a
// default constructor. `target` is borrowed: it must outlive every table
// the handler is copied into.
template <typename C, typename P>
class member_packet_handler_t final : public packet_handler_t {
public:
    using method_t = void (C::*)(P&);

    member_packet_handler_t(C* target, method_t method) : target_(target), method_(method) {}

    std::unique_ptr<packet_handler_t> clone() const override {
        return std::make_unique<member_packet_handler_t>(*this);
    }
    uint32_t type() const override { return P::type_code; }
    void invoke(::prot::packet_t& packet) const override {
        ::prot::packet_ref_t hold(&packet);
        (target_->*method_)(static_cast<P&>(packet));
    }
    void attach(message_dispatcher_t& dispatcher) const override {
        dispatcher.register_decoder(P::type_code, &decode_packet<P>);
    }

private:
    C* target_;
    method_t method_;
};

template <typename P, typename C>
member_packet_handler_t<C, P> make_packet_handler(C* target, void (C::*method)(P&)) {
    return member_packet_handler_t<C, P>(target, method);
}

// 256 handler slots by packet type code. Any thread may add, remove and
// dispatch at once: a packet reaches the handler its slot held when the
// packet was taken, and a removal waits until calls of that slot running
// on other threads have returned, so that the handler's target can go
// right after it. A call on the removing thread itself (a handler removing
// its own slot, or another one) is not waited for. A handler must
// therefore never wait for a thread that may remove its slot.
class packet_handler_table_t {
public:
    packet_handler_table_t();
    packet_handler_table_t(const packet_handler_table_t&) = delete;
    packet_handler_table_t& operator=(const packet_handler_table_t&) = delete;
    ~packet_handler_table_t();

    // A copy of `handler` serves its type. A type above 255 is logged and
    // ignored; a second handler for one type ends the process (explode).
    void add(const packet_handler_t& handler);
    // Empties the slot of handler.type() (above 255: logged, ignored) and
    // returns once no other thread runs a handler taken from that slot.
    void remove(const packet_handler_t& handler);
    // The handler of the packet's type code, or an error line and the
    // packet dropped. Runs the handler without the table's lock, so that
    // it may add and remove handlers itself.
    void dispatch(::prot::packet_t& packet) const;
    bool has_handler(uint32_t type) const;

private:
    // One running call: the slot it came from and its thread.
    struct call_t {
        uint32_t type;
        std::thread::id thread;
    };

    bool running_elsewhere_locked(uint32_t type) const;

    logger_t logger_;
    mutable std::mutex mutex_;
    mutable std::condition_variable returned_;
    // Shared with the calls running: a removed handler lives until its
    // last call returned.
    std::array<std::shared_ptr<const packet_handler_t>, 256> slots_;
    mutable std::vector<call_t> calls_;
};

// Queues decoded packets from any thread and hands them, in arrival order
// and one at a time, to its handler table on a pool worker woken through
// `events`. Start and stop on the pool's control thread (startable_t);
// packets posted while stopped wait for the next start.
class queued_dispatcher_t : public startable_t {
public:
    // `pool` and `events` are borrowed and must outlive the dispatcher.
    queued_dispatcher_t(thread_pool_t& pool, pipe_set_t& events);
    // Releases packets still queued (their number is logged). Must be
    // stopped.
    ~queued_dispatcher_t() override;

    // Forwarded to the table, from any thread; a removal waits for the
    // handler's call running on a worker (see packet_handler_table_t).
    void add_handler(const packet_handler_t& handler);
    void remove_handler(const packet_handler_t& handler);

    // Any thread. enqueue takes a reference; post = enqueue + signal.
    void enqueue(const ::prot::packet_ref_t& packet);
    void post(const ::prot::packet_ref_t& packet);
    void signal();
    // Runs on the woken worker: hands over every queued packet, each
    // outside the mutex. Drains never overlap: one that finds another
    // running returns at once, and the running one takes what arrives.
    void drain();

    uint32_t queued() const;

protected:
    void on_start() override;
    void on_stop() override;

private:
    logger_t logger_;
    packet_handler_table_t table_;
    pipe_set_t* events_;
    std::unique_ptr<pooled_handler_t> handler_;
    mutable recursive_mutex_t mutex_;
    list_t<::prot::packet_ref_t> queue_;
    bool draining_ = false;
};

}  // namespace base::prot
