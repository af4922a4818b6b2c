// vexnet/proxy_info.h: one proxy server through which TCP connections
// may be opened, and the credentials for it.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

// Plain copyable value. Set when the host is not empty and the port not 0.
struct proxy_info_t {
    base::string_t scheme;  // "http", "https", "socks"
    base::string_t host;
    uint16_t port = 0;
    base::string_t detail;

    bool is_set() const { return !host.empty() && port != 0; }
    // Two records that are not set are equal whatever they hold.
    bool operator==(const proxy_info_t& other) const;
    bool operator!=(const proxy_info_t& other) const { return !(*this == other); }
    // "[none]", or "host:port (scheme)" and " [detail]" when there is one.
    base::string_t to_string() const;
    // Strings as u32 length and bytes, the port as u16, in field order.
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);
};

// The password is held in a shared buffer and wiped by its owner.
struct proxy_credentials_t {
    base::string_t user;
    base::shared_buffer_t password;
};

}  // namespace vexnet
