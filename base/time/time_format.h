// base/time/time_format.h: the small formatters that turn times, durations and
// byte counts into text for logs, file names and the user interface, and
// the local-calendar conversions they rest on. Clock readings and unit
// conversions are in base/time/clock.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/text/string.h"

namespace base {

// Midnight-ish of a local date in microseconds: mktime of year, month
// (1..12) and day, with time of day and daylight-saving flag taken from the
// local time of the epoch instant.
uint64_t local_date_to_us(int32_t year, int32_t month, int32_t day);
// Offset of the local time zone from UTC for the current time, in seconds;
// 0 when the local time cannot be read.
int64_t utc_offset_seconds();

// Parts of a duration given in milliseconds.
uint64_t duration_days(uint64_t ms);
uint64_t duration_minute_of_hour(uint64_t ms);
uint64_t duration_second_of_minute(uint64_t ms);
uint64_t duration_millisecond(uint64_t ms);

// The current local date and time with milliseconds,
// "2024-05-06 07:08:09.010", or with `compact` the 17 digits
// "20240506070809010". Seconds and milliseconds come from one clock reading.
string_t timestamp_text(bool compact);
// The local date and time of an instant (microseconds) in the locale's
// preferred form (strftime "%c").
string_t format_local_time(uint64_t us);
// "YYYY-MM-DD" of the local date.
string_t format_local_date(time_t t);
// "HH:MM" of the local time.
string_t format_local_hm(time_t t);
// "HH : MM : SS"; hours are not wrapped at 24.
string_t format_duration_hms(uint32_t seconds);
// "HH:MM:SS" (or "HH:MM") of a duration in microseconds; hours are not
// wrapped, so 100 hours print as "100:00:00".
string_t format_duration(uint64_t microseconds, bool with_seconds);
// The local time of day "HH:MM" and the local "YYYY-MM-DD, HH:MM" now
// (through localtime_r, safe beside other threads).
string_t format_clock();
string_t format_local_datetime();
// How byte counts read: `whole` keeps up to 1024 of a unit in it and shows
// bytes without decimals ("1024 B"); `two_decimals` moves on at 1024 and
// always shows two decimals ("0.00 B", "1023.00 B", "1.00 KiB"), for counts
// that keep changing in place.
enum class byte_size_form_t { whole, two_decimals };
// "0 B", "1024 B", "1.00 KiB", "1.50 KiB (1536 B)" with `exact`; `french`
// picks the "o", "Kio", ... unit names.
string_t format_byte_size(uint64_t bytes, bool french, bool exact,
                          byte_size_form_t form = byte_size_form_t::whole);

struct time_of_day_t {
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
};

// Reads a time of day with strptime(`format`); unparsed text gives zeros.
// Mode 0: (0, hours * 60, 0); mode 1: (0, hours * 60 + minutes, seconds);
// mode 2: (0, 0, all in seconds); any other mode: as parsed.
time_of_day_t parse_time_of_day(int32_t mode, const string_t& format, const string_t& text);

}  // namespace base
