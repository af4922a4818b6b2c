// vexnet/proxy_search.h: the proxy found in the environment for the
// automatic proxy search of the relay connector.
#pragma once

#include "base/log/log.h"
#include "vexnet/proxy_info.h"

namespace vexnet {

// One per connector; on its fiber.
class proxy_search_t {
public:
    proxy_search_t();
    ~proxy_search_t();  // wipes the password

    // Reads "http_proxy": a URL with a host; user and password are
    // optional (a proxy without login works), a missing, malformed or 0
    // port becomes 8080. False (logged without the value, which may hold
    // a password) when the variable is unset, empty or not a URL with a
    // host. The earlier result and credentials are wiped first.
    bool read_environment();

    const proxy_info_t& http_result() const { return http_; }
    const proxy_credentials_t& credentials() const { return credentials_; }
    bool found() const { return found_; }

private:
    void forget();

    base::logger_t logger_;
    proxy_info_t http_;
    proxy_credentials_t credentials_;
    bool found_ = false;
};

}  // namespace vexnet
