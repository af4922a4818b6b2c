// base/text/encoding.cpp: hex, base32 and random numbers.
#include "base/text/encoding.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include <openssl/rand.h>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"

namespace base {
namespace {

const logger_t encoding_logger("encoding");

constexpr char hex_digits[] = "0123456789abcdef";
constexpr char base32_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// 0..31, or -1 for anything outside the upper-case alphabet.
int base32_value(uint8_t c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

// 2^-31 as a float: r * 2^-31 is exact in binary, so the products below
// follow the documented single-precision steps.
constexpr float two_to_minus_31 = 1.0f / 2147483648.0f;

// Truncation of r * 2^-31 * n in single precision, kept below n: rand()
// values within 64 of RAND_MAX round up to 2^31 as a float, and large n
// round up as floats, so the plain product can reach n or pass 2^32.
uint32_t scaled_random(uint32_t n) {
    const float product = float(rand()) * two_to_minus_31 * float(n);
    if (double(product) >= double(n))
        return n > 0 ? n - 1 : 0;
    return uint32_t(product);
}

}  // namespace

string_t to_hex(const shared_buffer_t& buffer) {
    if (!buffer.has_storage())
        return string_t("(null)");
    const uint32_t n = buffer.size();
    // Two digits per byte must stay within 32 bits.
    if (n > (UINT32_MAX - 1) / 2)
        throw out_of_memory_exception_t();
    prot::byte_buffer_t out(2 * n + 1);
    uint8_t* p = out.extend(2 * n);
    const uint8_t* bytes = buffer.data();
    for (uint32_t i = 0; i < n; ++i) {
        p[2 * i] = uint8_t(hex_digits[bytes[i] >> 4]);
        p[2 * i + 1] = uint8_t(hex_digits[bytes[i] & 0x0f]);
    }
    return string_t::from_bytes(reinterpret_cast<const char*>(out.read_pointer()), 2 * n);
}

int hex_digit_value(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

shared_buffer_t from_hex(const string_t& text) {
    const uint32_t length = text.length();
    if (length == 0 || (length & 1) != 0 || text == "(null)")
        return shared_buffer_t();
    shared_buffer_t out(length / 2);
    const char* s = text.c_str();
    uint8_t* p = out.data();
    // Each pair must be exactly two hex digits: a sign, a blank or a lone
    // digit would otherwise decode to a byte nobody wrote.
    for (uint32_t i = 0; i < length / 2; ++i) {
        const int hi = hex_digit_value(s[2 * i]);
        const int lo = hex_digit_value(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return shared_buffer_t();
        p[i] = uint8_t(hi << 4 | lo);
    }
    return out;
}

shared_buffer_t to_base32(const shared_buffer_t& bytes) {
    const uint32_t n = bytes.size();
    if (n == 0)
        return shared_buffer_t::empty_buffer();
    const uint64_t m = (uint64_t(n) * 8 + 4) / 5;
    if (m > UINT32_MAX)
        throw out_of_memory_exception_t();
    shared_buffer_t out{uint32_t(m)};
    const uint8_t* in = bytes.data();
    uint8_t* o = out.data();
    uint32_t written = 0;
    for (uint32_t i = 0; i < n; i += 5) {
        const uint32_t r = n - i < 5 ? n - i : 5;
        uint64_t bits = 0;
        for (uint32_t k = 0; k < 5; ++k)
            bits = bits << 8 | (k < r ? in[i + k] : 0);
        const uint32_t chars = (r * 8 + 4) / 5;
        for (uint32_t k = 0; k < chars; ++k)
            o[written++] = uint8_t(base32_alphabet[(bits >> (35 - 5 * k)) & 31]);
    }
    return out;
}

shared_buffer_t from_base32(const shared_buffer_t& text) {
    const uint32_t m = text.size();
    if (m == 0)
        return shared_buffer_t::empty_buffer();
    const uint8_t* in = text.data();
    for (uint32_t i = 0; i < m; ++i)
        if (base32_value(in[i]) < 0)
            return shared_buffer_t::empty_buffer();
    const uint32_t n = uint32_t(uint64_t(m) * 5 / 8);
    if (n == 0)
        return shared_buffer_t::empty_buffer();
    shared_buffer_t out(n);
    uint8_t* o = out.data();
    uint32_t written = 0;
    for (uint32_t i = 0; i < m; i += 8) {
        const uint32_t s = m - i < 8 ? m - i : 8;
        uint64_t bits = 0;
        for (uint32_t k = 0; k < 8; ++k)
            bits = bits << 5 | uint64_t(k < s ? base32_value(in[i + k]) : 0);
        const uint32_t count = s * 5 / 8;
        for (uint32_t k = 0; k < count; ++k)
            o[written++] = uint8_t(bits >> (32 - 8 * k));
    }
    return out;
}

uint64_t random_u64() {
    uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        encoding_logger.explode("the random generator failed");
    return value;
}

void random_seed() {
    timeval now{};
    gettimeofday(&now, nullptr);
    srand(uint32_t(now.tv_sec) + uint32_t(now.tv_usec));
}

float random_float() { return float(rand()) * two_to_minus_31; }

uint32_t random_below(uint32_t n) { return scaled_random(n); }

uint32_t random_range(uint32_t a, uint32_t b) { return a + scaled_random(b - a); }

}  // namespace base
