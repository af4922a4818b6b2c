// base/text/http_token.h: the character classes of HTTP header text (RFC 7230)
// and the reading of one token. Any thread.
#pragma once

#include <cstdint>

#include "base/text/string.h"  // returned by value

namespace base {

bool is_line_break(char ch);  // CR or LF
bool is_blank(char ch);       // tab, vertical tab, form feed, space
bool is_token_char(char ch);  // the tchar set of RFC 7230
// The longest run of token characters at `cursor` (advanced past it, never
// beyond `end`), as UTF-8 text without a leading byte-order mark.
string_t read_token(const char*& cursor, const char* end);

}  // namespace base
