// prot/packet.h: the base of every packet class: a reference-counted
// object with a 16-bit type word (high byte the type code that travels as
// the packet's type byte, low byte the class's revision).
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace prot {

class packet_t : public base::ref_counted_t {
public:
    // A new packet has reference count 0.
    explicit packet_t(uint16_t type_word);
    static constexpr uint16_t make_type_word(uint8_t code, uint8_t revision) {
        return uint16_t(uint16_t(code) << 8 | revision);
    }
    ~packet_t() override;

    uint16_t type_word() const { return type_; }
    // The type byte on the wire.
    uint8_t type_code() const { return uint8_t(type_ >> 8); }
    uint8_t revision() const { return uint8_t(type_ & 0xff); }

    // Sequence hooks: only classes that carry an 8-bit sequence number
    // override them. Base: sequence and sequence_count all ones (255 as
    // an 8-bit number), set_sequence does nothing, not sequenced.
    virtual uint32_t sequence() const;
    virtual void set_sequence(uint8_t value);
    virtual uint32_t sequence_count() const;
    virtual bool is_sequenced() const;

    // Writes the packet's fields (not the type byte). A class that does not
    // override it cannot be sent: the base logs at level explode.
    virtual void serialise(base::prot::data_writer_t& writer) const;
    // Reads the fields in serialise's order; the reader is left failed
    // when the bytes run out (the caller tests it once). Base: no fields.
    virtual void deserialise(base::prot::data_reader_t& reader);

    // The revision byte, for classes whose body starts with one.
    void write_revision(base::prot::data_writer_t& writer) const;
    // One byte through read_u8 (the packet's own revision when the read
    // does nothing). With `check`, a byte other than revision() or a
    // failed reader throws base::prot::invalid_revision_t carrying the
    // expected and the received revision.
    uint8_t read_revision(base::prot::data_reader_t& reader, bool check) const;

private:
    uint16_t type_;
};

using packet_ref_t = base::ref_ptr_t<packet_t>;

}  // namespace prot
