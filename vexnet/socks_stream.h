// vexnet/socks_stream.h: a SOCKS5 tunnel (RFC 1928, no authentication)
// to a host name and port over a socket connected to the proxy.
#pragma once

#include <cstdint>

#include "vexnet/proxy_stream.h"

namespace vexnet {

// As proxy_stream_t. Failures of connect: result_invalid_argument (a host
// text over 255 bytes, nothing sent), result_protocol_error (a reply not
// of version 5, an unknown bound-address type), result_not_implemented
// (the proxy wants user name and password), result_not_supported (no
// offered method accepted, or the CONNECT refused), and the lower
// stream's failures.
class socks_stream_t : public proxy_stream_t {
public:
    static constexpr uint32_t max_host_bytes = 255;

    socks_stream_t();
    ~socks_stream_t() override;

    // What the attempt reports as the authentication scheme.
    static const char* scheme_name() { return "[none]"; }

    // The bytes of the bound address that follow a reply's type byte
    // (`first` is the byte after it: a name's length); -1 for an unknown type.
    static int32_t bound_address_bytes(uint8_t type, uint8_t first);

protected:
    result_t handshake(const base::string_t& host, uint16_t port, const base::string_t& user,
                       const base::shared_buffer_t& password) override;

private:
    result_t greet(const base::string_t& user, const base::shared_buffer_t& password);
};

}  // namespace vexnet
