#include "base/utils.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// Sets LANG for one scope and puts the old value back.
class lang_scope_t {
public:
    explicit lang_scope_t(const char* value) {
        const char* old = std::getenv("LANG");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            setenv("LANG", value, 1);
        else
            unsetenv("LANG");
    }
    ~lang_scope_t() {
        if (had_)
            setenv("LANG", old_.c_str(), 1);
        else
            unsetenv("LANG");
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(language_from_env, maps_lang_values) {
    struct case_t {
        const char* lang;  // null: unset
        const char* language;
    };
    const case_t cases[] = {
        {"en_US.UTF-8", "en"}, {"de_DE.UTF-8", "de"}, {"zh_TW.UTF-8", "zh-cl"},
        {"zh_CN.UTF-8", "zh"}, {"zh_CN", "zh"},       {"zh_HK", "zh-cl"},
        {"pt_BR.UTF-8", "pt-br"}, {"pt_PT.UTF-8", "pt"}, {"C", "C"},
        {"", "en"},            {nullptr, "en"},
        // Up to the last '_', not the first.
        {"ca_ES_valencia.UTF-8", "ca_ES"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.lang ? c.lang : "(unset)");
        lang_scope_t scope(c.lang);
        EXPECT_EQ(language_from_env(), c.language);
    }
}

TEST(format_duration, hours_are_not_wrapped) {
    struct case_t {
        uint64_t us;
        const char* with_seconds;
        const char* without;
    };
    const case_t cases[] = {
        {3723000000ull, "01:02:03", "01:02"},
        {0, "00:00:00", "00:00"},
        {59999999ull, "00:00:59", "00:00"},
        {360000000000ull, "100:00:00", "100:00"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(format_duration(c.us, true), c.with_seconds);
        EXPECT_EQ(format_duration(c.us, false), c.without);
    }
}

TEST(format_thousands, groups_values_from_a_million) {
    struct case_t {
        uint32_t value;
        const char* text;
    };
    const case_t cases[] = {
        {0, "0"},
        {999999, "999999"},
        {1000000, "1 000 000"},
        {1234567, "1 234 567"},
        {1002003, "1 002 003"},
        {123456789, "123 456 789"},
        {4294967295u, "4 294 967 295"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(format_thousands(c.value), c.text) << c.value;
}

TEST(format_clock, reads_the_local_time) {
    // Retry once when the minute turned between the two readings.
    for (int attempt = 0; attempt < 2; ++attempt) {
        time_t t = time(nullptr);
        struct tm tm {};
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        char clock[32], datetime[64];
        std::snprintf(clock, sizeof clock, "%02d:%02d", tm.tm_hour, tm.tm_min);
        std::snprintf(datetime, sizeof datetime, "%04d-%02d-%02d, %02d:%02d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
        string_t c = format_clock();
        string_t d = format_local_datetime();
        if (attempt == 1 || (c == clock && d == datetime)) {
            EXPECT_EQ(c, clock);
            EXPECT_EQ(d, datetime);
            break;
        }
    }
}

TEST(format_uuid, groups_lower_case_hex) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(i);
    EXPECT_EQ(format_uuid(bytes), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    std::memset(bytes, 0xab, sizeof bytes);
    EXPECT_EQ(format_uuid(bytes), "abababab-abab-abab-abab-abababababab");
}

TEST(escape_text, escapes_four_characters) {
    EXPECT_EQ(escape_text("a\nb"), "a\\nb");
    EXPECT_EQ(escape_text("\r\\\"x"), "\\r\\\\\\\"x");
    EXPECT_EQ(escape_text("tab\tstays"), "tab\tstays");
    EXPECT_EQ(escape_text(""), "");
}

TEST(byte_histogram, counts_in_order_of_first_appearance) {
    const uint8_t bytes[] = {'c', 'a', 'c', 'b', 'c', 'a'};
    uint32_t counts[6] = {};
    EXPECT_EQ(byte_histogram(bytes, 6, counts), 3u);
    EXPECT_EQ(counts[0], 3u);  // c
    EXPECT_EQ(counts[1], 2u);  // a
    EXPECT_EQ(counts[2], 1u);  // b
    EXPECT_EQ(counts[3], 0u);

    uint8_t all[256];
    uint32_t many[256] = {};
    for (int i = 0; i < 256; ++i)
        all[i] = uint8_t(255 - i);
    EXPECT_EQ(byte_histogram(all, 256, many), 256u);
    EXPECT_EQ(many[255], 1u);
}

TEST(byte_entropy, bits_per_byte) {
    const uint8_t distinct[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t equal[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const uint8_t halves[4] = {1, 1, 2, 2};
    EXPECT_DOUBLE_EQ(byte_entropy(distinct, 8), 3.0);
    EXPECT_DOUBLE_EQ(byte_entropy(equal, 8), 0.0);
    EXPECT_DOUBLE_EQ(byte_entropy(halves, 4), 1.0);
    EXPECT_DOUBLE_EQ(byte_entropy(distinct, 0), 0.0);
    EXPECT_DOUBLE_EQ(byte_entropy(distinct, -5), 0.0);
}

TEST(mean_step, divides_by_count_and_reads_signed_bytes) {
    const uint8_t up_down[3] = {0, 10, 0};
    EXPECT_FLOAT_EQ(mean_step(up_down, 3), 20.0f / 3.0f);
    // 127 and -128 as signed bytes are 255 apart (1 apart unsigned).
    const uint8_t wrap[2] = {0x7f, 0x80};
    EXPECT_FLOAT_EQ(mean_step(wrap, 2), 127.5f);
    EXPECT_FLOAT_EQ(mean_step(up_down, 1), 0.0f);
    EXPECT_FLOAT_EQ(mean_step(up_down, 0), 0.0f);
}

TEST(log2_floor, halvings_while_above_one) {
    struct case_t {
        uint32_t value;
        int32_t result;
    };
    const case_t cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}, {1023, 9},
                            {1024, 10}, {0x80000000u, 31}, {0xffffffffu, 31}};
    for (const case_t& c : cases)
        EXPECT_EQ(log2_floor(c.value), c.result) << c.value;
    EXPECT_DOUBLE_EQ(base::log2(8.0), 3.0);
}

TEST(utils, float_helpers) {
    EXPECT_EQ(round_nearest(2.5), 3.0);
    EXPECT_EQ(round_nearest(-2.5), -3.0);
    EXPECT_EQ(round_nearest(2.4), 2.0);
    EXPECT_EQ(sign(-0.1f), -1.0f);
    EXPECT_EQ(sign(0.0f), 0.0f);
    EXPECT_EQ(sign(7.0f), 1.0f);
    EXPECT_FLOAT_EQ(degrees_to_radians(180.0f), 3.1415f);
    EXPECT_TRUE(nearly_equal(1.0f, 1.25f, 0.25f));
    EXPECT_FALSE(nearly_equal(1.0f, 1.3f, 0.25f));
}

TEST(utils, small_system_helpers) {
    errno = ENOENT;
    EXPECT_EQ(errno_get(), ENOENT);

    uint8_t secret[5] = {1, 2, 3, 4, 5};
    zero_bytes(secret + 1, 3);
    EXPECT_EQ(secret[0], 1);
    EXPECT_EQ(secret[1] | secret[2] | secret[3], 0);
    EXPECT_EQ(secret[4], 5);

    string_t kept("kept");
    EXPECT_FALSE(query_unsupported(kept));
    EXPECT_EQ(kept, "kept");

    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    sleep_ms(20);
    sleep_ms(-1);  // returns at once
    clock_gettime(CLOCK_MONOTONIC, &after);
    double ms = double(after.tv_sec - before.tv_sec) * 1e3 + double(after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_GE(ms, 20.0);
    EXPECT_LT(ms, 5000.0);
}

TEST(is_token_char, character_classes) {
    const std::string token = "!#$%&'*+-.^_`|~09azAZ";
    const std::string not_token = "\"(),/:;<=>?@[\\]{} \t\r\n\x7f\x80\xff";
    for (char ch : token)
        EXPECT_TRUE(is_token_char(ch)) << ch;
    for (char ch : not_token)
        EXPECT_FALSE(is_token_char(ch)) << int(uint8_t(ch));
    EXPECT_FALSE(is_token_char('\0'));

    for (char ch : std::string("\t\v\f "))
        EXPECT_TRUE(is_blank(ch)) << int(ch);
    for (char ch : std::string("\r\na"))
        EXPECT_FALSE(is_blank(ch)) << int(ch);
    EXPECT_TRUE(is_line_break('\r'));
    EXPECT_TRUE(is_line_break('\n'));
    EXPECT_FALSE(is_line_break(' '));
}

TEST(read_token, stops_at_a_separator_or_the_end) {
    const char header[] = "Content-Length: 5";
    const char* cursor = header;
    EXPECT_EQ(read_token(cursor, header + std::strlen(header)), "Content-Length");
    EXPECT_EQ(*cursor, ':');
    // Nothing to take: empty, cursor unmoved.
    EXPECT_EQ(read_token(cursor, header + std::strlen(header)), "");
    EXPECT_EQ(*cursor, ':');

    // The end bound is honoured even when the text goes on.
    const char* p = header;
    EXPECT_EQ(read_token(p, header + 3), "Con");
    EXPECT_EQ(p, header + 3);

    // Longer than the first 1024-byte buffer.
    std::string long_token(3000, 'x');
    long_token += ";";
    const char* q = long_token.data();
    EXPECT_EQ(read_token(q, long_token.data() + long_token.size()).length(), 3000u);
    EXPECT_EQ(*q, ';');
}

}  // namespace
}  // namespace base
