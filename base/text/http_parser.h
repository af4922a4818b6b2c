// base/text/http_parser.h: a strict parser of the header block of an HTTP
// response (status line, header fields, authentication challenges). The
// caller collects the block; the parser never reads past it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace base::prot {
class byte_buffer_t;
}

namespace base {

// One authentication challenge: lower-case scheme and parameter names;
// parameter values as sent (quoted pairs resolved); qop items lower-case.
struct http_challenge_t {
    std::string scheme;
    std::map<std::string, std::string> params;
    std::vector<std::string> qop;
};

struct http_response_t {
    uint32_t version_major = 0;
    uint32_t version_minor = 0;
    uint32_t status = 0;
    std::string reason;
    // Lower-case name -> trimmed value; a later header replaces an earlier one.
    std::map<std::string, std::string> headers;
    // Both authentication headers feed this map, by lower-case scheme.
    std::map<std::string, http_challenge_t> challenges;

    // The "connection" header, else "proxy-connection", contains "close"
    // in any letter case.
    bool connection_close() const;
    // The header's value, or null.
    const std::string* header(const std::string& lower_name) const;
};

// A read cursor over bytes the caller owns. Every failure throws
// base::http_parse_exception_t at the first byte that does not fit.
class http_parser_t {
public:
    http_parser_t() = default;
    http_parser_t(const void* bytes, uint32_t length) { set_input(bytes, length); }
    // The buffer's unread bytes; the buffer must not change while parsed.
    void set_input(const prot::byte_buffer_t& buffer);
    void set_input(const void* bytes, uint32_t length);

    // Status line then headers into `response` (not cleared first). On
    // success the cursor stands on the CR or LF of the empty line.
    void parse_response(http_response_t& response);
    void parse_status_line(http_response_t& response);
    void parse_headers(http_response_t& response);

    // Bytes not read yet.
    uint32_t remaining() const { return uint32_t(end_ - cursor_); }

private:
    bool at_end() const { return cursor_ >= end_; }
    uint32_t read_number();
    void expect_char(char c);
    void expect_whitespace();
    std::string read_token();
    std::string read_line();
    std::string read_list_item();
    std::string read_quoted_string();
    void skip_separators();
    void skip_whitespace();
    void parse_challenges(http_response_t& response);
    void parse_auth_params(http_challenge_t& challenge);
    void parse_quoted_list(std::vector<std::string>& out);

    const uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
};

}  // namespace base
