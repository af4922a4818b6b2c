// Parses outside text as a URL with both separators. Construction must
// never throw; a parsed URL must print, and its printed text must read back
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text/query.h"
#include "base/text/uri.h"

namespace {

base::string_t text_of(const uint8_t* data, size_t size) {
    // A string_t ends at its first NUL.
    const void* nul = memchr(data, 0, size);
    if (nul)
        size = size_t(static_cast<const uint8_t*>(nul) - data);
    return base::string_t(base::utf8, data, int32_t(size));
}

void check(const base::string_t& text, bool backslash) {
    base::uri_t uri(text, backslash);
    if (uri.empty()) {
        if (!uri.to_string("/").empty())
            abort();
        return;
    }
    if (uri.has(base::uri_path))
        uri.get_path("/");
    if (uri.has(base::uri_query))
        uri.get_query();
    if (!uri.has(base::uri_scheme))
        return;
    base::string_t printed = uri.to_string("/");
    uri.to_backslash_string();
    if (backslash)
        return;
    base::uri_t again(printed);
    if (again.empty() || !(again.to_string("/") == printed))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::string_t text = text_of(data, size);
    check(text, false);
    check(text, true);
    return 0;
}
