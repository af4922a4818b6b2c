// base/text/string.cpp: construction, comparison, editing and formatting of
// string_t. Search and the text-editing helpers live here too.
#include "base/text/string.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

#include "base/errors/exception.h"

namespace base {
namespace {

// Text arrays come from malloc so that append can grow them with realloc,
// which often extends in place: append loops then stay near linear while
// every array still holds exactly length + 1 bytes.
char* new_text(uint32_t length) {
    if (length == UINT32_MAX)
        throw std::bad_alloc();
    auto* text = static_cast<char*>(malloc(size_t(length) + 1));
    if (!text)
        throw std::bad_alloc();
    return text;
}

void free_text(char* text) { free(text); }

// Converts multibyte text (up to its NUL) to wide characters: at most
// `max` of them into `out`, or, with a null `out`, only counts them. Bytes
// the locale rejects become U+FFFD one by one, so every text converts.
size_t widen(const char* text, wchar_t* out, size_t max) {
    size_t fast = out ? mbstowcs(out, text, max) : mbstowcs(nullptr, text, 0);
    if (fast != size_t(-1))
        return fast;
    mbstate_t state{};
    const char* p = text;
    const char* end = text + strlen(text);
    size_t n = 0;
    while (p < end && (!out || n < max)) {
        wchar_t wc = 0;
        size_t k = mbrtowc(&wc, p, size_t(end - p), &state);
        if (k == size_t(-1) || k == size_t(-2)) {
            wc = 0xFFFD;
            k = 1;
            state = mbstate_t{};
        } else if (k == 0) {
            break;
        }
        if (out)
            out[n] = wc;
        ++n;
        p += k;
    }
    return n;
}

// Unicode scalar values only: the C library's UTF-8 writes values up to
// 0x7FFFFFFF as up to six bytes, which no UTF-8 reader accepts.
bool is_unicode_scalar(wchar_t wc) {
    int64_t v = int64_t(wc);
    return v >= 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

bool all_unicode_scalars(const wchar_t* wtext) {
    for (const wchar_t* p = wtext; *p; ++p)
        if (!is_unicode_scalar(*p))
            return false;
    return true;
}

// Converts wide text (up to its NUL) to a new multibyte array; characters
// the locale cannot represent and values that are not Unicode scalar
// values become '?'.
char* narrow(const wchar_t* wtext, uint32_t& length) {
    size_t n = all_unicode_scalars(wtext) ? wcstombs(nullptr, wtext, 0) : size_t(-1);
    if (n != size_t(-1)) {
        char* text = new_text(uint32_t(n));
        wcstombs(text, wtext, n + 1);
        text[n] = 0;
        length = uint32_t(n);
        return text;
    }
    char piece[MB_LEN_MAX];
    size_t total = 0;
    for (const wchar_t* p = wtext; *p; ++p) {
        mbstate_t state{};
        size_t k = is_unicode_scalar(*p) ? wcrtomb(piece, *p, &state) : size_t(-1);
        total += k == size_t(-1) ? 1 : k;
    }
    char* text = new_text(uint32_t(total));
    char* out = text;
    for (const wchar_t* p = wtext; *p; ++p) {
        mbstate_t state{};
        size_t k = is_unicode_scalar(*p) ? wcrtomb(out, *p, &state) : size_t(-1);
        if (k == size_t(-1)) {
            *out = '?';
            k = 1;
        }
        out += k;
    }
    *out = 0;
    length = uint32_t(total);
    return text;
}

// The new array and length for set_encoded; null text for an invalid kind.
char* encoded_text(encoding_t kind, const void* data, int32_t length, uint32_t& count) {
    count = 0;
    if (!data) {
        char* text = new_text(0);
        text[0] = 0;
        return text;
    }
    const char* bytes = static_cast<const char*>(data);
    switch (kind) {
    case utf8_bom:
        if (length > 2 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
            bytes += 3;
            length -= 3;
        }
        [[fallthrough]];
    case utf8: {
        if (length < 0) {
            count = uint32_t(strlen(bytes));
        } else {
            count = uint32_t(length);
            if (count >= 1 && bytes[count - 1] == 0)
                --count;
        }
        char* text = new_text(count);
        memcpy(text, bytes, count);
        text[count] = 0;
        return text;
    }
    case wide: {
        const wchar_t* wtext = static_cast<const wchar_t*>(data);
        if (length < 0)
            return narrow(wtext, count);
        size_t chars = size_t(length) / sizeof(wchar_t);
        size_t n = 0;
        while (n < chars && wtext[n] != 0)
            ++n;
        if (n < chars)
            return narrow(wtext, count);
        // No NUL within the given length: the character after it is not
        // ours to read, so convert from a terminated copy.
        std::unique_ptr<wchar_t[]> terminated(new wchar_t[n + 1]);
        wmemcpy(terminated.get(), wtext, n);
        terminated[n] = 0;
        return narrow(terminated.get(), count);
    }
    }
    return nullptr;
}

}  // namespace

string_t::string_t() : length_(0), text_(new_text(0)) { text_[0] = 0; }

string_t::string_t(const char* text) { set_encoded(utf8, text, -1); }

string_t::string_t(const wchar_t* text) { set_encoded(wide, text, -1); }

string_t::string_t(encoding_t kind, const void* data, int32_t length) {
    set_encoded(kind, data, length);
}

string_t::string_t(const string_t& other) : length_(other.length_) {
    if (other.text_) {
        text_ = new_text(length_);
        memcpy(text_, other.text_, size_t(length_) + 1);
    }
}

string_t::string_t(string_t&& other) noexcept : length_(other.length_), text_(other.text_) {
    other.length_ = 0;
    other.text_ = nullptr;
}

string_t::~string_t() { free_text(text_); }

string_t& string_t::operator=(const string_t& other) {
    if (this != &other) {
        string_t copy(other);
        swap(copy);
    }
    return *this;
}

string_t& string_t::operator=(string_t&& other) noexcept {
    swap(other);
    return *this;
}

string_t& string_t::operator=(const char* text) {
    set_encoded(utf8, text, -1);
    return *this;
}

string_t& string_t::operator=(const wchar_t* text) {
    set_encoded(wide, text, -1);
    return *this;
}

string_t string_t::with_length(uint32_t n) {
    string_t s;
    free_text(s.text_);
    s.text_ = nullptr;
    s.text_ = new_text(n);
    s.length_ = n;
    return s;
}

void string_t::swap(string_t& other) noexcept {
    std::swap(length_, other.length_);
    std::swap(text_, other.text_);
}

void string_t::set_encoded(encoding_t kind, const void* data, int32_t length) {
    // The new text is built before the old array goes, since `data` may
    // point into it (s = s.c_str() + 1).
    uint32_t count = 0;
    char* text = encoded_text(kind, data, length, count);
    free_text(text_);
    text_ = text;
    length_ = count;
}

void string_t::clear() {
    length_ = 0;
    if (text_)
        text_[0] = 0;
}

void string_t::wipe() {
    if (text_) {
        volatile char* p = text_;
        for (uint32_t i = 0; i < length_; ++i)
            p[i] = 0;
    }
    length_ = 0;
}

char string_t::at(uint32_t pos) const {
    if (!text_ || pos > length_)
        throw invalid_argument_exception_t("idx", pos);
    return text_[pos];
}

int string_t::compare(const string_t& other, uint32_t mode) const {
    switch (mode & 0xff) {
    case 1:
    case 3: return strcoll(c_str(), other.c_str());
    case 2: return strcasecmp(c_str(), other.c_str());
    default: return strcmp(c_str(), other.c_str());
    }
}

bool string_t::equals(const string_t& other) const {
    return length_ == other.length_ && strcmp(c_str(), other.c_str()) == 0;
}

bool string_t::not_equals(const string_t& other) const {
    return strcmp(c_str(), other.c_str()) != 0;
}

string_t& string_t::append(const string_t& other) { return append(other.text_, other.length_); }

string_t& string_t::append(const char* text) {
    return text ? append(text, uint32_t(strlen(text))) : *this;
}

string_t& string_t::append(const char* bytes, uint32_t count) {
    if (count == 0)
        return *this;
    const uint64_t total = uint64_t(length_) + count;
    if (total >= UINT32_MAX)
        throw std::bad_alloc();
    // The bytes may lie in our own text, which realloc may move.
    const auto address = reinterpret_cast<uintptr_t>(bytes);
    const auto own = reinterpret_cast<uintptr_t>(text_);
    const bool inside = text_ && address >= own && address <= own + length_;
    auto* text = static_cast<char*>(realloc(text_, size_t(total) + 1));
    if (!text)
        throw std::bad_alloc();
    text_ = text;
    if (inside)
        bytes = text + (address - own);
    memcpy(text + length_, bytes, count);
    text[total] = 0;
    length_ = uint32_t(total);
    return *this;
}

uint32_t string_t::encode_to(encoding_t kind, void* destination, uint32_t size) const {
    switch (kind) {
    case utf8:
    case utf8_bom: {
        if (!destination || size == 0)
            return length_ + 1;
        uint32_t n = length_ < size - 1 ? length_ : size - 1;
        char* out = static_cast<char*>(destination);
        if (n)
            memcpy(out, text_, n);
        out[n] = 0;
        return 0;
    }
    case wide: {
        if (!destination || size < sizeof(wchar_t))
            return uint32_t((widen(c_str(), nullptr, 0) + 1) * sizeof(wchar_t));
        size_t max = size / sizeof(wchar_t) - 1;
        if (reinterpret_cast<uintptr_t>(destination) % alignof(wchar_t) == 0) {
            wchar_t* out = static_cast<wchar_t*>(destination);
            out[widen(c_str(), out, max)] = 0;
        } else {
            // A byte buffer at an odd address: convert aside, then copy.
            std::unique_ptr<wchar_t[]> aside(new wchar_t[max + 1]);
            aside[widen(c_str(), aside.get(), max)] = 0;
            memcpy(destination, aside.get(), (max + 1) * sizeof(wchar_t));
        }
        return 0;
    }
    }
    return 0;
}

bool string_t::match_wildcard(const string_t& pattern) const {
    const char* t = c_str();
    const char* p = pattern.c_str();
    while (*t && *p != '*') {
        if (*p != *t && *p != '?')
            return false;
        ++p;
        ++t;
    }
    const char* star = nullptr;
    const char* restart = nullptr;
    while (*t) {
        if (*p == '*') {
            if (!*++p)
                return true;
            star = p;
            restart = t + 1;
        } else if (*p == *t || *p == '?') {
            ++p;
            ++t;
        } else {
            p = star;
            t = restart++;
        }
    }
    while (*p == '*')
        ++p;
    return !*p;
}

bool string_t::matches_at(const string_t& pattern, uint32_t pos) const {
    if (!text_)
        throw invalid_argument_exception_t("idx", pos);
    if (uint64_t(pos) + pattern.length_ > length_)
        return false;
    return pattern.length_ == 0 || memcmp(text_ + pos, pattern.text_, pattern.length_) == 0;
}

int32_t string_t::find(const string_t& pattern, uint32_t start) const {
    if (start >= length_)
        return -1;
    if (pattern.length_ == 0)
        return int32_t(start);
    const char* hit = strstr(text_ + start, pattern.c_str());
    return hit ? int32_t(hit - text_) : -1;
}

int32_t string_t::rfind(const string_t& pattern, uint32_t start) const {
    if (start >= length_)
        return -1;
    if (pattern.length_ == 0)
        return int32_t(length_);
    // Both texts end at their first NUL, as in find.
    size_t text_length = strlen(text_);
    size_t pattern_length = strlen(pattern.text_);
    if (pattern_length == 0)
        return int32_t(start);
    if (pattern_length > text_length)
        return -1;
    for (size_t p = text_length - pattern_length + 1; p-- > start;)
        if (memcmp(text_ + p, pattern.text_, pattern_length) == 0)
            return int32_t(p);
    return -1;
}

string_t string_t::substr(uint32_t start, int32_t count) const {
    if (start > length_)
        start = length_;
    uint32_t n = length_ - start;
    if (count >= 0 && uint64_t(start) + uint32_t(count) <= length_)
        n = uint32_t(count);
    string_t out = with_length(n);
    if (n)
        memcpy(out.text_, text_ + start, n);
    out.text_[n] = 0;
    return out;
}

string_t string_t::quoted(char ch) const { return format("%c%s%c", ch, c_str(), ch); }

string_t string_t::unquote(char ch) const {
    if (length_ >= 2 && text_[0] == ch && text_[length_ - 1] == ch)
        return substr(1, int32_t(length_ - 2));
    return *this;
}

string_t string_t::escape() const {
    if (!text_)
        throw invalid_argument_exception_t("idx", 0);
    uint32_t extra = 0;
    for (uint32_t i = 0; i < length_; ++i) {
        char c = text_[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\')
            ++extra;
    }
    if (extra == 0)
        return *this;
    string_t out = with_length(length_ + extra);
    char* o = out.text_;
    for (uint32_t i = 0; i < length_; ++i) {
        char c = text_[i];
        switch (c) {
        case '\t':
            *o++ = '\\';
            *o++ = 't';
            break;
        case '\n':
            *o++ = '\\';
            *o++ = 'n';
            break;
        case '\r':
            *o++ = '\\';
            *o++ = 'r';
            break;
        case '"':
            *o++ = '\\';
            *o++ = '"';
            break;
        case '\\':
            *o++ = '\\';
            *o++ = '\\';
            break;
        default: *o++ = c;
        }
    }
    *o = 0;
    return out;
}

string_t string_t::unescape() const {
    if (!text_)
        throw invalid_argument_exception_t("idx", 0);
    // Never longer than the input.
    std::unique_ptr<char[]> buffer(new char[size_t(length_) + 1]);
    char* o = buffer.get();
    for (uint32_t i = 0; i < length_;) {
        char c = text_[i];
        if (c != '\\' || i + 1 >= length_) {
            *o++ = c;
            ++i;
            continue;
        }
        char next = text_[i + 1];
        switch (next) {
        case '"':
            *o++ = '"';
            i += 2;
            continue;
        case '\\':
            *o++ = '\\';
            i += 2;
            continue;
        case 'n':
            *o++ = '\n';
            i += 2;
            continue;
        case 'r':
            *o++ = '\r';
            i += 2;
            continue;
        case 't':
            *o++ = '\t';
            i += 2;
            continue;
        case 'u': {
            uint32_t digits = length_ - (i + 2) < 4 ? length_ - (i + 2) : 4;
            char number[5] = {};
            memcpy(number, text_ + i + 2, digits);
            char* parsed_end = nullptr;
            unsigned long value = strtoul(number, &parsed_end, 16);
            if (digits > 0 && parsed_end == number + digits) {
                *o++ = char(value & 0xff);
                i += 2 + digits;
                continue;
            }
            break;
        }
        default: break;
        }
        *o++ = '\\';
        *o++ = next;
        i += 2;
    }
    return string_t::from_bytes(buffer.get(), uint32_t(o - buffer.get()));
}

string_t string_t::from_bytes(const char* bytes, uint32_t count) {
    string_t out = with_length(count);
    if (count)
        memcpy(out.text_, bytes, count);
    out.text_[count] = 0;
    return out;
}

string_t& string_t::append_separated(const string_t& text, const string_t& separator) {
    if (length_ && separator.length_)
        append(separator);
    return append(text);
}

void string_t::replace_char(char from, char to) {
    for (uint32_t i = 0; i < length_; ++i)
        if (text_[i] == from)
            text_[i] = to;
}

void string_t::replace_char_with_text(char ch, const string_t& text) {
    if (!text_)
        throw invalid_argument_exception_t("idx", 0);
    uint64_t hits = 0;
    for (uint32_t i = 0; i < length_; ++i)
        hits += text_[i] == ch;
    if (hits == 0)
        return;
    uint64_t total = length_ - hits + hits * text.length_;
    if (total > UINT32_MAX - 1)
        throw out_of_memory_exception_t();
    string_t out = with_length(uint32_t(total));
    char* o = out.text_;
    for (uint32_t i = 0; i < length_; ++i) {
        if (text_[i] != ch) {
            *o++ = text_[i];
        } else if (text.length_) {
            memcpy(o, text.text_, text.length_);
            o += text.length_;
        }
    }
    *o = 0;
    swap(out);
}

void string_t::replace_all(const string_t& pattern, const string_t& replacement) {
    if (pattern.length_ == 0 || pattern.length_ > length_)
        return;
    std::string out;
    uint32_t from = 0;
    bool changed = false;
    while (from + pattern.length_ <= length_) {
        const void* hit = memmem(text_ + from, length_ - from, pattern.text_, pattern.length_);
        if (!hit)
            break;
        uint32_t at_pos = uint32_t(static_cast<const char*>(hit) - text_);
        out.append(text_ + from, at_pos - from);
        out.append(replacement.c_str(), replacement.length_);
        from = at_pos + pattern.length_;
        changed = true;
    }
    if (!changed)
        return;
    out.append(text_ + from, length_ - from);
    if (out.size() > UINT32_MAX - 1)
        throw out_of_memory_exception_t();
    string_t result = from_bytes(out.data(), uint32_t(out.size()));
    swap(result);
}

void string_t::collapse_doubled(char ch, bool drop_single) {
    if (!text_)
        return;
    char* o = text_;
    for (uint32_t i = 0; i < length_;) {
        if (text_[i] != ch) {
            *o++ = text_[i++];
        } else if (i + 1 < length_ && text_[i + 1] == ch) {
            *o++ = ch;
            i += 2;
        } else {
            if (!drop_single)
                *o++ = ch;
            ++i;
        }
    }
    uint32_t n = uint32_t(o - text_);
    if (n == length_)
        return;
    // Exact size, as after every change of length.
    string_t out = from_bytes(text_, n);
    swap(out);
}

void string_t::capitalize() {
    if (length_)
        text_[0] = char(toupper(static_cast<unsigned char>(text_[0])));
}

void string_t::to_camel_case() {
    if (!text_)
        return;
    std::string out;
    out.reserve(length_);
    for (uint32_t i = 0; i < length_;) {
        if (text_[i] == '_') {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < length_ && text_[j] != '_')
            ++j;
        out.push_back(char(toupper(static_cast<unsigned char>(text_[i]))));
        out.append(text_ + i + 1, j - i - 1);
        i = j;
    }
    string_t result = from_bytes(out.data(), uint32_t(out.size()));
    swap(result);
}

namespace {

void map_case(string_t& s, wint_t (*map)(wint_t)) {
    uint32_t bytes = s.encode_to(wide, nullptr, 0);
    std::unique_ptr<wchar_t[]> text(new wchar_t[bytes / sizeof(wchar_t)]);
    s.encode_to(wide, text.get(), bytes);
    for (wchar_t* p = text.get(); *p; ++p)
        *p = wchar_t(map(wint_t(*p)));
    s.set_encoded(wide, text.get(), -1);
}

}  // namespace

void string_t::to_lower() { map_case(*this, towlower); }
void string_t::to_upper() { map_case(*this, towupper); }

bool operator==(const string_t& a, const string_t& b) { return a.equals(b); }
bool operator!=(const string_t& a, const string_t& b) { return a.not_equals(b); }
bool operator<(const string_t& a, const string_t& b) { return a.compare(b) < 0; }
bool operator<=(const string_t& a, const string_t& b) { return a.compare(b) <= 0; }
bool operator>(const string_t& a, const string_t& b) { return a.compare(b) > 0; }
bool operator>=(const string_t& a, const string_t& b) { return a.compare(b) >= 0; }
bool operator==(const string_t& s, const char* cstr) {
    // As equals with a string built from cstr, without building it.
    if (!cstr)
        cstr = "";
    return s.length() == strlen(cstr) && strcmp(s.c_str(), cstr) == 0;
}
bool operator!=(const string_t& s, const char* cstr) {
    return strcmp(cstr ? cstr : "", s.c_str()) != 0;
}
bool operator==(const char* cstr, const string_t& s) { return s == cstr; }
bool operator!=(const char* cstr, const string_t& s) { return s != cstr; }
bool operator==(const string_t& s, const wchar_t* wcstr) { return s.equals(string_t(wcstr)); }
bool operator!=(const string_t& s, const wchar_t* wcstr) { return s.not_equals(string_t(wcstr)); }

string_t operator+(const string_t& a, const string_t& b) {
    string_t out(a);
    out.append(b);
    return out;
}
string_t operator+(const string_t& a, const char* cstr) {
    string_t out(a);
    out.append(cstr);
    return out;
}
string_t operator+(const string_t& a, const wchar_t* wcstr) { return a + string_t(wcstr); }

bool equals_cstr(const char* cstr, const string_t& s) { return s == cstr; }
bool not_equals_cstr(const char* cstr, const string_t& s) { return s != cstr; }
bool equals_wide_cstr(const wchar_t* wcstr, const string_t& s) { return s == wcstr; }
bool not_equals_wide_cstr(const wchar_t* wcstr, const string_t& s) { return s != wcstr; }
string_t concat(const string_t& a, const string_t& b) { return a + b; }
string_t concat_cstr(const string_t& a, const char* cstr) { return a + cstr; }
string_t concat_wide_cstr(const string_t& a, const wchar_t* wcstr) { return a + wcstr; }

namespace {

template <typename char_t>
char_t* rewrite(const char_t* fmt, char_t* out, size_t out_size) {
    if (out_size == 0)
        return out;
    size_t n = 0;
    while (fmt[n] && n + 1 < out_size) {
        out[n] = fmt[n];
        ++n;
    }
    out[n] = 0;
    for (size_t i = 0; i < n;) {
        if (out[i] != '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < n && (out[j] == '-' || out[j] == '.' || out[j] == '$' ||
                         (out[j] >= '0' && out[j] <= '9') || out[j] == 'h' || out[j] == 'l'))
            ++j;
        if (j >= n)
            break;
        if (out[j] == 'S')
            out[j] = 's';
        i = j + 1;
    }
    return out;
}

}  // namespace

char* rewrite_string_conversions(const char* fmt, char* out, size_t out_size) {
    return rewrite(fmt, out, out_size);
}

wchar_t* rewrite_string_conversions(const wchar_t* fmt, wchar_t* out, size_t out_count) {
    return rewrite(fmt, out, out_count);
}

string_t string_t::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    string_t out = vformat(fmt, args);
    va_end(args);
    return out;
}

string_t string_t::vformat(const char* fmt, va_list args) {
    size_t fmt_len = strlen(fmt);
    char small_fmt[256];
    std::unique_ptr<char[]> big_fmt;
    char* fmt_copy = small_fmt;
    if (fmt_len >= sizeof small_fmt) {
        big_fmt.reset(new char[fmt_len + 1]);
        fmt_copy = big_fmt.get();
    }
    rewrite(fmt, fmt_copy, fmt_len + 1);

    // An attempt with capacity c passes c - 1 and holds at most c - 2 bytes
    // of output; capacities double from 1024 to 32 MiB (16 attempts).
    constexpr size_t first_capacity = 1024;
    constexpr size_t last_capacity = first_capacity << 15;
    char inline_buffer[first_capacity];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(inline_buffer, first_capacity - 1, fmt_copy, copy);
    va_end(copy);
    // A negative result (bad wide argument, output over INT_MAX) would
    // repeat at every size.
    if (n < 0)
        return string_t();
    if (size_t(n) < first_capacity - 1)
        return string_t(inline_buffer);
    // vsnprintf told the size: go straight to the first doubling that
    // holds it instead of trying each one.
    size_t capacity = first_capacity * 2;
    while (capacity <= last_capacity && size_t(n) >= capacity - 1)
        capacity *= 2;
    if (capacity > last_capacity)
        return string_t();
    std::unique_ptr<char[]> buffer(new char[capacity]);
    va_copy(copy, args);
    n = vsnprintf(buffer.get(), capacity - 1, fmt_copy, copy);
    va_end(copy);
    if (n < 0 || size_t(n) >= capacity - 1)
        return string_t();
    return string_t(buffer.get());
}

string_t string_t::format_wide(const wchar_t* fmt, ...) {
    size_t fmt_len = wcslen(fmt);
    std::unique_ptr<wchar_t[]> fmt_copy(new wchar_t[fmt_len + 1]);
    rewrite(fmt, fmt_copy.get(), fmt_len + 1);

    wchar_t inline_buffer[1024];
    wchar_t* buffer = inline_buffer;
    size_t capacity = sizeof inline_buffer / sizeof inline_buffer[0];
    string_t out;
    va_list args;
    va_start(args, fmt);
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        va_list copy;
        va_copy(copy, args);
        // vswprintf gives -1 both for too small a buffer and for bad input;
        // either way the next, larger attempt decides.
        int n = vswprintf(buffer, capacity - 1, fmt_copy.get(), copy);
        va_end(copy);
        if (n >= 0) {
            out.set_encoded(wide, buffer, -1);
            break;
        }
        if (attempt == attempts - 1)
            break;
        wchar_t* bigger = new wchar_t[capacity * 2];
        if (buffer != inline_buffer)
            delete[] buffer;
        buffer = bigger;
        capacity *= 2;
    }
    va_end(args);
    if (buffer != inline_buffer)
        delete[] buffer;
    return out;
}

void ensure_utf8_locale() {
    setlocale(LC_ALL, "");
    if (strcasecmp(nl_langinfo(CODESET), "utf-8") == 0)
        return;
    fputs("No UTF-8. Trying to change locale.\n", stderr);
    if (!setlocale(LC_ALL, "C.UTF-8")) {
        fputs("C.UTF-8: not available.\n", stderr);
        if (!setlocale(LC_ALL, "en_US.UTF-8"))
            fputs("en_US.UTF-8: not available.\n", stderr);
    }
    if (strcasecmp(nl_langinfo(CODESET), "utf-8") != 0)
        fputs("Couldn't set the locale to UTF-8.\n", stderr);
    else
        fputs("Locale sucessfully changed.\n", stderr);
}

}  // namespace base
