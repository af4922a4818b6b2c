// fuzz/decode_fields.h: a packet's fields read from the fuzz input, as a
// decoder of that class reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"

namespace fuzz {

// True when `packet` read all it needed without failing or throwing.
template <typename P>
bool decode_fields(const uint8_t* data, size_t size, P& packet) {
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    try {
        packet.deserialise(reader);
    } catch (const base::exception_t&) {
        return false;
    }
    return !reader.failed();
}

}  // namespace fuzz
