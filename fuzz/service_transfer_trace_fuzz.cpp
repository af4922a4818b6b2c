// A session record from the peer or a local process as the file-transfer
// trace reads it: nothing may crash or allocate beyond the record, and an
// event names no more files than the record's bytes can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "service/sessions/transfer_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (base::log_set_max_level(base::log_crash), true);
    (void)quiet;
    if (size > UINT32_MAX)
        return 0;
    const service::transfer_event_t event = service::read_transfer_event(data, uint32_t(size));
    if (event.kind == service::transfer_event_kind_t::none && !event.entries.empty())
        abort();
    // Each file takes at least 20 bytes of the record.
    if (event.entries.size() * 20 > size)
        abort();
    return 0;
}
