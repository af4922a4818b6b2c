// base/text/encoding.h: hex and base32 text forms of binary data, and the
// simple random numbers of the base library.
#pragma once

#include <cstdint>

namespace base {

class shared_buffer_t;
class string_t;

// Lower-case hex, two digits per byte. "(null)" for a buffer without
// storage; "" for a buffer with storage and length 0. Throws
// out_of_memory_exception_t when the text would not fit 32 bits (also
// to_base32).
string_t to_hex(const shared_buffer_t& buffer);
// The bytes of hex text (either case). A buffer without storage for "",
// "(null)", an odd length, or any pair that is not two hex digits.
shared_buffer_t from_hex(const string_t& text);
// 0..15 for a hex digit of either case, -1 for any other character.
int hex_digit_value(char ch);

// RFC 4648 base32 (upper-case alphabet, no padding), ceil(8n / 5) ASCII
// characters for n bytes; the empty buffer for n = 0.
shared_buffer_t to_base32(const shared_buffer_t& bytes);
// floor(5m / 8) bytes for m characters; the low bits of a last partial
// group are ignored. The empty buffer for m = 0 or when any character is
// outside the alphabet (lower case and '=' included).
shared_buffer_t from_base32(const shared_buffer_t& text);

// 64 bits from the cryptographic generator. A failure of the generator is
// logged at level explode.
uint64_t random_u64();

// The rand()-based numbers below are not for secrets. random_seed seeds
// the process-wide generator once before use (seconds plus microseconds).
void random_seed();
// r * 2^-31 in single precision, r = rand(): [0, 1).
float random_float();
// Truncation of r * 2^-31 * n in single precision: [0, n) for n > 0.
uint32_t random_below(uint32_t n);
// a + truncation of r * 2^-31 * (b - a) in single precision, (b - a) taken
// as unsigned 32-bit; a when a == b.
uint32_t random_range(uint32_t a, uint32_t b);

}  // namespace base
