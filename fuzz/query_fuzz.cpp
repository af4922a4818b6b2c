// Parses outside text as a query. Only the parse error may escape; a parsed
// query holds unique, valid pairs and its printed text reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/errors/exception.h"
#include "base/text/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const void* nul = memchr(data, 0, size);
    if (nul)
        size = size_t(static_cast<const uint8_t*>(nul) - data);
    base::string_t text(base::utf8, data, int32_t(size));
    base::query_t query;
    try {
        query = base::query_t(text);
    } catch (const base::invalid_state_exception_t&) {
        return 0;
    }
    for (const base::query_pair_t& pair : query.pairs()) {
        if (!base::query_t::is_valid_pair(pair.key, pair.value))
            abort();
        if (!(query.get(pair.key) == pair.value))
            abort();  // first of its key
    }
    base::string_t printed = query.to_string();
    base::query_t again(printed);
    if (!(again.to_string() == printed) || again.count() != query.count())
        abort();
    // Adding a query to a copy of itself fails on the first pair, if any.
    base::query_t copy(query);
    try {
        copy.add_all(query);
        if (!query.empty())
            abort();
    } catch (const base::duplicate_key_exception_t&) {}
    return 0;
}
