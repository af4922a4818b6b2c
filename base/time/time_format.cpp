#include "base/time/time_format.h"

#include <sys/time.h>

#include <cstring>

#include "base/time/clock.h"

namespace base {
namespace {

// Index = number of divisions by 1024.
const char* const units_default[7] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
const char* const units_french[7] = {"o", "Kio", "Mio", "Gio", "Tio", "Pio", "Eio"};

// localtime_r, never localtime: its static buffer is shared by all threads.
bool local_tm(time_t t, struct tm& out) {
    memset(&out, 0, sizeof out);
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace

uint64_t local_date_to_us(int32_t year, int32_t month, int32_t day) {
    struct tm tm;
    local_tm(0, tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    return uint64_t(int64_t(mktime(&tm))) * 1000000u;
}

int64_t utc_offset_seconds() {
    struct tm tm;
    if (!local_tm(time(nullptr), tm))
        return 0;
    return tm.tm_gmtoff;
}

uint64_t duration_days(uint64_t ms) { return ms / 86400000u; }
uint64_t duration_minute_of_hour(uint64_t ms) { return (ms % 3600000u) / 60000u; }
uint64_t duration_second_of_minute(uint64_t ms) { return (ms % 60000u) / 1000u; }
uint64_t duration_millisecond(uint64_t ms) { return ms % 1000u; }

string_t timestamp_text(bool compact) {
    // One reading: two separate readings could straddle a second boundary
    // and print a time up to a second off.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    local_tm(tv.tv_sec, tm);
    const int ms = int(tv.tv_usec / 1000);
    const char* pattern =
        compact ? "%04i%02i%02i%02i%02i%02i%03i" : "%04i-%02i-%02i %02i:%02i:%02i.%03i";
    return string_t::format(pattern, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                            tm.tm_min, tm.tm_sec, ms);
}

string_t format_duration(uint64_t us, bool with_seconds) {
    long long hours = (long long)(us / 3600000000ull);
    long long minutes = (long long)(us / 60000000ull % 60);
    long long seconds = (long long)(us / 1000000ull % 60);
    if (with_seconds)
        return string_t::format("%02lli:%02lli:%02lli", hours, minutes, seconds);
    return string_t::format("%02lli:%02lli", hours, minutes);
}

string_t format_clock() {
    struct tm tm {};
    local_tm(time(nullptr), tm);
    return string_t::format("%02d:%02d", tm.tm_hour, tm.tm_min);
}

string_t format_local_datetime() {
    struct tm tm {};
    local_tm(time(nullptr), tm);
    return string_t::format("%04i-%02i-%02i, %02i:%02i", tm.tm_year + 1900, tm.tm_mon + 1,
                            tm.tm_mday, tm.tm_hour, tm.tm_min);
}

string_t format_local_time(uint64_t us) {
    struct tm tm;
    if (!local_tm(time_t(us_to_seconds(us)), tm))
        return string_t();
    char buffer[1024];
    size_t n = strftime(buffer, sizeof buffer, "%c", &tm);
    buffer[n] = 0;
    return string_t(buffer);
}

string_t format_local_date(time_t t) {
    struct tm tm;
    local_tm(t, tm);
    return string_t::format("%04i-%02i-%02i", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

string_t format_local_hm(time_t t) {
    struct tm tm;
    local_tm(t, tm);
    return string_t::format("%02i:%02i", tm.tm_hour, tm.tm_min);
}

string_t format_duration_hms(uint32_t seconds) {
    return string_t::format("%02u : %02u : %02u", seconds / 3600u, (seconds / 60u) % 60u,
                            seconds % 60u);
}

string_t format_byte_size(uint64_t bytes, bool french, bool exact, byte_size_form_t form) {
    const char* const* units = french ? units_french : units_default;
    const bool two_decimals = form == byte_size_form_t::two_decimals;
    double v = double(bytes);
    int i = 0;
    // 2^64 - 1 is below 1024^6.4, so i never passes 6. The whole form keeps
    // exactly 1024 of a unit in that unit.
    while ((two_decimals ? v >= 1024.0 : v > 1024.0) && i < 6) {
        v /= 1024.0;
        ++i;
    }
    const unsigned long long count = bytes;
    if (i == 0 && !two_decimals)
        return string_t::format("%llu %s", count, units[0]);
    if (exact && i > 0)
        return string_t::format("%.02lf %s (%llu %s)", v, units[i], count, units[0]);
    return string_t::format("%.02lf %s", v, units[i]);
}

time_of_day_t parse_time_of_day(int32_t mode, const string_t& format, const string_t& text) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (!strptime(text.c_str(), format.c_str(), &tm))
        memset(&tm, 0, sizeof tm);
    time_of_day_t r;
    switch (mode) {
    case 0: r.minutes = tm.tm_hour * 60; break;
    case 1:
        r.minutes = tm.tm_hour * 60 + tm.tm_min;
        r.seconds = tm.tm_sec;
        break;
    case 2: r.seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec; break;
    default:
        r.hours = tm.tm_hour;
        r.minutes = tm.tm_min;
        r.seconds = tm.tm_sec;
        break;
    }
    return r;
}

}  // namespace base
