// base/utils.h: small free functions with one purpose each: the interface
// language, clock and duration texts, client-ID grouping, identifier text,
// byte statistics for password strength, integer logarithms, float
// helpers and the token characters of HTTP headers. All may be called
// from any thread.
#pragma once

#include <cstdint>

#include "base/string.h"  // returned by value

namespace base {

// The interface language from LANG: "en" when unset or empty; otherwise
// LANG up to its last '_' (en_US.UTF-8 gives "en"), with "zh" other than
// zh_CN becoming "zh-cl" and pt_BR becoming "pt-br".
string_t language_from_env();

// "HH:MM:SS" (or "HH:MM") of a duration in microseconds; hours are not
// wrapped, so 100 hours print as "100:00:00".
string_t format_duration(uint64_t microseconds, bool with_seconds);
// The local time of day "HH:MM" and the local "YYYY-MM-DD, HH:MM" now
// (through localtime_r, safe beside other threads).
string_t format_clock();
string_t format_local_datetime();
// Values below 1000000 as plain digits; larger ones in groups of three
// separated by single spaces ("1 234 567").
string_t format_thousands(uint32_t value);
// 36 characters, lower-case hex in groups of 8-4-4-4-12.
string_t format_uuid(const uint8_t bytes[16]);
// Newline, carriage return, backslash and double quote as \n, \r, \\, \".
string_t escape_text(const string_t& text);

// Counts of each distinct byte value, in order of first appearance, into
// `counts` (`count` entries, zeroed by the caller); returns the number of
// distinct values.
uint32_t byte_histogram(const uint8_t* bytes, uint32_t count, uint32_t* counts);
// Shannon entropy in bits per byte; 0 for a count of 0 or below.
double byte_entropy(const uint8_t* bytes, int32_t count);
// Sum of |b[i] - b[i + 1]| over neighbours (bytes read as signed) divided
// by count; 0 for counts 0 and 1.
float mean_step(const uint8_t* bytes, uint32_t count);

double log2(double x);
// Floor of log2; -1 for 0.
int32_t log2_floor(uint32_t value);
// Halves away from zero.
double round_nearest(double x);
float sign(float x);                       // -1, 0 or 1
// x / 180 * 3.1415 (the constant is deliberately not pi).
float degrees_to_radians(float x);
bool nearly_equal(float a, float b, float tolerance);

int errno_get();
// usleep(milliseconds * 1000); nothing for 0 or a negative count.
void sleep_ms(int32_t milliseconds);
// Zeroes byte by byte through a volatile pointer, so clearing a secret is
// not optimised away.
void zero_bytes(void* bytes, uint32_t count);
// A platform query this platform does not provide: false, `out` untouched.
bool query_unsupported(string_t& out);

bool is_line_break(char ch);               // CR or LF
bool is_blank(char ch);                    // tab, vertical tab, form feed, space
bool is_token_char(char ch);               // the tchar set of RFC 7230
// The longest run of token characters at `cursor` (advanced past it, never
// beyond `end`), as UTF-8 text without a leading byte-order mark.
string_t read_token(const char*& cursor, const char* end);

}  // namespace base
