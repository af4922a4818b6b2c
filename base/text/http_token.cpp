#include "base/text/http_token.h"

#include <cstddef>

#include "base/errors/exception.h"

namespace base {
namespace {

// The tchar set of RFC 7230, indexed by byte.
struct token_table_t {
    bool in[256] = {};
    constexpr token_table_t() {
        for (int c = '0'; c <= '9'; ++c)
            in[c] = true;
        for (int c = 'a'; c <= 'z'; ++c)
            in[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            in[c] = true;
        for (char c : {'!', '#', '$', '%', '&', '\'', '*', '+', '-', '.', '^', '_', '`', '|', '~'})
            in[uint8_t(c)] = true;
    }
};
constexpr token_table_t token_table;

}  // namespace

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
