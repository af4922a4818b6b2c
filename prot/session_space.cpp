#include "prot/session_space.h"

#include "base/prot/data_reader.h"
#include "prot/session_packet.h"

namespace prot {

bool is_sequenced_session_code(uint8_t code) {
    for (uint8_t c : sequenced_session_codes)
        if (c == code)
            return true;
    return false;
}

bool bytes_remain(const base::prot::data_reader_t& reader) {
    return !reader.failed() && reader.remaining() > 0;
}

bool word_remains(const base::prot::data_reader_t& reader) {
    return !reader.failed() && reader.remaining() > 3;
}

bool count_fits(base::prot::data_reader_t& reader, uint64_t count, uint32_t min_size) {
    if (reader.failed())
        return false;
    if (count * min_size > reader.remaining()) {
        reader.on_overflow();
        return false;
    }
    return true;
}

}  // namespace prot
