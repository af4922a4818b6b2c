// tests/prot/packet_wire.h: packets to their wire bytes and back, for the
// packet tables of the prot tests.
#pragma once

#include <cstdint>
#include <vector>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/packet.h"
#include "prot/packet_sink.h"

namespace test {

using bytes_t = std::vector<uint8_t>;

inline bytes_t bytes_of(const base::prot::byte_buffer_t& buffer) {
    const uint8_t* p = buffer.read_pointer();
    return p ? bytes_t(p, p + buffer.readable()) : bytes_t();
}

// The type byte and the body.
inline bytes_t wire_of(const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    return bytes_of(buffer);
}

// The body alone.
inline bytes_t body_of(const prot::packet_t& packet) {
    bytes_t wire = wire_of(packet);
    return bytes_t(wire.begin() + 1, wire.end());
}

// The bytes `write` puts through a big-endian writer.
template <typename F>
bytes_t written(F&& write) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    write(writer);
    return bytes_of(buffer);
}

// Decodes a body into `packet`; false when the reader failed. `left` gets
// the bytes the decoder did not read.
template <typename P>
bool read_body(const bytes_t& body, P& packet, uint32_t* left = nullptr) {
    base::prot::data_reader_be_t reader(body.data(), uint32_t(body.size()));
    packet.deserialise(reader);
    if (left)
        *left = reader.remaining();
    return !reader.failed();
}

// A mailbox channel in memory: records each packet sent as its wire bytes
// (type byte and body) with its class and channel, and delivers wire bytes
// to what is subscribed.
class memory_parent_t : public prot::packet_sink_t, public prot::packet_source_t {
public:
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) override {
        sent.push_back(wire_of(packet));
        classes.push_back(send_class);
        channels.push_back(channel);
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& handler) override {
        handler.attach(dispatcher);
        handlers.add(handler);
    }
    void unsubscribe(const base::prot::packet_handler_t& handler) override {
        dispatcher.remove_handler(handler.type());
        handlers.remove(handler);
    }
    void deliver(const bytes_t& wire) {
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        if (prot::packet_ref_t p = dispatcher.dispatch(reader))
            handlers.dispatch(*p);
    }

    std::vector<bytes_t> sent;
    std::vector<uint8_t> classes;
    std::vector<int32_t> channels;
    base::prot::message_dispatcher_t dispatcher;
    base::prot::packet_handler_table_t handlers;
};

}  // namespace test
