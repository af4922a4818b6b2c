// base/text/string_buffer.h: strings to shared buffers. The other direction is
// string_t::from_shared_buffer (declared in base/text/string.h).
#pragma once

#include "base/memory/shared_buffer.h"  // returned by value
#include "base/text/string.h"

namespace base {

// A new buffer of exactly the size encode_to reports for `kind`, holding
// the text and its terminator (one NUL byte for utf8 and utf8_bom, a
// four-byte NUL for wide): "ab" gives 3 bytes as utf8, 12 as wide. An
// invalid kind gives a buffer of 0 bytes. Throws out_of_memory_exception_t
// when the buffer cannot be allocated.
shared_buffer_t shared_buffer_from_string(const string_t& text, encoding_t kind = utf8);
shared_buffer_t shared_buffer_wide_from_string(const string_t& text);

}  // namespace base
