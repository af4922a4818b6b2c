// discovery/fragmenter.h: discovery payloads as UDP fragment datagrams and
// back. Each datagram has a 17-byte header: the magic byte 0x42, a 64-bit
// message ID (two XXH32 digests of the whole message), the 16-bit index and
// count, and the 32-bit payload length.
//
// Fragments are reassembled before anything can be authenticated, so the
// pending state is bounded: counts above max_fragment_count are refused, at
// most max_pending messages and max_pending_bytes of payload wait (the
// oldest goes first), and every message older than ten seconds is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/time/clock.h"
#include "fiber/msg.h"
#include "vexnet/address.h"

namespace discovery {

// A rebuilt message. Field 0: the bytes; field 1: the sender of its first
// fragment.
class fragment_data_t : public fiber::msg_impl_t<fragment_data_t> {
public:
    static constexpr const char* class_name = "fragment_data_t";
    fragment_data_t(base::shared_buffer_t bytes, const vexnet::address_t& from)
        : data(std::move(bytes)), sender(from) {}
    void* field(uint32_t index) override {
        return index == 0   ? static_cast<void*>(&data)
               : index == 1 ? static_cast<void*>(&sender)
                            : nullptr;
    }

    base::shared_buffer_t data;
    vexnet::address_t sender;
};

// The ID of a message: XXH32 with seed 47 in the high half, seed 19 in the low.
uint64_t fragment_message_id(const base::shared_buffer_t& message);

class datagram_fragmenter_t {
public:
    static constexpr uint32_t header_size = 17;
    static constexpr uint8_t magic = 0x42;
    static constexpr uint16_t max_fragment_count = 16;
    static constexpr uint32_t max_pending = 64;
    static constexpr uint32_t max_pending_bytes = 1024 * 1024;
    static constexpr int64_t expiry_us = 10'000'000;

    using sink_t =
        std::function<void(const base::shared_buffer_t& message, const vexnet::address_t& sender)>;

    // `clock` (borrowed, may be null for the system clock) ages the
    // pending messages.
    explicit datagram_fragmenter_t(uint32_t max_payload,
                                   const base::clock_source_t* clock = nullptr);
    datagram_fragmenter_t(const datagram_fragmenter_t&) = delete;
    datagram_fragmenter_t& operator=(const datagram_fragmenter_t&) = delete;

    // Whole datagrams in index order; none for an empty message.
    std::vector<base::shared_buffer_t> fragment(const base::shared_buffer_t& message) const;
    // The same for a message written after header_size bytes of room in
    // its own block: a message that fits one datagram gets its header in
    // that room and goes as it is, without a copy. A block no longer than
    // the room gives none.
    std::vector<base::shared_buffer_t> fragment_framed(base::shared_buffer_t framed) const;

    // True when the datagram was taken in (stored, a duplicate, or the
    // last piece of a message), false when it was refused. A completed
    // message goes to the sink, or without one as fragment_data_t to the
    // running fiber.
    bool reassemble(const base::shared_buffer_t& datagram, const vexnet::address_t& sender);

    void set_sink(sink_t sink) { sink_ = std::move(sink); }
    uint32_t pending_count() const { return uint32_t(pending_.size()); }
    uint64_t pending_bytes() const { return pending_bytes_; }
    uint32_t max_payload() const { return max_payload_; }

private:
    static void write_header(uint8_t* p, uint64_t id, uint16_t index, uint16_t count,
                             uint32_t length);

    struct pending_t {
        uint64_t id = 0;
        uint16_t count = 0;
        uint16_t received = 0;
        uint32_t bytes = 0;
        vexnet::address_t sender;
        std::vector<base::shared_buffer_t> slots;
        std::vector<uint8_t> filled;
        base::stopwatch_t age;
    };

    void expire();
    void drop_front(const char* why);
    void deliver(const base::shared_buffer_t& message, const vexnet::address_t& sender);
    void complete(pending_t& message);

    base::logger_t log_;
    uint32_t max_payload_;
    const base::clock_source_t* clock_;
    std::list<pending_t> pending_;
    uint64_t pending_bytes_ = 0;
    sink_t sink_;
};

}  // namespace discovery
