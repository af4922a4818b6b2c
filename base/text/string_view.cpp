// base/text/string_view.cpp: views, text references, the tokenizer, the UTF-8
// cursor, and the string_t members that take views.
#include "base/text/string_view.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>

#include "base/errors/exception.h"

namespace base {
namespace {

size_t text_length(const char* text) { return strlen(text); }
size_t text_length(const wchar_t* text) { return wcslen(text); }
int text_ncompare(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
int text_ncompare(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncmp(a, b, n); }
bool same_chars(const char* a, const char* b, size_t n) { return memcmp(a, b, n) == 0; }
bool same_chars(const wchar_t* a, const wchar_t* b, size_t n) { return wmemcmp(a, b, n) == 0; }
bool is_space(char ch) {
    return isspace(static_cast<unsigned char>(ch)) || ch == '\n' || ch == '\r';
}
bool is_space(wchar_t ch) { return iswspace(wint_t(ch)) || ch == L'\n' || ch == L'\r'; }

}  // namespace

template <typename char_t>
basic_string_view_t<char_t> basic_string_view_t<char_t>::from_cstr(const char_t* text) {
    return from_data(text, text ? uint32_t(text_length(text)) : 0);
}

template <typename char_t>
basic_string_view_t<char_t> basic_string_view_t<char_t>::from_data(const char_t* data,
                                                                   uint32_t length) {
    basic_string_view_t view;
    view.data_ = data;
    view.length_ = length;
    return view;
}

template <typename char_t>
basic_string_view_t<char_t> basic_string_view_t<char_t>::from_range(const char_t* p, uint32_t first,
                                                                    uint32_t last) {
    if (!p)
        return basic_string_view_t();
    return from_data(p + first, last < first ? 0 : last - first + 1);
}

template <>
string_view_t string_view_t::from_string(const string_t& text) {
    return from_data(text.c_str(), text.length());
}

template <typename char_t>
void basic_string_view_t<char_t>::to_cstr(char_t** out) const {
    char_t* copy = new char_t[size_t(length_) + 1];
    if (length_)
        memcpy(copy, data_, length_ * sizeof(char_t));
    copy[length_] = 0;
    *out = copy;
}

template <typename char_t>
uint32_t basic_string_view_t<char_t>::copy_to(char_t* destination) const {
    if (length_)
        memcpy(destination, data_, length_ * sizeof(char_t));
    return length_;
}

template <typename char_t>
void basic_string_view_t<char_t>::remove_prefix(uint32_t n) {
    if (n < length_) {
        data_ += n;
        length_ -= n;
    } else {
        *this = basic_string_view_t();
    }
}

template <typename char_t>
void basic_string_view_t<char_t>::remove_suffix(uint32_t n) {
    if (n < length_)
        length_ -= n;
    else
        *this = basic_string_view_t();
}

template <typename char_t>
basic_string_view_t<char_t> basic_string_view_t<char_t>::without_prefix(uint32_t n) const {
    basic_string_view_t view = *this;
    view.remove_prefix(n);
    return view;
}

template <typename char_t>
basic_string_view_t<char_t> basic_string_view_t<char_t>::without_suffix(uint32_t n) const {
    basic_string_view_t view = *this;
    view.remove_suffix(n);
    return view;
}

template <typename char_t>
basic_string_view_t<char_t> basic_string_view_t<char_t>::trimmed(uint32_t front,
                                                                 uint32_t back) const {
    basic_string_view_t view = *this;
    view.remove_prefix(front);
    view.remove_suffix(back);
    return view;
}

template <typename char_t>
basic_string_view_t<char_t> basic_string_view_t<char_t>::subview(uint32_t pos,
                                                                 uint32_t count) const {
    basic_string_view_t view = without_prefix(pos);
    if (count < view.length_)
        view.length_ = count;
    if (view.length_ == 0)
        return basic_string_view_t();
    return view;
}

template <typename char_t>
void basic_string_view_t<char_t>::trim() {
    uint32_t front = 0;
    while (front < length_ && is_space(data_[front]))
        ++front;
    if (front == length_) {
        // All blank: an empty view just after the text.
        if (data_)
            data_ += length_;
        length_ = 0;
        return;
    }
    uint32_t back = 0;
    while (is_space(data_[length_ - 1 - back]))
        ++back;
    data_ += front;
    length_ -= front + back;
}

template <typename char_t>
bool basic_string_view_t<char_t>::starts_with_char(char_t ch) const {
    return length_ && data_[0] == ch;
}

template <typename char_t>
bool basic_string_view_t<char_t>::ends_with_char(char_t ch) const {
    return length_ && data_[length_ - 1] == ch;
}

template <typename char_t>
bool basic_string_view_t<char_t>::starts_with(const basic_string_view_t& prefix) const {
    if (prefix.length_ > length_)
        return false;
    return prefix.length_ == 0 || same_chars(data_, prefix.data_, prefix.length_);
}

template <typename char_t>
bool basic_string_view_t<char_t>::ends_with(const basic_string_view_t& suffix) const {
    if (suffix.length_ > length_)
        return false;
    return suffix.length_ == 0 ||
           same_chars(data_ + length_ - suffix.length_, suffix.data_, suffix.length_);
}

template <typename char_t>
int32_t basic_string_view_t<char_t>::find_char(char_t ch, int32_t start) const {
    if (start < 0)
        return -1;
    for (uint32_t i = uint32_t(start); i < length_; ++i)
        if (data_[i] == ch)
            return int32_t(i);
    return -1;
}

template <typename char_t>
int32_t basic_string_view_t<char_t>::find_first_of(const char_t* set, int32_t start) const {
    if (start < 0 || !set || !*set)
        return -1;
    for (uint32_t i = uint32_t(start); i < length_; ++i)
        for (const char_t* s = set; *s; ++s)
            if (data_[i] == *s)
                return int32_t(i);
    return -1;
}

template <typename char_t>
int32_t basic_string_view_t<char_t>::find(const basic_string_view_t& what, int32_t start) const {
    if (start < 0 || uint32_t(start) >= length_)
        return -1;
    if (what.length_ == 0)
        return start;
    if (what.length_ > length_)
        return -1;
    // Equality as in equals: strncmp over the needle's length.
    for (uint32_t p = uint32_t(start); p <= length_ - what.length_; ++p)
        if (data_[p] == what.data_[0] && text_ncompare(data_ + p, what.data_, what.length_) == 0)
            return int32_t(p);
    return -1;
}

template <typename char_t>
int basic_string_view_t<char_t>::compare(const basic_string_view_t& other) const {
    uint32_t n = length_ < other.length_ ? length_ : other.length_;
    if (n) {
        int order = text_ncompare(data_, other.data_, n);
        if (order)
            return order;
    }
    if (length_ == other.length_)
        return 0;
    return length_ < other.length_ ? -1 : 1;
}

template <typename char_t>
bool basic_string_view_t<char_t>::equals(const basic_string_view_t& other) const {
    return length_ == other.length_ && compare(other) == 0;
}

template <typename char_t>
bool basic_string_view_t<char_t>::equals_cstr(const char_t* text) const {
    return equals(from_cstr(text));
}

template class basic_string_view_t<char>;
template class basic_string_view_t<wchar_t>;

// ---- text references ----

namespace {

template <typename char_t>
char_t* duplicate(const char_t* data, uint32_t length) {
    if (!data)
        return nullptr;
    // length characters, not up to the first NUL, so the copy's length
    // never claims characters it lacks.
    auto* copy = static_cast<char_t*>(malloc((size_t(length) + 1) * sizeof(char_t)));
    if (!copy)
        throw std::bad_alloc();
    if (length)
        memcpy(copy, data, length * sizeof(char_t));
    copy[length] = 0;
    return copy;
}

}  // namespace

template <typename char_t>
basic_string_ref_t<char_t>::basic_string_ref_t(char_t* data, uint32_t length, bool owns)
    : data_(data), length_(length), owns_(owns) {}

template <typename char_t>
basic_string_ref_t<char_t>::basic_string_ref_t(const basic_string_ref_t& other)
    : data_(other.owns_ ? duplicate(other.data_, other.length_) : other.data_),
      length_(other.length_),
      owns_(other.owns_) {}

template <typename char_t>
basic_string_ref_t<char_t>::basic_string_ref_t(basic_string_ref_t&& other) noexcept
    : data_(other.data_), length_(other.length_), owns_(other.owns_) {
    other.data_ = nullptr;
    other.length_ = 0;
    other.owns_ = false;
}

template <typename char_t>
basic_string_ref_t<char_t>& basic_string_ref_t<char_t>::operator=(const basic_string_ref_t& other) {
    if (this != &other) {
        basic_string_ref_t copy(other);
        *this = static_cast<basic_string_ref_t&&>(copy);
    }
    return *this;
}

template <typename char_t>
basic_string_ref_t<char_t>& basic_string_ref_t<char_t>::operator=(
    basic_string_ref_t&& other) noexcept {
    if (this != &other) {
        if (owns_)
            free(data_);
        data_ = other.data_;
        length_ = other.length_;
        owns_ = other.owns_;
        other.data_ = nullptr;
        other.length_ = 0;
        other.owns_ = false;
    }
    return *this;
}

template <typename char_t>
basic_string_ref_t<char_t>::~basic_string_ref_t() {
    if (owns_)
        free(data_);
}

template <>
string_ref_t string_ref_t::from_string(const string_t& text) {
    // data() is null exactly when the text is absent.
    char* data = const_cast<string_t&>(text).data();
    return string_ref_t(data, text.length(), false);
}

template <>
wstring_ref_t wstring_ref_t::wide_from_string(const string_t& text) {
    uint32_t bytes = text.encode_to(wide, nullptr, 0);
    auto* data = static_cast<wchar_t*>(malloc(bytes));
    if (!data)
        throw std::bad_alloc();
    text.encode_to(wide, data, bytes);
    return wstring_ref_t(data, uint32_t(wcslen(data)), true);
}

template class basic_string_ref_t<char>;
template class basic_string_ref_t<wchar_t>;

// ---- string_t members that take views ----

namespace {

// A byte count that does not fit the signed length of set_encoded would
// read as "NUL-terminated" and run past the view.
int32_t signed_length(uint64_t bytes) {
    if (bytes > uint64_t(INT32_MAX))
        throw invalid_argument_exception_t("length", uint32_t(bytes));
    return int32_t(bytes);
}

}  // namespace

string_t string_t::from_view(const string_view_t& view) {
    return string_t(utf8, view.data(), signed_length(view.length()));
}

string_t string_t::from_wide_view(const wstring_view_t& view) {
    return string_t(wide, view.data(), signed_length(uint64_t(view.length()) * sizeof(wchar_t)));
}

string_t& string_t::assign_view(const string_view_t& view) {
    set_encoded(utf8, view.data(), signed_length(view.length()));
    return *this;
}

string_t& string_t::assign_wide_view(const wstring_view_t& view) {
    set_encoded(wide, view.data(), signed_length(uint64_t(view.length()) * sizeof(wchar_t)));
    return *this;
}

// ---- tokenizer ----

string_tokenizer_t::string_tokenizer_t(const string_t& text, char separator, bool skip_empty)
    : text_(text),
      separator_(separator),
      separators_(&separator_),
      separator_count_(1),
      skip_empty_(skip_empty) {
    next();
}

string_tokenizer_t::string_tokenizer_t(const string_t& text, const char* separators,
                                       bool skip_empty)
    : text_(text),
      separators_(separators ? separators : ""),
      separator_count_(int32_t(strlen(separators_))),
      skip_empty_(skip_empty) {
    next();
}

string_tokenizer_t::string_tokenizer_t(const string_tokenizer_t& other)
    : text_(other.text_),
      begin_(other.begin_),
      end_(other.end_),
      separator_(other.separator_),
      separators_(other.separators_ == &other.separator_ ? &separator_ : other.separators_),
      separator_count_(other.separator_count_),
      skip_empty_(other.skip_empty_),
      done_(other.done_) {}

string_tokenizer_t& string_tokenizer_t::operator=(const string_tokenizer_t& other) {
    if (this != &other) {
        text_ = other.text_;
        begin_ = other.begin_;
        end_ = other.end_;
        separator_ = other.separator_;
        separators_ = other.separators_ == &other.separator_ ? &separator_ : other.separators_;
        separator_count_ = other.separator_count_;
        skip_empty_ = other.skip_empty_;
        done_ = other.done_;
    }
    return *this;
}

string_tokenizer_t::~string_tokenizer_t() = default;

bool string_tokenizer_t::next() {
    const int32_t length = int32_t(text_.length());
    const char* text = text_.c_str();
    while (!done_ && end_ < length) {
        begin_ = end_ + 1;
        int32_t end = begin_;
        if (separator_count_ == 1) {
            const void* hit = memchr(text + begin_, separators_[0], size_t(length - begin_));
            end = hit ? int32_t(static_cast<const char*>(hit) - text) : length;
        } else {
            while (end < length && (separator_count_ == 0 ||
                                    !memchr(separators_, text[end], size_t(separator_count_))))
                ++end;
        }
        end_ = end;
        if (!skip_empty_ || end_ > begin_)
            return true;
    }
    // Exhausted for good: a further next() does not start over.
    done_ = true;
    begin_ = -1;
    end_ = -1;
    return false;
}

string_t string_tokenizer_t::token() const {
    if (!has_token())
        return string_t();
    return text_.substr(uint32_t(begin_), end_ - begin_);
}

string_view_t string_tokenizer_t::token_view() const {
    if (!has_token())
        return string_view_t();
    return string_view_t::from_data(text_.c_str() + begin_, uint32_t(end_ - begin_));
}

// ---- UTF-8 cursor ----

utf8_cursor_t::utf8_cursor_t(const string_t& text) : text_(text) {}

utf8_cursor_t::~utf8_cursor_t() = default;

uint32_t utf8_cursor_t::sequence_length() const {
    auto lead = static_cast<unsigned char>(text_.c_str()[position_]);
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

uint32_t utf8_cursor_t::current() const {
    const uint32_t length = text_.length();
    if (uint32_t(position_) >= length)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.c_str()) + position_;
    uint32_t count = sequence_length();
    if (count == 0)
        return 0;
    if (count == 1)
        return bytes[0];
    if (uint64_t(position_) + count > length)
        throw invalid_argument_exception_t("idx", length);
    static const unsigned char lead_mask[] = {0, 0, 0x1F, 0x0F, 0x07};
    uint32_t code = bytes[0] & lead_mask[count];
    for (uint32_t i = 1; i < count; ++i)
        code = (code << 6) | (bytes[i] & 0x3F);
    return code;
}

bool utf8_cursor_t::advance() {
    const uint32_t length = text_.length();
    if (uint32_t(position_) < length) {
        uint32_t next = uint32_t(position_) + sequence_length();
        position_ = int32_t(next < length ? next : length);
    }
    return has_complete();
}

bool utf8_cursor_t::has_complete() const {
    const uint32_t length = text_.length();
    if (uint32_t(position_) >= length)
        return false;
    uint32_t count = sequence_length();
    return count != 0 && uint64_t(position_) + count <= length;
}

// ---- single characters ----

char to_lower_byte(char ch) { return char(tolower(static_cast<unsigned char>(ch))); }
char to_upper_byte(char ch) { return char(toupper(static_cast<unsigned char>(ch))); }
wchar_t to_lower_wide(wchar_t ch) { return wchar_t(towlower(wint_t(ch))); }
wchar_t to_upper_wide(wchar_t ch) { return wchar_t(towupper(wint_t(ch))); }

}  // namespace base
