#include "vexnet/proxy_connect_stream.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/system/version.h"

namespace vexnet {

namespace {

base::logger_t& http_logger() {
    static base::logger_t logger("http_proxy");
    return logger;
}

result_t read_byte(byte_stream_t& stream, uint8_t& b) { return stream.recv_exact(&b, 1, 0); }

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(uint8_t(c)));
    return s;
}

result_t read_chunked(byte_stream_t& stream, uint32_t limit, base::shared_buffer_t& body) {
    std::string collected;
    for (;;) {
        std::string line;
        for (;;) {
            uint8_t b = 0;
            result_t r = read_byte(stream, b);
            if (!r.succeeded()) {
                http_logger().error("chunk size line not read: %s", r.to_name().c_str());
                return r;
            }
            line.push_back(char(b));
            if (b == '\n')
                break;
            if (line.size() >= 255)
                return result_limit_exceeded;
        }
        uint64_t size = 0;
        for (char c : line) {
            if (c == 0 || c == '\r' || c == '\n' || c == ';')
                break;
            if (c == ' ')
                continue;
            if (!std::isxdigit(uint8_t(c)))
                return result_protocol_error;
            size =
                size * 16 +
                uint64_t(std::isdigit(uint8_t(c)) ? c - '0' : std::tolower(uint8_t(c)) - 'a' + 10);
            if (size > limit)
                break;
        }
        if (collected.size() + size > limit) {
            http_logger().error("chunked body over %u bytes", limit);
            return result_limit_exceeded;
        }
        if (size == 0)
            break;
        std::string chunk(size_t(size), '\0');
        result_t r = stream.recv_exact(chunk.data(), uint32_t(size), 0);
        if (!r.succeeded())
            return r;
        collected += chunk;
        uint8_t b = 0;
        if (!(r = read_byte(stream, b)).succeeded())
            return r;
        if (b == '\r' && (r = read_byte(stream, b)).succeeded() && b == '\n')
            continue;
        if (!r.succeeded())
            return r;
        if (b != '\n')
            return result_protocol_error;
    }
    body = base::shared_buffer_t::from_bytes(collected.data(), uint32_t(collected.size()));
    uint8_t b = 0;
    result_t r = read_byte(stream, b);
    if (!r.succeeded() || b == '\n')
        return r;
    if (!(r = read_byte(stream, b)).succeeded() || b == '\n')
        return r;
    // Trailer lines: read as a header block after the two bytes taken.
    std::string trailer = std::string(1, '\r') + char(b);
    for (;;) {
        if (trailer.size() >= 8192)
            return result_limit_exceeded;
        if ((trailer.size() >= 2 && trailer.compare(trailer.size() - 2, 2, "\n\n") == 0) ||
            (trailer.size() >= 3 && trailer.compare(trailer.size() - 3, 3, "\n\r\n") == 0))
            return result_success;
        if (!(r = read_byte(stream, b)).succeeded())
            return r;
        trailer.push_back(char(b));
    }
}

}  // namespace

bool is_safe_host_text(const base::string_t& host) {
    const char* s = host.c_str();
    const size_t n = std::strlen(s);
    if (n == 0 || n > 255)
        return false;
    const bool bracketed = s[0] == '[' && s[n - 1] == ']';
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = uint8_t(s[i]);
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c >= 0x80)
            continue;
        if (bracketed && (c == ':' || ((c == '[' || c == ']') && (i == 0 || i == n - 1))))
            continue;
        return false;
    }
    return true;
}

result_t http_read_response(byte_stream_t& stream, base::http_response_t& response,
                            uint32_t limit) {
    std::string block;
    for (;;) {
        uint8_t b = 0;
        result_t r = read_byte(stream, b);
        if (!r.succeeded())
            return r;
        if (block.size() >= limit) {
            http_logger().error("response header block over %u bytes", limit);
            return result_limit_exceeded;
        }
        block.push_back(char(b));
        const size_t n = block.size();
        if ((n >= 2 && block[n - 2] == '\n' && block[n - 1] == '\n') ||
            (n >= 3 && block[n - 3] == '\n' && block[n - 2] == '\r' && block[n - 1] == '\n'))
            break;
    }
    response = base::http_response_t();
    try {
        base::http_parser_t parser(block.data(), uint32_t(block.size()));
        parser.parse_response(response);
    } catch (const base::http_parse_exception_t& e) {
        http_logger().error("proxy response not understood: %s", e.what());
        return result_protocol_error;
    }
    return result_success;
}

result_t http_read_body(byte_stream_t& stream, const base::http_response_t& response,
                        uint32_t limit, base::shared_buffer_t& body) {
    const std::string* encoding = response.header("transfer-encoding");
    if (encoding && lower(*encoding).find("chunked") != std::string::npos)
        return read_chunked(stream, limit, body);
    const std::string* length = response.header("content-length");
    if (!length)
        return result_not_supported;
    std::string v = *length;
    while (!v.empty() && std::isspace(uint8_t(v.back())))
        v.pop_back();
    size_t a = 0;
    while (a < v.size() && std::isspace(uint8_t(v[a])))
        ++a;
    v = v.substr(a);
    uint64_t n = 0;
    bool ok = !v.empty();
    if (ok && v[0] == '#') {
        ok = v.size() > 1;
        for (size_t i = 1; ok && i < v.size(); ++i) {
            ok = std::isxdigit(uint8_t(v[i])) && n <= 0xffffffffu;
            n = n * 16 + uint64_t(std::isdigit(uint8_t(v[i]))
                                      ? v[i] - '0'
                                      : std::tolower(uint8_t(v[i])) - 'a' + 10);
        }
    } else {
        for (size_t i = 0; ok && i < v.size(); ++i) {
            ok = std::isdigit(uint8_t(v[i])) && n <= 0xffffffffu;
            n = n * 10 + uint64_t(v[i] - '0');
        }
    }
    if (!ok)
        return encoding ? result_not_supported : result_success;
    if (n > limit) {
        http_logger().error("response body of %llu bytes over %u",
                            static_cast<unsigned long long>(n), limit);
        return result_limit_exceeded;
    }
    body = base::shared_buffer_t(uint32_t(n));
    return n ? stream.recv_exact(body.data(), uint32_t(n), 0) : result_success;
}

proxy_connect_stream_t::proxy_connect_stream_t() : proxy_stream_t("http_proxy") {}

proxy_connect_stream_t::~proxy_connect_stream_t() = default;

result_t proxy_connect_stream_t::handshake(const base::string_t& host, uint16_t port,
                                           const base::string_t& user,
                                           const base::shared_buffer_t& password) {
    if (!is_safe_host_text(host)) {
        logger_.error("a relay host text that cannot go into a request is refused");
        return result_invalid_argument;
    }
    auth_.set_credentials(user, password);
    std::string extra;
    const std::string target = std::string(host.c_str()) + ":" + std::to_string(port);
    const std::string version = base::program_version().to_string().c_str();
    for (uint32_t budget = max_requests; budget > 0; --budget) {
        const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + host.c_str() +
                                    "\r\nUser-Agent: Quenlix/" + version + "\r\n" + extra + "\r\n";
        result_t r = lower_stream()->send_all(request.data(), uint32_t(request.size()), 0);
        if (!r.succeeded()) {
            logger_.error("CONNECT request not sent: %s", r.to_name().c_str());
            return r;
        }
        base::http_response_t response;
        r = http_read_response(*lower_stream(), response, header_limit);
        if (!r.succeeded()) {
            logger_.error("CONNECT response not read: %s", r.to_name().c_str());
            return r;
        }
        logger_.info("proxy answers %u %s", response.status, response.reason.c_str());
        if (response.status == 200)
            return result_success;
        if (response.status != 407) {
            logger_.error("proxy refuses the tunnel: %u %s", response.status,
                          response.reason.c_str());
            return result_t::make_category(result_category_http, response.status);
        }
        r = auth_.choose_scheme(response);
        if (r.succeeded())
            r = auth_.authorization_header("Proxy-Authorization", "CONNECT", target, "", extra);
        if (!r.succeeded()) {
            if (r == result_login_required)
                r = result_proxy_login_required;
            else if (r == result_login_failed)
                r = result_proxy_login_failed;
            logger_.error("proxy authentication: %s", r.to_name().c_str());
            return r;
        }
        if (!response.connection_close()) {
            base::shared_buffer_t body;
            r = http_read_body(*lower_stream(), response, body_limit, body);
            if (!r.succeeded()) {
                logger_.error("407 body not read: %s", r.to_name().c_str());
                logger_.error("the proxy keeps the connection without a readable body");
                return result_proxy_login_failed;
            }
        } else {
            logger_.debug("the proxy closes after its 407: connecting again");
            r = lower_stream()->reconnect(deadline_t::after(reconnect_ms));
            if (!r.succeeded()) {
                logger_.error("proxy reconnect failed: %s", r.to_name().c_str());
                return r;
            }
        }
    }
    return result_proxy_login_failed;
}

}  // namespace vexnet
