#include "prot/packet.h"

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace prot {

packet_t::packet_t(uint16_t type_word) : type_(type_word) {}

packet_t::~packet_t() = default;

uint32_t packet_t::sequence() const { return UINT32_MAX; }

void packet_t::set_sequence(uint8_t) {}

uint32_t packet_t::sequence_count() const { return UINT32_MAX; }

bool packet_t::is_sequenced() const { return false; }

void packet_t::write_revision(base::prot::data_writer_t& writer) const {
    writer.write_u8(revision());
}

void packet_t::serialise(base::prot::data_writer_t&) const {
    static const base::logger_t logger("packet");
    logger.explode("packet type %u cannot be serialised", unsigned(type_code()));
}

void packet_t::deserialise(base::prot::data_reader_t&) {}

uint8_t packet_t::read_revision(base::prot::data_reader_t& reader, bool check) const {
    uint8_t received = revision();
    reader.read_u8(received);
    if (check && (received != revision() || reader.failed()))
        throw base::prot::invalid_revision_t(revision(), received);
    return received;
}

}  // namespace prot
