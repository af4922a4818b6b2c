// vexnet/proxy_connect_stream.h: an HTTP/1.1 CONNECT tunnel through a
// proxy, with Basic or Digest authentication, and the readers of proxy
// responses it uses.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/http_parser.h"
#include "vexnet/http_auth.h"
#include "vexnet/proxy_stream.h"

namespace vexnet {

// Reads a response header block one byte at a time (so nothing behind it
// is taken from the stream) and parses it into a fresh record.
// result_limit_exceeded past `limit` bytes, result_protocol_error for an
// unparsable block, the stream's failure otherwise.
[[nodiscard]] result_t http_read_response(byte_stream_t& stream, base::http_response_t& response,
                                          uint32_t limit = 8192);
// The body by content-length or chunked encoding, at most `limit` bytes.
// result_not_supported without a usable length, result_limit_exceeded,
// result_protocol_error for a bad chunk.
[[nodiscard]] result_t http_read_body(byte_stream_t& stream, const base::http_response_t& response,
                                      uint32_t limit, base::shared_buffer_t& body);

// Host texts that may go into a request line and Host header: host-name
// and IP-literal characters only (no CR, LF, blanks or colons outside
// brackets), 1 to 255 bytes.
bool is_safe_host_text(const base::string_t& host);

// As proxy_stream_t. Failures of connect besides the shell's: {4, status}
// for an answer other than 200 and 407, result_proxy_login_required,
// result_proxy_login_failed, result_not_supported,
// result_limit_exceeded, result_protocol_error, result_invalid_argument
// (a host text that could alter the request).
class proxy_connect_stream_t : public proxy_stream_t {
public:
    static constexpr uint32_t max_requests = 10;
    static constexpr uint32_t header_limit = 8192;
    static constexpr uint32_t body_limit = 1048576;
    static constexpr uint32_t reconnect_ms = 15000;

    proxy_connect_stream_t();
    ~proxy_connect_stream_t() override;

    // The scheme used, after connect.
    const char* scheme_name() const { return auth_.scheme_name(); }

protected:
    result_t handshake(const base::string_t& host, uint16_t port, const base::string_t& user,
                       const base::shared_buffer_t& password) override;

private:
    http_auth_t auth_;
};

}  // namespace vexnet
