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

}  // namespace test
