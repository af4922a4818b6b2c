// Roster requests 0x1b a client sends the relay. Whatever the bytes, the
// relay's reader must not crash or allocate beyond them; the request is
// served twice, so a second request of the same bytes finds the state the
// first one left.
#include <cstddef>
#include <cstdint>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "relay/relay_roster.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    relay::roster_store_t store;
    for (int round = 0; round < 2; ++round) {
        base::prot::data_reader_be_t reader(data, uint32_t(size));
        base::shared_buffer_t answer;
        store.answer(7, reader, answer);
    }
    return 0;
}
