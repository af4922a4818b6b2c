// base/text/string.h: the system's one text type, an owning NUL-terminated
// UTF-8 byte array with its length.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace base {

class shared_buffer_t;
template <typename char_t>
class basic_string_view_t;
using string_view_t = basic_string_view_t<char>;
using wstring_view_t = basic_string_view_t<wchar_t>;

// How text enters or leaves a string_t.
enum encoding_t : uint32_t {
    utf8 = 0,      // narrow bytes, unchanged
    wide = 1,      // wchar_t, through wcstombs/mbstowcs of the C locale
    utf8_bom = 2,  // narrow bytes; a leading EF BB BF is dropped on entry
};

// Comparison modes of string_t::compare (low 8 bits of the mode).
enum compare_mode_t : uint32_t {
    compare_bytes = 0,    // strcmp
    compare_collate = 1,  // strcoll of the current locale (3 likewise)
    compare_nocase = 2,   // strcasecmp
};

// A value type without capacity: every change of length allocates exactly
// length + 1 bytes. A moved-from string (or one built from an invalid
// encoding kind) has "absent" text: length 0, no array; it reads as "".
// Not thread-safe; copies are independent.
class string_t {
public:
    string_t();                     // "" (one-byte array)
    string_t(const char* text);     // null gives ""
    string_t(const wchar_t* text);  // converted as `wide`
    // `length` in bytes, -1 for NUL-terminated input. An invalid kind gives
    // absent text.
    string_t(encoding_t kind, const void* data, int32_t length);
    string_t(const string_t& other);
    string_t(string_t&& other) noexcept;  // source left absent
    ~string_t();

    string_t& operator=(const string_t& other);
    string_t& operator=(string_t&& other) noexcept;  // swaps
    string_t& operator=(const char* text);
    string_t& operator=(const wchar_t* text);

    // Length n, an array of n + 1 bytes the caller fills through data().
    // No NUL is written at n: the caller writes it.
    static string_t with_length(uint32_t n);
    // Exactly these bytes; inner and trailing NUL bytes are kept.
    static string_t from_bytes(const char* bytes, uint32_t count);

    // Views are copied like construct_encoded(utf8, data, length) and
    // construct_encoded(wide, data, length * 4): a NUL as the view's last
    // byte is not kept; a null view gives "".
    static string_t from_view(const string_view_t& view);
    static string_t from_wide_view(const wstring_view_t& view);
    string_t& assign_view(const string_view_t& view);
    string_t& assign_wide_view(const wstring_view_t& view);
    // construct_encoded(kind, bytes, size) of the buffer's bytes (in
    // base/text/string_buffer.cpp). Views and buffers over 2 GiB - 1 throw
    // invalid_argument_exception_t ("length").
    static string_t from_shared_buffer(const shared_buffer_t& buffer, encoding_t kind = utf8);

    void swap(string_t& other) noexcept;
    // `data` may point into this string's own text. Text that cannot be
    // converted keeps what converts: unconvertible wide characters become
    // '?'.
    void set_encoded(encoding_t kind, const void* data, int32_t length);
    void clear();  // length 0, array kept
    void wipe();   // zeroes the bytes (not optimised away), then clear

    uint32_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    const char* c_str() const { return text_ ? text_ : ""; }
    // Writable bytes; null when the text is absent.
    char* data() { return text_; }
    // The byte at pos; pos == length gives 0. Throws
    // invalid_argument_exception_t("idx", pos) beyond that or when absent.
    char at(uint32_t pos) const;
    // `size` in bytes. utf8/utf8_bom: a null destination or size 0 returns
    // length + 1; else copies at most size - 1 bytes plus a NUL, returns 0.
    // wide: a null destination or size < 4 returns (characters + 1) * 4;
    // else converts at most size / 4 - 1 characters plus a wide NUL,
    // returns 0. Bytes that are not valid in the locale become U+FFFD.
    // An invalid kind writes nothing and returns 0. The text counts up to
    // its first NUL for `wide`, whole for the narrow kinds.
    uint32_t encode_to(encoding_t kind, void* destination, uint32_t size) const;

    int compare(const string_t& other, uint32_t mode = compare_bytes) const;
    bool equals(const string_t& other) const;
    bool not_equals(const string_t& other) const;
    // Whole text against a pattern: '*' any run of bytes, '?' one byte, no
    // escape character; case-sensitive; both end at their first NUL.
    bool match_wildcard(const string_t& pattern) const;
    // Whether pattern's bytes occur at pos (false when they would run past
    // the end; true for an empty pattern). Throws ("idx") on absent text.
    bool matches_at(const string_t& pattern, uint32_t pos) const;

    // Byte positions; -1 when nothing is found, also when start is not
    // below the length. An empty pattern yields start (find) or the length
    // (rfind). rfind gives the last occurrence that begins at or after
    // start; occurrences may overlap. Both stop at the first NUL.
    int32_t find(const string_t& pattern, uint32_t start = 0) const;
    int32_t rfind(const string_t& pattern, uint32_t start = 0) const;

    // start is clamped to the length; a negative count, or one running past
    // the end, takes the rest. Inner NUL bytes are kept.
    string_t substr(uint32_t start, int32_t count = -1) const;
    string_t quoted(char ch) const;  // ch, text, ch
    // Without a first and last byte equal to ch (needs two bytes or more).
    string_t unquote(char ch) const;
    // Tab, LF, CR, '"' and '\\' become backslash sequences (\t \n \r \" \\).
    // Throws ("idx", 0) on absent text.
    string_t escape() const;
    // Reverses escape; "\uXXXX" (up to four hex digits) gives one byte, the
    // number's low 8 bits; any other backslash pair is kept as it stands.
    // Throws ("idx", 0) on absent text.
    string_t unescape() const;

    string_t& append(const string_t& other);
    string_t& append(const char* text);  // null appends nothing
    // `count` bytes, inner NULs included; they may lie in this string.
    string_t& append(const char* bytes, uint32_t count);
    // Separator first when this string and the separator are not empty,
    // then the text (so "a" + empty text gives "a, ").
    string_t& append_separated(const string_t& text, const string_t& separator);
    void replace_char(char from, char to);
    // Throws ("idx", 0) on absent text.
    void replace_char_with_text(char ch, const string_t& text);
    // Left to right, without overlap; an empty pattern changes nothing.
    void replace_all(const string_t& pattern, const string_t& replacement);
    // Each pair of ch becomes one ch; with drop_single a lone ch goes.
    void collapse_doubled(char ch, bool drop_single);
    void capitalize();     // first byte through toupper of the locale
    void to_camel_case();  // "my_key_name" -> "MyKeyName"
    // Through wide characters and towlower/towupper of the locale; the text
    // ends at its first NUL afterwards.
    void to_lower();
    void to_upper();

    string_t& operator+=(const string_t& other) { return append(other); }
    string_t& operator+=(const char* text) { return append(text); }

    // printf-style; "%S" is rewritten to "%s" (a UTF-8 C string, normally a
    // string_t's c_str). Output longer than 32 MiB gives "".
    static string_t format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static string_t vformat(const char* fmt, va_list args);
    // The same with vswprintf on a wide format (at most 131072 wide
    // characters of output); the result is converted to UTF-8.
    static string_t format_wide(const wchar_t* fmt, ...);

private:
    uint32_t length_ = 0;
    char* text_ = nullptr;
};

bool operator==(const string_t& a, const string_t& b);
bool operator!=(const string_t& a, const string_t& b);
bool operator<(const string_t& a, const string_t& b);
bool operator<=(const string_t& a, const string_t& b);
bool operator>(const string_t& a, const string_t& b);
bool operator>=(const string_t& a, const string_t& b);
bool operator==(const string_t& s, const char* cstr);
bool operator!=(const string_t& s, const char* cstr);
bool operator==(const char* cstr, const string_t& s);
bool operator!=(const char* cstr, const string_t& s);
bool operator==(const string_t& s, const wchar_t* wcstr);
bool operator!=(const string_t& s, const wchar_t* wcstr);

string_t operator+(const string_t& a, const string_t& b);
string_t operator+(const string_t& a, const char* cstr);
string_t operator+(const string_t& a, const wchar_t* wcstr);

// Named forms of the operators above. A null C string reads as "".
bool equals_cstr(const char* cstr, const string_t& s);
bool not_equals_cstr(const char* cstr, const string_t& s);
bool equals_wide_cstr(const wchar_t* wcstr, const string_t& s);
bool not_equals_wide_cstr(const wchar_t* wcstr, const string_t& s);
string_t concat(const string_t& a, const string_t& b);
string_t concat_cstr(const string_t& a, const char* cstr);
string_t concat_wide_cstr(const string_t& a, const wchar_t* wcstr);

// Copies `fmt` into `out` (at most out_size - 1 bytes, always terminated)
// with every "%S"/"%s" conversion (flags '-', '.', '$', digits, 'h', 'l'
// allowed between) written as "%s". Returns `out`.
char* rewrite_string_conversions(const char* fmt, char* out, size_t out_size);
wchar_t* rewrite_string_conversions(const wchar_t* fmt, wchar_t* out, size_t out_count);

// Puts the C library into a UTF-8 locale; run first in every main.
void ensure_utf8_locale();

}  // namespace base
