// base/string.cpp: construction, comparison, editing and formatting of
// string_t. Search and the text-editing helpers live here too.
#include "base/string.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <strings.h>

#include "base/exception.h"

namespace base {
namespace {

char* new_text(uint32_t length) {
    char* text = new char[size_t(length) + 1];
    return text;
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

string_t::string_t(string_t&& other) noexcept
    : length_(other.length_), text_(other.text_) {
    other.length_ = 0;
    other.text_ = nullptr;
}

string_t::~string_t() { delete[] text_; }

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
    delete[] s.text_;
    s.text_ = new_text(n);
    s.length_ = n;
    return s;
}

void string_t::swap(string_t& other) noexcept {
    std::swap(length_, other.length_);
    std::swap(text_, other.text_);
}

void string_t::set_encoded(encoding_t kind, const void* data, int32_t length) {
    delete[] text_;
    text_ = nullptr;
    length_ = 0;
    if (!data) {
        text_ = new_text(0);
        text_[0] = 0;
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    uint32_t count = 0;
    switch (kind) {
    case utf8_bom:
        if (length > 2 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
            bytes += 3;
            length -= 3;
        }
        [[fallthrough]];
    case utf8:
        if (length < 0) {
            count = uint32_t(strlen(bytes));
        } else {
            count = uint32_t(length);
            if (count >= 1 && bytes[count - 1] == 0) --count;
        }
        text_ = new_text(count);
        memcpy(text_, bytes, count);
        text_[count] = 0;
        length_ = count;
        return;
    case wide: {
        const wchar_t* wtext = static_cast<const wchar_t*>(data);
        wchar_t* temporary = nullptr;
        if (length >= 0) {
            size_t chars = size_t(length) / sizeof(wchar_t);
            size_t n = 0;
            while (n < chars && wtext[n] != 0) ++n;
            // Copy only when the caller's text is not terminated right there.
            if (n == chars) {
                temporary = new wchar_t[n + 1];
                wmemcpy(temporary, wtext, n);
                temporary[n] = 0;
                wtext = temporary;
            }
        }
        size_t n = wcstombs(nullptr, wtext, 0);
        if (n == size_t(-1)) {
            // Unconvertible text: keep what converts, character by character.
            string_t out("");
            char buffer[MB_LEN_MAX + 1];
            for (const wchar_t* p = wtext; *p; ++p) {
                mbstate_t state{};
                size_t k = wcrtomb(buffer, *p, &state);
                if (k == size_t(-1)) {
                    buffer[0] = '?';
                    k = 1;
                }
                buffer[k] = 0;
                out.append(buffer);
            }
            delete[] temporary;
            swap(out);
            return;
        }
        text_ = new_text(uint32_t(n));
        wcstombs(text_, wtext, n + 1);
        text_[n] = 0;
        length_ = uint32_t(n);
        delete[] temporary;
        return;
    }
    }
    // Invalid kind: absent text.
}

void string_t::clear() {
    length_ = 0;
    if (text_) text_[0] = 0;
}

void string_t::wipe() {
    if (text_) {
        volatile char* p = text_;
        for (uint32_t i = 0; i < length_; ++i) p[i] = 0;
    }
    length_ = 0;
}

char string_t::at(uint32_t pos) const {
    if (!text_ || pos > length_) throw invalid_argument_exception_t("idx", pos);
    return text_[pos];
}

int string_t::compare(const string_t& other, uint32_t mode) const {
    switch (mode & 0xff) {
    case 1:
    case 3:
        return strcoll(c_str(), other.c_str());
    case 2:
        return strcasecmp(c_str(), other.c_str());
    default:
        return strcmp(c_str(), other.c_str());
    }
}

bool string_t::equals(const string_t& other) const {
    return length_ == other.length_ && strcmp(c_str(), other.c_str()) == 0;
}

bool string_t::not_equals(const string_t& other) const {
    return strcmp(c_str(), other.c_str()) != 0;
}

string_t& string_t::append(const string_t& other) {
    if (other.length_ == 0) return *this;
    uint32_t total = length_ + other.length_;
    char* text = new_text(total);
    if (length_) memcpy(text, text_, length_);
    memcpy(text + length_, other.text_, other.length_);
    text[total] = 0;
    delete[] text_;
    text_ = text;
    length_ = total;
    return *this;
}

string_t& string_t::append(const char* text) { return append(string_t(text)); }

bool operator==(const string_t& a, const string_t& b) { return a.equals(b); }
bool operator!=(const string_t& a, const string_t& b) { return a.not_equals(b); }
bool operator<(const string_t& a, const string_t& b) { return a.compare(b) < 0; }
bool operator<=(const string_t& a, const string_t& b) { return a.compare(b) <= 0; }
bool operator>(const string_t& a, const string_t& b) { return a.compare(b) > 0; }
bool operator>=(const string_t& a, const string_t& b) { return a.compare(b) >= 0; }
bool operator==(const string_t& s, const char* cstr) { return s.equals(string_t(cstr)); }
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
string_t operator+(const string_t& a, const char* cstr) { return a + string_t(cstr); }
string_t operator+(const string_t& a, const wchar_t* wcstr) { return a + string_t(wcstr); }

namespace {

template <typename char_t>
char_t* rewrite(const char_t* fmt, char_t* out, size_t out_size) {
    if (out_size == 0) return out;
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
        if (j >= n) break;
        if (out[j] == 'S') out[j] = 's';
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
    char* fmt_copy = fmt_len < sizeof small_fmt ? small_fmt : new char[fmt_len + 1];
    rewrite(fmt, fmt_copy, fmt_len + 1);

    char inline_buffer[1024];
    char* buffer = inline_buffer;
    size_t capacity = sizeof inline_buffer;
    string_t out;
    for (int attempt = 0; attempt < 16; ++attempt) {
        va_list copy;
        va_copy(copy, args);
        int n = vsnprintf(buffer, capacity - 1, fmt_copy, copy);
        va_end(copy);
        if (n >= 0 && size_t(n) < capacity - 1) {
            out = string_t(buffer);
            break;
        }
        if (attempt == 15) break;
        // Grow by doubling; the old contents need not survive a retry.
        char* bigger = new char[capacity * 2];
        if (buffer != inline_buffer) delete[] buffer;
        buffer = bigger;
        capacity *= 2;
    }
    if (buffer != inline_buffer) delete[] buffer;
    if (fmt_copy != small_fmt) delete[] fmt_copy;
    return out;
}

void ensure_utf8_locale() {
    setlocale(LC_ALL, "");
    if (strcasecmp(nl_langinfo(CODESET), "utf-8") == 0) return;
    fputs("No UTF-8. Trying to change locale.\n", stderr);
    if (!setlocale(LC_ALL, "C.UTF-8")) {
        fputs("C.UTF-8: not available.\n", stderr);
        if (!setlocale(LC_ALL, "en_US.UTF-8")) fputs("en_US.UTF-8: not available.\n", stderr);
    }
    if (strcasecmp(nl_langinfo(CODESET), "utf-8") != 0)
        fputs("Couldn't set the locale to UTF-8.\n", stderr);
    else
        fputs("Locale sucessfully changed.\n", stderr);
}

}  // namespace base
