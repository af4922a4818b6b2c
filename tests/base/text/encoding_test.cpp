#include "base/text/encoding.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace base {
namespace {

shared_buffer_t bytes_of(const std::string& text) {
    return shared_buffer_t::from_bytes(text.data(), uint32_t(text.size()));
}

std::string text_of(const shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The RFC 4648 vectors without their padding.
TEST(base32, rfc_vectors_encode_and_decode_back) {
    const std::pair<const char*, const char*> cases[] = {
        {"f", "MY"},         {"fo", "MZXQ"},        {"foo", "MZXW6"},
        {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(text_of(to_base32(bytes_of(plain))), encoded);
        EXPECT_EQ(text_of(from_base32(bytes_of(encoded))), plain);
    }
    const shared_buffer_t none = to_base32(bytes_of(""));
    EXPECT_TRUE(none.has_storage());
    EXPECT_EQ(none.size(), 0u);
}

TEST(base32, decode_refuses_characters_outside_the_alphabet) {
    const char* cases[] = {
        "mzxw6ytboi",  // lower case
        "MY======",    // padding is not accepted
        "MZXW6YTBO1",  // 0, 1, 8 and 9 are not in the alphabet
        "MZXW6YTB8I",   "M0", "M9",
        "MZ XW",  // blank
        "MZXW6YTBOI\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const shared_buffer_t out = from_base32(bytes_of(text));
        EXPECT_TRUE(out.has_storage());
        EXPECT_EQ(out.size(), 0u);
    }
}

TEST(base32, partial_groups_keep_whole_bytes_and_drop_low_bits) {
    struct case_t {
        const char* text;
        std::string bytes;
    };
    const case_t cases[] = {
        {"M", ""},                  // 5 bits: no whole byte
        {"MZ", "f"},                // the low 2 bits of Z are dropped
        {"MZX", "f"},               // 15 bits: one byte
        {"MZXW6YTBOIM", "foobar"},  // 55 bits: six bytes
        {"AAAAAAAA", std::string(5, '\0')},
        {"77777777", std::string(5, '\xff')},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of(from_base32(bytes_of(c.text))), c.bytes);
    }
}

TEST(base32, every_length_and_byte_value_round_trips) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(255 - i));
    for (size_t n = 0; n <= all.size(); n += (n < 12 ? 1 : 61)) {
        SCOPED_TRACE(n);
        const shared_buffer_t encoded = to_base32(bytes_of(all.substr(0, n)));
        EXPECT_EQ(encoded.size(), (n * 8 + 4) / 5);
        EXPECT_EQ(text_of(from_base32(encoded)), all.substr(0, n));
    }
}

TEST(hex, encodes_lower_case_and_marks_missing_storage) {
    EXPECT_EQ(to_hex(bytes_of(std::string("\x01\xab", 2))), "01ab");
    EXPECT_EQ(to_hex(shared_buffer_t()), "(null)");
    EXPECT_EQ(to_hex(bytes_of("")), "");
    EXPECT_EQ(to_hex(bytes_of(std::string("\x00\xff\x10", 3))), "00ff10");
}

TEST(hex, decodes_pairs_of_either_case_and_refuses_anything_else) {
    struct case_t {
        const char* text;
        bool decodes;
        std::string bytes;
    };
    const case_t cases[] = {
        {"01AB", true, "\x01\xab"},
        {"01ab", true, "\x01\xab"},
        {"00ff7F", true, std::string("\x00\xff\x7f", 3)},
        {"01A", false, ""},  // odd length
        {"", false, ""},
        {"(null)", false, ""},
        {"0g", false, ""},
        {"g0", false, ""},
        {"+1", false, ""},  // a sign, a blank or a lone digit is no pair
        {"-1", false, ""},
        {" 1", false, ""},
        {"0x", false, ""},
        {"01 2", false, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        const shared_buffer_t out = from_hex(string_t(c.text));
        EXPECT_EQ(out.has_storage(), c.decodes);
        EXPECT_EQ(text_of(out), c.bytes);
    }
    // "(null)" survives the round trip as "no storage".
    EXPECT_FALSE(from_hex(to_hex(shared_buffer_t())).has_storage());
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    EXPECT_EQ(text_of(from_hex(to_hex(bytes_of(all)))), all);
}

TEST(random, values_stay_in_their_ranges) {
    random_seed();
    EXPECT_EQ(random_range(7, 7), 7u);
    EXPECT_EQ(random_below(0), 0u);
    EXPECT_EQ(random_below(1), 0u);
    const uint32_t limits[] = {2, 10, 10000, 4000000000u, UINT32_MAX};
    for (uint32_t n : limits) {
        SCOPED_TRACE(n);
        bool low_half = false, high_half = false;
        for (int i = 0; i < 2000; ++i) {
            const uint32_t r = random_below(n);
            ASSERT_LT(r, n);
            (r < n / 2 ? low_half : high_half) = true;
            const uint32_t in_range = random_range(100, 100 + n / 2);
            ASSERT_GE(in_range, 100u);
            ASSERT_LT(in_range, 100 + n / 2);
        }
        EXPECT_TRUE(low_half && high_half);
    }
    for (int i = 0; i < 1000; ++i) {
        const float f = random_float();
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 1.0f);
    }
    EXPECT_NE(random_u64(), random_u64());
}

TEST(hex_digit_value, digits_of_either_case_and_their_neighbours) {
    struct case_t {
        char ch;
        int value;
    };
    // The characters next to each digit range in ASCII are the likely slips.
    const case_t cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},  {'F', 15},    {'/', -1}, {':', -1},
        {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\0', -1}, {'\xff', -1}, {' ', -1},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(hex_digit_value(c.ch), c.value) << int(uint8_t(c.ch));
}

}  // namespace
}  // namespace base
