#include "base/time/time_format.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/env_scope.h"

namespace base {
namespace {

// Pins the local time zone for one test with a POSIX TZ rule (no zone
// database needed) and puts the old one back afterwards.
class fixed_zone_t {
public:
    explicit fixed_zone_t(const char* rule) : tz_(std::in_place, "TZ", rule) { tzset(); }
    ~fixed_zone_t() {
        tz_.reset();  // the old TZ back before the C library reads it again
        tzset();
    }

private:
    std::optional<test::env_scope_t> tz_;
};

TEST(format_byte_size, unit_table_and_flags) {
    struct case_t {
        uint64_t bytes;
        bool french;
        bool exact;
        const char* expected;
    };
    const case_t cases[] = {
        {0, false, false, "0 B"},
        {500, false, true, "500 B"},     // exact adds nothing in unit 0
        {1024, false, false, "1024 B"},  // 1024 is not above 1024
        {1025, false, false, "1.00 KiB"},
        {1536, false, true, "1.50 KiB (1536 B)"},
        {1048576, false, false, "1024.00 KiB"},
        {1048577, false, false, "1.00 MiB"},
        {2048, true, false, "2.00 Kio"},
        {2048, true, true, "2.00 Kio (2048 o)"},
        {1024, true, false, "1024 o"},
        {5ull << 40, false, false, "5.00 TiB"},
        {3ull << 60, false, false, "3.00 EiB"},
        {UINT64_MAX, false, true, "16.00 EiB (18446744073709551615 B)"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_STREQ(format_byte_size(c.bytes, c.french, c.exact).c_str(), c.expected);
    }
}

// Counts that change in place (traffic totals) keep two decimals, also in
// bytes, and move to the next unit at 1024.
TEST(format_byte_size, two_decimals_form_moves_on_at_1024) {
    struct case_t {
        uint64_t bytes;
        bool french;
        const char* text;
    };
    const case_t cases[] = {
        {0, false, "0.00 B"},
        {1023, false, "1023.00 B"},
        {1024, false, "1.00 KiB"},
        {1536, false, "1.50 KiB"},
        {1048063, false, "1023.50 KiB"},
        {1048575, false, "1024.00 KiB"},  // just below: rounds up, still KiB
        {1048576, false, "1.00 MiB"},
        {uint64_t(1) << 60, false, "1.00 EiB"},
        {UINT64_MAX, false, "16.00 EiB"},
        {0, true, "0.00 o"},
        {1024, true, "1.00 Kio"},
        {uint64_t(3) << 30, true, "3.00 Gio"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_STREQ(
            format_byte_size(c.bytes, c.french, false, byte_size_form_t::two_decimals).c_str(),
            c.text);
    }
}

TEST(format_duration_hms, hours_are_not_wrapped) {
    struct case_t {
        uint32_t seconds;
        const char* expected;
    };
    const case_t cases[] = {
        {0, "00 : 00 : 00"},           {59, "00 : 00 : 59"},
        {3599, "00 : 59 : 59"},        {25 * 3600 + 61, "25 : 01 : 01"},
        {100 * 3600, "100 : 00 : 00"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_STREQ(format_duration_hms(c.seconds).c_str(), c.expected);
    }
}

TEST(duration_days, parts_of_a_duration) {
    const uint64_t hour = 3600000;
    EXPECT_EQ(duration_days(48 * hour), 2u);
    EXPECT_EQ(duration_days(48 * hour - 1), 1u);
    EXPECT_EQ(duration_minute_of_hour(2 * hour + 60000), 1u);
    EXPECT_EQ(duration_minute_of_hour(hour - 1), 59u);
    EXPECT_EQ(duration_second_of_minute(61999), 1u);
    EXPECT_EQ(duration_millisecond(61999), 999u);
}

TEST(timestamp_text, both_patterns) {
    std::string compact = timestamp_text(true).c_str();
    ASSERT_EQ(compact.size(), 17u);
    for (char ch : compact)
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(ch))) << compact;

    std::string full = timestamp_text(false).c_str();
    ASSERT_EQ(full.size(), 23u) << full;
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd')
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(full[i]))) << full;
        else
            EXPECT_EQ(full[i], shape[i]) << full;
    }
    EXPECT_GE(std::stoi(full.substr(0, 4)), 2024);
}

TEST(format_local_date, local_zone_is_applied) {
    struct case_t {
        const char* zone;
        time_t t;
        const char* date;
        const char* hm;
        int64_t offset;
    };
    const case_t cases[] = {
        {"UTC0", 0, "1970-01-01", "00:00", 0},
        {"XYZ-2", 0, "1970-01-01", "02:00", 7200},
        {"XYZ+5", 0, "1969-12-31", "19:00", -18000},
        {"UTC0", 951782400, "2000-02-29", "00:00", 0},
        {"XYZ-5:30", 951782400 - 60, "2000-02-29", "05:29", 19800},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.zone);
        fixed_zone_t zone(c.zone);
        EXPECT_STREQ(format_local_date(c.t).c_str(), c.date);
        EXPECT_STREQ(format_local_hm(c.t).c_str(), c.hm);
        EXPECT_EQ(utc_offset_seconds(), c.offset);
    }
}

TEST(local_date_to_us, time_of_day_is_that_of_the_epoch) {
    const uint64_t day = 86400ull * 1000000;
    struct case_t {
        const char* zone;
        int32_t year, month, day;
        uint64_t expected;
    };
    // The epoch's local time of day is kept: 02:00 in UTC+2 and 19:00 in
    // UTC-5, so the instants land on whole UTC days.
    const case_t cases[] = {
        {"UTC0", 1970, 1, 2, day},
        {"XYZ-2", 1970, 1, 2, day},
        {"XYZ+5", 1970, 1, 2, 2 * day},
        {"UTC0", 2000, 3, 1, 11017 * day},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.zone);
        fixed_zone_t zone(c.zone);
        EXPECT_EQ(local_date_to_us(c.year, c.month, c.day), c.expected);
    }
}

TEST(format_local_time, preferred_form_of_the_locale) {
    fixed_zone_t zone("UTC0");
    EXPECT_STREQ(format_local_time(0).c_str(), "Thu Jan  1 00:00:00 1970");
    // Microseconds below a second do not move the text.
    EXPECT_STREQ(format_local_time(86400ull * 1000000 + 999999).c_str(),
                 "Fri Jan  2 00:00:00 1970");
}

TEST(parse_time_of_day, modes) {
    struct case_t {
        int32_t mode;
        const char* text;
        int32_t hours, minutes, seconds;
    };
    const case_t cases[] = {
        {0, "13:45:30", 0, 780, 0},
        {1, "13:45:30", 0, 825, 30},
        {2, "13:45:30", 0, 0, 49530},
        {3, "13:45:30", 13, 45, 30},
        {-1, "13:45:30", 13, 45, 30},
        {3, "junk", 0, 0, 0},
        // A parse that fails half-way must not keep the hours it read.
        {3, "13:xx:30", 0, 0, 0},
        {2, "", 0, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
        time_of_day_t r = parse_time_of_day(c.mode, "%H:%M:%S", c.text);
        EXPECT_EQ(r.hours, c.hours);
        EXPECT_EQ(r.minutes, c.minutes);
        EXPECT_EQ(r.seconds, c.seconds);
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

}  // namespace
}  // namespace base
