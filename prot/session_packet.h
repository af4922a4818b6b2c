// prot/session_packet.h: what the session packet classes share: the base
// of the classes that carry an 8-bit sequence number, and the tests for
// the optional trailing fields that older peers leave out.
#pragma once

#include <cstdint>

#include "prot/packet.h"

namespace base::prot {
class data_reader_t;
}

namespace prot {

// Overrides the sequence hooks: sequence() is the byte, sequence_count()
// 1, is_sequenced() true.
class sequenced_packet_t : public packet_t {
public:
    using packet_t::packet_t;
    uint32_t sequence() const override { return sequence_; }
    void set_sequence(uint8_t value) override { sequence_ = value; }
    uint32_t sequence_count() const override { return 1; }
    bool is_sequenced() const override { return true; }

protected:
    uint8_t sequence_ = 0;
};

// An optional trailing field is read only when bytes remain (a reader
// that cannot tell counts as having some); a trailing 32-bit field of the
// "more than 3 bytes" kind only when at least 4 remain.
bool bytes_remain(const base::prot::data_reader_t& reader);
bool word_remains(const base::prot::data_reader_t& reader);

// Fails the reader unless `count` elements of at least `min_size` bytes
// each fit in what remains; true when they do. Checked before anything is
// reserved for them.
[[nodiscard]] bool count_fits(base::prot::data_reader_t& reader, uint64_t count, uint32_t min_size);

}  // namespace prot
