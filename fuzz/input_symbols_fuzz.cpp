// Reads bytes as an XKB symbols name (an atom name any X client can set)
// and as a code point handed to the typing checks. Nothing may crash; every
// layout is a piece of one "+"-separated part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text/string.h"
#include "input/keyboard.h"
#include "input/layout_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const base::string_t text =
        base::string_t::from_bytes(reinterpret_cast<const char*>(data), uint32_t(size));
    for (const input::keyboard_layout_t& l : input::parse_symbols_name(text)) {
        if (l.layout.length() > size || l.variant.length() > size ||
            l.name.length() > l.layout.length() + l.variant.length() + 1)
            abort();
        if (memchr(l.layout.c_str(), '+', l.layout.length()))
            abort();
        (void)input::layout_id_of(l);
    }
    if (size >= 4) {
        uint32_t code_point = 0;
        memcpy(&code_point, data, 4);
        if (input::is_typable_code_point(code_point) &&
            (code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)))
            abort();
        (void)input::translate_keysym(code_point, uint8_t(data[size - 1]));
    }
    return 0;
}
