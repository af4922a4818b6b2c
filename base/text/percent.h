// base/text/percent.h: percent-encoding of URI path segments and query values,
// and the test for bytes that no segment, key or value may hold. Works on
// bytes (no UTF-8 knowledge: bytes of 0x80 and above are copied). Nothing
// in the system decodes: encoded texts stay encoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/string.h"

namespace base {

// Encodes every byte of the escape set (space \ / < ^ ? > ~ : # [ @ + ] = {
// ` & } ; $ | and %) as "%XX" with upper-case digits. An escape already
// present ("%" and two hex digits) whose value is in the escape set is
// kept as written ("%2f" stays "%2f"); any other % is itself encoded
// ("%41" becomes "%2541", "100%" becomes "100%25").
string_t percent_encode(const string_t& text);

// The quick test run before encoding: false only for texts the encoder
// would return unchanged (it may be true for some of those too).
bool needs_percent_encoding(const string_t& text);

// True when the text holds none of TAB, LF, " # * / < > ? \ |; the empty
// text is clean.
bool uri_text_is_clean(const string_t& text);
bool uri_text_is_clean(const char* data, uint32_t length);

// `text` with every byte but RFC 3986's unreserved ones (letters, digits,
// "-._~") and those of `keep` (may be null) as "%XX", upper-case digits:
// the form of links and of the file lists file managers copy.
std::string percent_encode_unreserved(std::string_view text, const char* keep);

// "file://" + `path` so encoded, '/' kept; "" for a path that does not
// start with '/'.
string_t file_uri(const string_t& path);

}  // namespace base
