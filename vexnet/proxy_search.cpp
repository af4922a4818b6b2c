#include "vexnet/proxy_search.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/exception.h"
#include "base/text/uri.h"

namespace vexnet {

namespace {

constexpr uint16_t default_proxy_port = 8080;

// Decimal, or '#' and hex digits; 0 for anything else or above 65535.
uint16_t port_value(const std::string& text) {
    const bool hex = !text.empty() && text[0] == '#';
    const size_t start = hex ? 1 : 0;
    if (text.size() <= start)
        return 0;
    uint32_t v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (hex ? !std::isxdigit(c) : !std::isdigit(c))
            return 0;
        v = v * (hex ? 16 : 10) + uint32_t(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        if (v > 65535)
            return 0;
    }
    return uint16_t(v);
}

}  // namespace

proxy_search_t::proxy_search_t() : logger_("proxy_search") {}

proxy_search_t::~proxy_search_t() { forget(); }

void proxy_search_t::forget() {
    credentials_.password.wipe();
    credentials_ = proxy_credentials_t();
    http_ = proxy_info_t();
    found_ = false;
}

bool proxy_search_t::read_environment() {
    forget();
    const char* value = std::getenv("http_proxy");
    if (!value || !*value) {
        logger_.info("http_proxy is not set");
        return false;
    }
    try {
        base::uri_t url{base::string_t(value)};
        if (!url.has(base::uri_host) || url.get(base::uri_host).empty()) {
            logger_.error("http_proxy is not a URL with a host");
            return false;
        }
        proxy_info_t found;
        found.scheme = "http";
        found.host = url.get(base::uri_host);
        found.port = url.has(base::uri_port) ? port_value(url.get(base::uri_port).c_str()) : 0;
        if (found.port == 0)
            found.port = default_proxy_port;
        if (url.has(base::uri_user))
            credentials_.user = url.get(base::uri_user);
        if (url.has(base::uri_password)) {
            base::string_t password = url.get(base::uri_password);
            credentials_.password = base::shared_buffer_t::from_bytes(
                password.c_str(), uint32_t(std::strlen(password.c_str())));
            password.wipe();
        }
        http_ = found;
        found_ = true;
        return true;
    } catch (const base::exception_t&) {
        // The value may hold a password: it is not logged.
        logger_.error("http_proxy does not parse as a URL");
        forget();
        return false;
    }
}

}  // namespace vexnet
