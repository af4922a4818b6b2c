// Profile text forms come from user.conf lists (remembered sessions,
// invitations) and inside IPC 0x0d. Parsing may fail but never crash or
// allocate what the text does not hold; whatever parses writes back to a
// text that parses to the same record. Odd-sized inputs are taken as the
// text itself, even-sized ones as the bytes its hex stands for (so the
// stream's structure is reached, not only the hex check).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "base/text/string.h"
#include "service/admission/permission_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const base::string_t text =
        size % 2 ? base::string_t::from_bytes(reinterpret_cast<const char*>(data), uint32_t(size))
                 : base::to_hex(base::shared_buffer_t::from_bytes(data, uint32_t(size)));
    service::permission_profile_t profile;
    if (!profile.from_text(text)) {
        try {
            (void)service::permission_profile_t::decode(text);
            abort();  // decode must refuse what from_text refuses
        } catch (const base::strconv_exception_t&) {}
        return 0;
    }
    const base::string_t again = profile.to_text();
    service::permission_profile_t back;
    if (!back.from_text(again) || back.to_text() != again)
        abort();
    return 0;
}
