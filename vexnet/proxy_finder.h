// vexnet/proxy_finder.h: the proxies the relay connector may use in the
// automatic mode: the one named in the environment, and the two that
// desktop processes report from their own proxy settings.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/threads/lock.h"
#include "vexnet/proxy_info.h"
#include "vexnet/proxy_search.h"

namespace vexnet {

// Shared by the connector's fiber and the thread that hands in reported
// records; every call takes the mutex.
class proxy_finder_t {
public:
    explicit proxy_finder_t(uint32_t min_search_interval_ms = 60000);
    proxy_finder_t(const proxy_finder_t&) = delete;
    proxy_finder_t& operator=(const proxy_finder_t&) = delete;
    ~proxy_finder_t();

    // The records a desktop process reported. Unchanged (by proxy record
    // equality): false, nothing stored. Changed: both logged and stored,
    // true; the caller then has the relay connection reconnect.
    bool update(const proxy_info_t& first, const proxy_info_t& second);

    // Reads the environment again unless it was read less than the
    // minimum search interval ago.
    void search();

    // The environment's proxy when there is one, else the first reported.
    proxy_info_t http_result();
    // The second reported record.
    proxy_info_t socks_result();
    // The environment proxy's login (empty for a reported one).
    proxy_credentials_t credentials();

    void set_min_search_interval(uint32_t ms);

private:
    base::logger_t logger_;
    base::recursive_mutex_t mutex_;
    proxy_search_t environment_;
    proxy_info_t first_;
    proxy_info_t second_;
    uint32_t min_interval_ms_;
    uint64_t last_search_ms_ = 0;
    bool searched_ = false;
};

// The name the service hub knows it by.
using proxy_settings_t = proxy_finder_t;

}  // namespace vexnet
