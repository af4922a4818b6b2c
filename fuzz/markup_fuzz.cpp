// Parses outside text as inline markup. Nothing may throw; every element
// consumes at least one byte, so a text of n bytes yields at most n
// elements; an invalid element is always the last one and has no text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > base::markup_parser_t::max_input_bytes)
        return 0;
    base::markup_parser_t parser(
        base::string_view_t::from_data(reinterpret_cast<const char*>(data), uint32_t(size)));
    size_t count = 0;
    bool invalid_seen = false;
    for (; parser.has_element(); parser.next()) {
        base::ref_ptr_t<base::markup_node_t> e = parser.element();
        if (invalid_seen || ++count > size)
            abort();
        if (e->kind == base::markup_invalid) {
            invalid_seen = true;
            if (!e->text.empty())
                abort();
        }
        if (e->kind > base::markup_skipped)
            abort();
        if (e->kind == base::markup_link && e->as_link() == nullptr)
            abort();
    }
    return 0;
}
