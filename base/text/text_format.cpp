#include "base/text/text_format.h"

namespace base {

string_t format_thousands(uint32_t value) {
    if (value < 1000000u)
        return string_t::format("%u", value);
    // At most four groups for 32 bits.
    uint32_t groups[4];
    int n = 0;
    while (value >= 1000u) {
        groups[n++] = value % 1000u;
        value /= 1000u;
    }
    string_t out = string_t::format("%d", int(value));
    while (n > 0)
        out.append(string_t::format(" %03d", int(groups[--n])));
    return out;
}

string_t format_uuid(const uint8_t bytes[16]) {
    static const char hex[] = "0123456789abcdef";
    char text[36];
    char* o = text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)  // groups of 4-2-2-2-6 bytes
            *o++ = '-';
        *o++ = hex[bytes[i] >> 4];
        *o++ = hex[bytes[i] & 15];
    }
    return string_t::from_bytes(text, sizeof text);
}

string_t escape_text(const string_t& text) {
    string_t out;
    const char* p = text.c_str();
    uint32_t n = text.length();
    uint32_t run = 0;  // start of the bytes not yet copied
    for (uint32_t i = 0; i < n; ++i) {
        const char* rep = nullptr;
        switch (p[i]) {
        case '\n': rep = "\\n"; break;
        case '\r': rep = "\\r"; break;
        case '\\': rep = "\\\\"; break;
        case '"': rep = "\\\""; break;
        default: continue;
        }
        out.append(p + run, i - run);
        out.append(rep, 2);
        run = i + 1;
    }
    out.append(p + run, n - run);
    return out;
}

}  // namespace base
