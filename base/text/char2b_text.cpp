#include "base/text/char2b_text.h"

#include "base/errors/exception.h"
#include "base/text/string_view.h"

namespace base {

char2b_text_t char2b_text_t::from_utf8(const string_t& text) {
    char2b_text_t out;
    out.chars_.reserve(text.length());
    utf8_cursor_t cursor(text);
    try {
        for (uint32_t c = cursor.current(); c != 0; cursor.advance(), c = cursor.current()) {
            if (c > 0xFFFF)
                continue;
            out.chars_.push_back(char2b_t{uint8_t(c >> 8), uint8_t(c & 0xFF)});
        }
    } catch (const exception_t&) {
        // a character cut off by the end: what came before stands
    }
    return out;
}

void char2b_text_t::free() { std::vector<char2b_t>().swap(chars_); }

}  // namespace base
