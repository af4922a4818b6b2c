// Texts the account cache reads from user.conf, which any process of the
// user may have written: the record's text form and the three stored
// values. Reading must not crash; a record read back from its own text
// form (when that form has no comma inside a text) reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "account/account_info.h"
#include "account/account_info_cache.h"
#include "base/log/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const base::string_t text =
        base::string_t::from_bytes(reinterpret_cast<const char*>(data + 1), uint32_t(size - 1));
    switch (data[0] % 4) {
    case 0: {
        account::account_info_t info;
        if (account::account_info_t::from_text(text, &info)) {
            account::account_info_t again;
            const base::string_t written = info.to_text();
            if (!account::account_info_t::from_text(written, &again))
                abort();
            if (again.to_text() != written)
                abort();
        }
        break;
    }
    case 1: {
        std::vector<uint8_t> methods;
        (void)account::account_info_cache_t::parse_auth_methods(text, methods);
        if (methods.size() > size)
            abort();
        break;
    }
    case 2: {
        const base::string_t value = account::account_info_cache_t::decode_value(text);
        if (value.length() > size)
            abort();
        break;
    }
    default: {
        // A value as stored, then read back: the same text, unless it holds
        // a NUL or starts with a byte-order mark, which reading drops.
        const base::string_t stored = account::account_info_cache_t::encode_value(text);
        const bool plain =
            std::memchr(text.c_str(), 0, text.length()) == nullptr &&
            !(text.length() >= 3 && std::memcmp(text.c_str(), "\xef\xbb\xbf", 3) == 0);
        if (plain && account::account_info_cache_t::decode_value(stored) != text)
            abort();
        break;
    }
    }
    return 0;
}
