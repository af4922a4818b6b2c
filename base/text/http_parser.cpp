#include "base/text/http_parser.h"

#include <cctype>
#include <cstring>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"

namespace base {

namespace {

[[noreturn]] void fail(const char* message) { throw http_parse_exception_t(string_t(message)); }

bool is_whitespace(uint8_t c) { return c == '\t' || c == 0x0b || c == 0x0c || c == ' '; }

bool is_token_char(uint8_t c) {
    if (std::isalnum(c))
        return true;
    return c && std::strchr("!#$%&'*+-.^_|~`", c) != nullptr;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(uint8_t(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(uint8_t(s[a])))
        ++a;
    while (b > a && std::isspace(uint8_t(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

}  // namespace

bool http_response_t::connection_close() const {
    const std::string* v = header("connection");
    if (!v)
        v = header("proxy-connection");
    return v && lower(*v).find("close") != std::string::npos;
}

const std::string* http_response_t::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
}

void http_parser_t::set_input(const prot::byte_buffer_t& buffer) {
    set_input(buffer.read_pointer(), buffer.readable());
}

void http_parser_t::set_input(const void* bytes, uint32_t length) {
    cursor_ = static_cast<const uint8_t*>(bytes);
    end_ = cursor_ + (bytes ? length : 0);
}

uint32_t http_parser_t::read_number() {
    if (at_end() || !std::isdigit(*cursor_))
        fail("Number expected.");
    uint32_t v = 0;
    while (!at_end() && std::isdigit(*cursor_))
        v = v * 10 + uint32_t(*cursor_++ - '0');
    return v;
}

void http_parser_t::expect_char(char c) {
    if (at_end())
        fail("Unexpected end of stream.");
    if (*cursor_ != uint8_t(c))
        fail("Unexpected character.");
    ++cursor_;
}

void http_parser_t::expect_whitespace() {
    if (at_end() || !is_whitespace(*cursor_))
        fail("Whitespace expected.");
    skip_whitespace();
}

void http_parser_t::skip_whitespace() {
    while (!at_end() && is_whitespace(*cursor_))
        ++cursor_;
}

std::string http_parser_t::read_token() {
    const uint8_t* start = cursor_;
    while (!at_end() && is_token_char(*cursor_))
        ++cursor_;
    return std::string(reinterpret_cast<const char*>(start), size_t(cursor_ - start));
}

std::string http_parser_t::read_line() {
    const uint8_t* start = cursor_;
    while (!at_end() && *cursor_ != '\r' && *cursor_ != '\n')
        ++cursor_;
    if (at_end())
        fail("Unexpected end of stream.");
    return std::string(reinterpret_cast<const char*>(start), size_t(cursor_ - start));
}

std::string http_parser_t::read_list_item() {
    const uint8_t* start = cursor_;
    while (!at_end() && !is_whitespace(*cursor_) && *cursor_ != ',' && *cursor_ != '"')
        ++cursor_;
    if (at_end())
        fail("Unexpected end of stream.");
    return std::string(reinterpret_cast<const char*>(start), size_t(cursor_ - start));
}

std::string http_parser_t::read_quoted_string() {
    expect_char('"');
    std::string out;
    for (;;) {
        if (at_end())
            fail("Unexpected end of stream.");
        uint8_t c = *cursor_++;
        if (c == '"')
            return out;
        if (c == '\\') {
            if (at_end())
                fail("Unexpected end of stream.");
            c = *cursor_++;
        }
        out.push_back(char(c));
    }
}

void http_parser_t::skip_separators() {
    while (!at_end() && (is_whitespace(*cursor_) || *cursor_ == ','))
        ++cursor_;
}

void http_parser_t::parse_response(http_response_t& response) {
    parse_status_line(response);
    parse_headers(response);
}

void http_parser_t::parse_status_line(http_response_t& response) {
    for (char c : {'H', 'T', 'T', 'P', '/'})
        expect_char(c);
    response.version_major = read_number();
    expect_char('.');
    response.version_minor = read_number();
    expect_whitespace();
    response.status = read_number();
    expect_whitespace();
    response.reason = read_line();
    expect_char('\r');
    expect_char('\n');
}

void http_parser_t::parse_headers(http_response_t& response) {
    for (;;) {
        if (at_end() || *cursor_ == 0)
            fail("Unexpected end of stream.");
        if (*cursor_ == '\r' || *cursor_ == '\n')
            return;
        const uint8_t* start = cursor_;
        while (!at_end() && *cursor_ != ':' && *cursor_ != '\r' && *cursor_ != '\n')
            ++cursor_;
        if (at_end())
            fail("Unexpected end of stream.");
        std::string name =
            lower(trim(std::string(reinterpret_cast<const char*>(start), size_t(cursor_ - start))));
        expect_char(':');
        if (name == "www-authenticate" || name == "proxy-authenticate") {
            parse_challenges(response);
        } else {
            skip_separators();
            response.headers[name] = trim(read_line());
        }
        expect_char('\r');
        expect_char('\n');
    }
}

void http_parser_t::parse_challenges(http_response_t& response) {
    skip_separators();
    for (;;) {
        if (!at_end() && (*cursor_ == '\r' || *cursor_ == '\n'))
            return;
        http_challenge_t challenge;
        challenge.scheme = lower(read_token());
        if (challenge.scheme.empty())
            fail("Invalid challenge.");
        skip_whitespace();
        if (at_end() || *cursor_ != ',')
            parse_auth_params(challenge);
        const std::string scheme = challenge.scheme;
        response.challenges[scheme] = std::move(challenge);
        skip_separators();
    }
}

void http_parser_t::parse_auth_params(http_challenge_t& challenge) {
    for (;;) {
        skip_separators();
        if (!at_end() && (*cursor_ == '\r' || *cursor_ == '\n'))
            return;
        // A parameter is a token, optional whitespace and '='; anything
        // else starts the next challenge.
        const uint8_t* p = cursor_;
        while (p < end_ && is_token_char(*p))
            ++p;
        while (p < end_ && is_whitespace(*p))
            ++p;
        if (p >= end_ || *p != '=')
            return;
        std::string name = read_token();
        if (name.empty())
            fail("Invalid auth param.");
        name = lower(name);
        skip_whitespace();
        expect_char('=');
        skip_separators();
        if (name == "qop") {
            parse_quoted_list(challenge.qop);
        } else {
            std::string value = !at_end() && *cursor_ == '"' ? read_quoted_string() : read_token();
            challenge.params[name] = value;
        }
    }
}

void http_parser_t::parse_quoted_list(std::vector<std::string>& out) {
    expect_char('"');
    for (;;) {
        if (at_end())
            fail("Unexpected end of stream.");
        if (*cursor_ == '"') {
            ++cursor_;
            return;
        }
        std::string item = trim(read_list_item());
        skip_separators();
        if (!item.empty())
            out.push_back(lower(item));
    }
}

}  // namespace base
