// Decodes outside text as hex and as base32. Neither may crash; whatever
// decodes encodes back to the same text (upper-case hex folded to lower
// case; base32 whose last group carries no spare bits).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "base/text/string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const base::shared_buffer_t input = base::shared_buffer_t::from_bytes(data, uint32_t(size));

    const base::shared_buffer_t bytes = base::from_base32(input);
    const base::shared_buffer_t text = base::to_base32(bytes);
    if (bytes.size() != size * 5 / 8 && bytes.size() != 0)
        abort();
    if (bytes.size() != 0 && text.size() == size && memcmp(text.data(), data, size) != 0 &&
        (size * 5) % 8 == 0)
        abort();
    if (base::from_base32(text).not_equals(bytes))
        abort();

    const base::string_t hex =
        base::string_t::from_bytes(reinterpret_cast<const char*>(data), uint32_t(size));
    const base::shared_buffer_t decoded = base::from_hex(hex);
    if (decoded.has_storage()) {
        if (decoded.size() * 2 != size)
            abort();
        const base::string_t back = base::to_hex(decoded);
        for (size_t i = 0; i < size; ++i)
            if (back.c_str()[i] != tolower(data[i]))
                abort();
    }
    return 0;
}
