#include "vexnet/socks_stream.h"

#include <cstring>
#include <vector>

namespace vexnet {

namespace {

// The lower stream's helpers wait without a limit of their own: the
// caller's deadline bounds the whole handshake.
constexpr uint32_t no_limit = 0;

}  // namespace

socks_stream_t::socks_stream_t() : proxy_stream_t("socks_stream") {}

socks_stream_t::~socks_stream_t() = default;

int32_t socks_stream_t::bound_address_bytes(uint8_t type, uint8_t first) {
    switch (type) {
    case 0x01: return 6;
    case 0x04: return 18;
    case 0x03: return 1 + int32_t(first) + 2;
    default: return -1;
    }
}

result_t socks_stream_t::greet(const base::string_t& user, const base::shared_buffer_t& password) {
    const bool credentials = !user.empty() && password.has_storage();
    const uint8_t greeting[4] = {0x05, uint8_t(credentials ? 2 : 1), 0x00, 0x02};
    result_t r = lower_stream()->send_all(greeting, credentials ? 4 : 3, no_limit);
    if (!r.succeeded())
        return r;
    uint8_t reply[2];
    r = lower_stream()->recv_exact(reply, 2, no_limit);
    if (!r.succeeded())
        return r;
    if (reply[0] != 0x05) {
        logger_.error("SOCKS greeting answered with version byte %u", reply[0]);
        return result_protocol_error;
    }
    if (reply[1] == 0x02)
        return result_not_implemented;
    if (reply[1] != 0x00) {
        logger_.error("SOCKS proxy accepts no offered method (it chose %u)", reply[1]);
        return result_not_supported;
    }
    return result_success;
}

result_t socks_stream_t::handshake(const base::string_t& host, uint16_t port,
                                   const base::string_t& user,
                                   const base::shared_buffer_t& password) {
    const uint32_t n = uint32_t(std::strlen(host.c_str()));
    if (n > max_host_bytes)
        return result_invalid_argument;
    result_t r = greet(user, password);
    if (!r.succeeded())
        return r;
    std::vector<uint8_t> request = {0x05, 0x01, 0x00, 0x03, uint8_t(n)};
    request.insert(request.end(), host.c_str(), host.c_str() + n);
    request.push_back(uint8_t(port >> 8));
    request.push_back(uint8_t(port));
    r = lower_stream()->send_all(request.data(), uint32_t(request.size()), no_limit);
    if (!r.succeeded())
        return r;
    uint8_t head[4];
    r = lower_stream()->recv_exact(head, 2, no_limit);
    if (!r.succeeded())
        return r;
    if (head[0] != 0x05) {
        logger_.error("SOCKS reply with version byte %u", head[0]);
        return result_protocol_error;
    }
    if (head[1] != 0x00) {
        logger_.error("SOCKS proxy refused the connection (reply %u)", head[1]);
        return result_not_supported;
    }
    r = lower_stream()->recv_exact(head + 2, 2, no_limit);
    if (!r.succeeded())
        return r;
    uint8_t first = 0;
    if (head[3] == 0x03) {
        r = lower_stream()->recv_exact(&first, 1, no_limit);
        if (!r.succeeded())
            return r;
    }
    int32_t rest = bound_address_bytes(head[3], first);
    if (rest < 0) {
        logger_.error("SOCKS reply with bound-address type %u", head[3]);
        return result_protocol_error;
    }
    if (head[3] == 0x03)
        rest -= 1;  // the length byte is read
    uint8_t discard[258];
    return lower_stream()->recv_exact(discard, uint32_t(rest), no_limit);
}

}  // namespace vexnet
