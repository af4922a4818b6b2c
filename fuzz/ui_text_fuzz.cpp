// The bandwidth-limit text of a support command, as a supporter's side
// sends it: any bytes must give false or two values, never a crash or a
// value that lost its high bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text/string.h"
#include "ui/front_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::string_t text =
        base::string_t::from_bytes(reinterpret_cast<const char*>(data), uint32_t(size));
    uint32_t limit = 7, after = 9;
    if (ui::parse_bandwidth_limit(text, limit, after)) {
        if (limit == 0xFFFFFFFFu || after == 0xFFFFFFFFu)
            abort();
    }
    return 0;
}
