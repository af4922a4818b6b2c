// base/text/string_view.h: non-owning views over narrow and wide text, text
// references that may own a C-library copy, the tokenizer, the UTF-8
// cursor and single-character case mapping.
#pragma once

#include <cstdint>

#include "base/text/string.h"  // the tokenizer and the cursor hold a copy

namespace base {

// A pointer and a length, owning nothing, with no NUL required after the
// text. The null view has no data and length 0; operations that empty a
// view give the null view (except trim). Never throws: positions out of
// range give -1, false or the null view. Valid only while the viewed text
// lives unchanged. `char_t` is char or wchar_t (string_view_t,
// wstring_view_t).
template <typename char_t>
class basic_string_view_t {
public:
    basic_string_view_t() = default;

    static basic_string_view_t from_cstr(const char_t* text);  // null: null view
    static basic_string_view_t from_data(const char_t* data, uint32_t length);
    // p + first, last - first + 1 characters; length 0 when last < first;
    // a null p gives the null view.
    static basic_string_view_t from_range(const char_t* p, uint32_t first, uint32_t last);
    // Narrow only: the string's c_str and length.
    static basic_string_view_t from_string(const string_t& text);

    uint32_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    const char_t* data() const { return data_; }
    char_t at(uint32_t index) const { return data_[index]; }  // no range test

    // A new NUL-terminated array (delete[] by the caller) through `out`.
    void to_cstr(char_t** out) const;
    // Copies the characters (no NUL); returns their number.
    uint32_t copy_to(char_t* destination) const;

    // n below the length: drops n characters; otherwise the null view.
    void remove_prefix(uint32_t n);
    void remove_suffix(uint32_t n);
    basic_string_view_t without_prefix(uint32_t n) const;
    basic_string_view_t without_suffix(uint32_t n) const;
    basic_string_view_t trimmed(uint32_t front, uint32_t back) const;
    // without_prefix(pos), then at most count characters; empty gives null.
    basic_string_view_t subview(uint32_t pos, uint32_t count) const;
    // Drops white space (isspace/iswspace, LF, CR) at both ends. All white
    // space leaves an empty view just after the text, not the null view.
    void trim();

    bool starts_with_char(char_t ch) const;
    bool ends_with_char(char_t ch) const;
    bool starts_with(const basic_string_view_t& prefix) const;
    bool ends_with(const basic_string_view_t& suffix) const;

    // First position at or after start, or -1 (also for a negative start).
    int32_t find_char(char_t ch, int32_t start = 0) const;
    // Any character of the NUL-terminated set; an empty set finds nothing.
    int32_t find_first_of(const char_t* set, int32_t start = 0) const;
    // An empty `what` is found at start while start is below the length.
    int32_t find(const basic_string_view_t& what, int32_t start = 0) const;

    // strncmp (wcsncmp) over the shorter length, then the shorter is less
    // (-1); equal lengths give 0.
    int compare(const basic_string_view_t& other) const;
    bool equals(const basic_string_view_t& other) const;
    bool equals_cstr(const char_t* text) const;  // null reads as ""
    bool not_equals(const basic_string_view_t& other) const { return !equals(other); }
    bool not_equals_cstr(const char_t* text) const { return !equals_cstr(text); }
    bool less(const basic_string_view_t& other) const { return compare(other) < 0; }
    bool greater(const basic_string_view_t& other) const { return compare(other) > 0; }
    bool less_equal(const basic_string_view_t& other) const { return compare(other) <= 0; }
    bool greater_equal(const basic_string_view_t& other) const { return compare(other) >= 0; }

    bool operator==(const basic_string_view_t& other) const { return equals(other); }

private:
    const char_t* data_ = nullptr;
    uint32_t length_ = 0;
};

template <>
string_view_t string_view_t::from_string(const string_t& text);
extern template class basic_string_view_t<char>;
extern template class basic_string_view_t<wchar_t>;

// Text that may own a copy made by the C library. With owns set, the data
// was allocated with malloc (strdup) and is freed with the reference;
// copying such a reference copies `length` characters and a NUL. Without
// owns the pointer is shared and must outlive the reference.
template <typename char_t>
class basic_string_ref_t {
public:
    basic_string_ref_t() = default;
    basic_string_ref_t(char_t* data, uint32_t length, bool owns);
    basic_string_ref_t(const basic_string_ref_t& other);
    basic_string_ref_t(basic_string_ref_t&& other) noexcept;
    basic_string_ref_t& operator=(const basic_string_ref_t& other);
    basic_string_ref_t& operator=(basic_string_ref_t&& other) noexcept;
    ~basic_string_ref_t();

    // Narrow only: the string's own array and length, not owned, valid
    // while the string lives unchanged; absent text gives null data.
    static basic_string_ref_t from_string(const string_t& text);
    // Wide only: an owned malloc copy converted to wide characters, length
    // by wcslen. Bytes the locale rejects become U+FFFD.
    static basic_string_ref_t wide_from_string(const string_t& text);

    const char_t* data() const { return data_; }
    uint32_t length() const { return length_; }
    bool owns() const { return owns_; }

private:
    char_t* data_ = nullptr;
    uint32_t length_ = 0;
    bool owns_ = false;
};

using string_ref_t = basic_string_ref_t<char>;
using wstring_ref_t = basic_string_ref_t<wchar_t>;
template <>
string_ref_t string_ref_t::from_string(const string_t& text);
template <>
wstring_ref_t wstring_ref_t::wide_from_string(const string_t& text);
extern template class basic_string_ref_t<char>;
extern template class basic_string_ref_t<wchar_t>;

// Splits a copy of a text at one separator byte or at any byte of a set.
// Construction positions at the first token. Without skip_empty every
// token counts (",a," gives "", "a", ""; "" gives one empty token); with
// it, empty tokens are passed over. Once next() has returned false it
// keeps doing so.
class string_tokenizer_t {
public:
    string_tokenizer_t(const string_t& text, char separator, bool skip_empty = false);
    // `separators` is borrowed and must outlive the tokenizer.
    string_tokenizer_t(const string_t& text, const char* separators, bool skip_empty = false);
    string_tokenizer_t(const string_tokenizer_t& other);
    string_tokenizer_t& operator=(const string_tokenizer_t& other);
    ~string_tokenizer_t();

    bool next();
    bool has_token() const { return begin_ >= 0 && end_ >= 0; }
    string_t token() const;            // "" without a token
    string_view_t token_view() const;  // into the tokenizer's own copy
    int32_t token_begin() const { return begin_; }
    int32_t token_end() const { return end_; }

private:
    string_t text_;
    int32_t begin_ = -1;
    int32_t end_ = -1;
    char separator_ = 0;
    const char* separators_ = nullptr;  // &separator_ or the caller's set
    int32_t separator_count_ = 0;
    bool skip_empty_ = false;
    bool done_ = false;
};

// Walks the code points of a copy of a UTF-8 text. Continuation bytes of
// a sequence are not checked for their 10xxxxxx pattern.
class utf8_cursor_t {
public:
    explicit utf8_cursor_t(const string_t& text);
    ~utf8_cursor_t();

    // The code point at the position; 0 at the end and for a byte that
    // starts no character. Throws invalid_argument_exception_t ("idx",
    // position of the first missing byte) for a sequence the end cuts off.
    uint32_t current() const;
    // Moves over the current character (1 to 4 bytes, never past the end);
    // a byte that starts no character does not move. Returns has_complete().
    bool advance();
    // Whether a whole character begins at the position.
    bool has_complete() const;
    int32_t position() const { return position_; }

private:
    uint32_t sequence_length() const;  // 0 for a byte that starts nothing
    string_t text_;
    int32_t position_ = 0;
};

// One byte through the C library's tables of the current locale.
char to_lower_byte(char ch);
char to_upper_byte(char ch);
wchar_t to_lower_wide(wchar_t ch);
wchar_t to_upper_wide(wchar_t ch);

}  // namespace base
