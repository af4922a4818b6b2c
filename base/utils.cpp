#include "base/utils.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/exception.h"

namespace base {

namespace {

// LANG up to (not including) the last `ch`; all of it when there is none.
string_t lang_before_last(const char* lang, char ch) {
    const char* p = std::strrchr(lang, ch);
    return p ? string_t::from_bytes(lang, uint32_t(p - lang)) : string_t(lang);
}

bool local_now(struct tm& out) {
    time_t t = time(nullptr);
    return localtime_r(&t, &out) != nullptr;
}

// The tchar set of RFC 7230, indexed by byte.
struct token_table_t {
    bool in[256] = {};
    constexpr token_table_t() {
        for (int c = '0'; c <= '9'; ++c) in[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) in[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) in[c] = true;
        for (char c : {'!', '#', '$', '%', '&', '\'', '*', '+', '-', '.', '^', '_', '`', '|', '~'})
            in[uint8_t(c)] = true;
    }
};
constexpr token_table_t token_table;

}  // namespace

string_t language_from_env() {
    const char* lang = std::getenv("LANG");
    if (lang == nullptr || *lang == 0)
        return string_t("en");
    string_t result = lang_before_last(lang, '_');
    if (result == "zh") {
        if (lang_before_last(lang, '.') != "zh_CN")
            result = "zh-cl";
    } else if (result == "pt") {
        if (lang_before_last(lang, '.') == "pt_BR")
            result = "pt-br";
    }
    return result;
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
    local_now(tm);
    return string_t::format("%02d:%02d", tm.tm_hour, tm.tm_min);
}

string_t format_local_datetime() {
    struct tm tm {};
    local_now(tm);
    return string_t::format("%04i-%02i-%02i, %02i:%02i", tm.tm_year + 1900, tm.tm_mon + 1,
                            tm.tm_mday, tm.tm_hour, tm.tm_min);
}

string_t format_thousands(uint32_t value) {
    if (value < 1000000u)
        return string_t::format("%u", value);
    // At most four groups for 32 bits.
    uint32_t groups[4];
    int n = 0;
    while (value >= 1000u) {
        groups[n++] = value % 1000u;
        value /= 1000u;
    }
    string_t out = string_t::format("%d", int(value));
    while (n > 0)
        out.append(string_t::format(" %03d", int(groups[--n])));
    return out;
}

string_t format_uuid(const uint8_t bytes[16]) {
    static const char hex[] = "0123456789abcdef";
    char text[36];
    char* o = text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *o++ = '-';
        *o++ = hex[bytes[i] >> 4];
        *o++ = hex[bytes[i] & 15];
    }
    return string_t::from_bytes(text, sizeof text);
}

string_t escape_text(const string_t& text) {
    string_t out;
    const char* p = text.c_str();
    uint32_t n = text.length();
    uint32_t run = 0;  // start of the bytes not yet copied
    for (uint32_t i = 0; i < n; ++i) {
        const char* rep = nullptr;
        switch (p[i]) {
        case '\n': rep = "\\n"; break;
        case '\r': rep = "\\r"; break;
        case '\\': rep = "\\\\"; break;
        case '"': rep = "\\\""; break;
        default: continue;
        }
        out.append(p + run, i - run);
        out.append(rep, 2);
        run = i + 1;
    }
    out.append(p + run, n - run);
    return out;
}

uint32_t byte_histogram(const uint8_t* bytes, uint32_t count, uint32_t* counts) {
    int16_t slot[256];
    std::memset(slot, 0xff, sizeof slot);  // -1: unassigned
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int16_t& s = slot[bytes[i]];
        if (s < 0)
            s = int16_t(distinct++);
        ++counts[s];
    }
    return distinct;
}

double byte_entropy(const uint8_t* bytes, int32_t count) {
    if (count <= 0)
        return 0.0;
    uint32_t counts[256] = {};
    for (int32_t i = 0; i < count; ++i)
        ++counts[bytes[i]];
    double entropy = 0.0;
    for (uint32_t c : counts) {
        if (c == 0)
            continue;
        double p = double(c) / double(count);
        entropy -= p * std::log(p) / std::log(2.0);
    }
    // -0.0 for a single value reads oddly in logs.
    return entropy == 0.0 ? 0.0 : entropy;
}

float mean_step(const uint8_t* bytes, uint32_t count) {
    if (count < 2)
        return 0.0f;
    uint64_t sum = 0;
    for (uint32_t i = 0; i + 1 < count; ++i)
        sum += uint64_t(std::abs(int(int8_t(bytes[i])) - int(int8_t(bytes[i + 1]))));
    return float(sum) / float(count);
}

double log2(double x) { return std::log(x) / std::log(2.0); }

int32_t log2_floor(uint32_t value) {
    return value == 0 ? -1 : 31 - __builtin_clz(value);
}

double round_nearest(double x) { return std::round(x); }

float sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

float degrees_to_radians(float x) { return x / 180.0f * 3.1415f; }

bool nearly_equal(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

int errno_get() { return errno; }

void sleep_ms(int32_t milliseconds) {
    // A negative count would wrap to an hour-long sleep.
    if (milliseconds > 0)
        usleep(useconds_t(milliseconds) * 1000u);
}

void zero_bytes(void* bytes, uint32_t count) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i)
        p[i] = 0;
}

bool query_unsupported(string_t&) { return false; }

bool is_line_break(char ch) { return ch == '\r' || ch == '\n'; }

bool is_blank(char ch) { return ch == '\t' || ch == '\v' || ch == '\f' || ch == ' '; }

bool is_token_char(char ch) { return token_table.in[uint8_t(ch)]; }

string_t read_token(const char*& cursor, const char* end) {
    const char* start = cursor;
    while (cursor < end && is_token_char(*cursor))
        ++cursor;
    std::size_t length = std::size_t(cursor - start);
    if (length > std::size_t(INT32_MAX))
        throw invalid_argument_exception_t("length");
    return string_t(utf8_bom, start, int32_t(length));
}

}  // namespace base
