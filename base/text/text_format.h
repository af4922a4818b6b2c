// base/text/text_format.h: numbers and identifiers as text, and the escaping of
// quotes and line breaks for one-line log fields. Any thread.
#pragma once

#include <cstdint>

#include "base/text/string.h"  // returned by value

namespace base {

// Values below 1000000 as plain digits; larger ones in groups of three
// separated by single spaces ("1 234 567").
string_t format_thousands(uint32_t value);
// 36 characters, lower-case hex in groups of 8-4-4-4-12.
string_t format_uuid(const uint8_t bytes[16]);
// Newline, carriage return, backslash and double quote as \n, \r, \\, \".
string_t escape_text(const string_t& text);

}  // namespace base
