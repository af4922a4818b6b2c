#include "base/text/percent.h"

#include <array>
#include <cstring>

#include "base/errors/exception.h"
#include "base/text/encoding.h"

namespace base {
namespace {

enum : uint8_t {
    reserved = 1,   // the 22 bytes that always need encoding
    escape = 2,     // reserved plus %
    forbidden = 4,  // never allowed in a segment, key or value
    hex = 8,
};

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (unsigned char c : " <>#+{}|\\^~[]`;/?:@=&$")
        t[c] |= reserved | escape;
    t[0] = 0;  // the terminator of the literal above
    t['%'] |= escape;
    for (unsigned char c : "\t\n\"#*/<>?\\|")
        t[c] |= forbidden;
    t[0] = 0;
    for (int c = '0'; c <= '9'; ++c)
        t[c] |= hex;
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] |= hex;
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] |= hex;
    return t;
}

constexpr std::array<uint8_t, 256> classes = make_classes();

constexpr bool has(unsigned char c, uint8_t cls) { return (classes[c] & cls) != 0; }

// The value of the escape at p[0..2] when p[1] and p[2] are hex digits
// (the caller checked that two bytes follow), else -1.
int escape_value(const unsigned char* p) {
    int high = hex_digit_value(char(p[1]));
    int low = hex_digit_value(char(p[2]));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// An escape that is kept as written: its value is a byte of the escape set.
bool kept_escape(const unsigned char* p, const unsigned char* end) {
    if (end - p < 3)
        return false;
    int v = escape_value(p);
    return v >= 0 && has(static_cast<unsigned char>(v), escape);
}

}  // namespace

bool needs_percent_encoding(const string_t& text) {
    const uint32_t n = text.length();
    if (n == 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    const unsigned char* end = p + n;
    bool any_percent = false;
    for (const unsigned char* q = p; q < end; ++q) {
        if (has(*q, reserved))
            return true;
        any_percent |= *q == '%';
    }
    if (!any_percent)
        return false;
    // Only texts that end in an escape are walked; the rest go to the
    // encoder, which copies what it need not change.
    if (n < 3 || p[n - 3] != '%')
        return true;
    for (const unsigned char* q = p; q < end; ++q) {
        if (*q != '%')
            continue;
        if (!kept_escape(q, end))
            return true;
        q += 2;
    }
    return false;
}

string_t percent_encode(const string_t& text) {
    if (!needs_percent_encoding(text))
        return text;
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    const unsigned char* end = p + text.length();

    uint64_t out_length = 0;
    for (const unsigned char* q = p; q < end; ++q) {
        if (*q == '%' && kept_escape(q, end)) {
            out_length += 3;
            q += 2;
        } else {
            out_length += has(*q, escape) ? 3 : 1;
        }
    }
    if (out_length > uint64_t(INT32_MAX))
        throw out_of_memory_exception_t();

    static const char digits[] = "0123456789ABCDEF";
    string_t out = string_t::with_length(uint32_t(out_length));
    char* w = out.data();
    for (const unsigned char* q = p; q < end; ++q) {
        if (*q == '%' && kept_escape(q, end)) {
            *w++ = char(q[0]);
            *w++ = char(q[1]);
            *w++ = char(q[2]);
            q += 2;
        } else if (has(*q, escape)) {
            *w++ = '%';
            *w++ = digits[*q >> 4];
            *w++ = digits[*q & 15];
        } else {
            *w++ = char(*q);
        }
    }
    *w = 0;
    return out;
}

bool uri_text_is_clean(const char* data, uint32_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (uint32_t i = 0; i < length; ++i)
        if (has(p[i], forbidden))
            return false;
    return true;
}

bool uri_text_is_clean(const string_t& text) {
    return uri_text_is_clean(text.c_str(), text.length());
}

std::string percent_encode_unreserved(std::string_view text, const char* keep) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || (c && keep && std::strchr(keep, c))) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

string_t file_uri(const string_t& path) {
    if (path.c_str()[0] != '/')
        return string_t();
    return string_t(("file://" + percent_encode_unreserved(path.c_str(), "/")).c_str());
}

}  // namespace base
