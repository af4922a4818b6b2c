// base/text/char2b_text.h: text as pairs of bytes, high byte first, the layout
// of the X server's two-byte characters (Xlib's XChar2b). No X types here:
// the X layer hands `data()` to Xlib as it stands.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"

namespace base {

struct char2b_t {
    uint8_t byte1 = 0;  // bits 15-8 of the code point
    uint8_t byte2 = 0;  // bits 7-0
};
static_assert(sizeof(char2b_t) == 2, "laid out as XChar2b");

class char2b_text_t {
public:
    char2b_text_t() = default;

    // Code points 1 to 0xFFFF become one character each; characters beyond
    // the Basic Multilingual Plane are left out without a replacement. The
    // text ends at a byte that starts no UTF-8 character or at a sequence
    // the end cuts off.
    static char2b_text_t from_utf8(const string_t& text);

    const char2b_t* data() const { return chars_.data(); }
    uint32_t count() const { return uint32_t(chars_.size()); }
    uint32_t capacity() const { return uint32_t(chars_.capacity()); }
    // Releases the characters; count and capacity become 0.
    void free();

private:
    std::vector<char2b_t> chars_;
};

}  // namespace base
