#include "vexnet/proxy_finder.h"

#include "base/time/clock.h"

namespace vexnet {

proxy_finder_t::proxy_finder_t(uint32_t min_search_interval_ms)
    : logger_("proxy_finder"), min_interval_ms_(min_search_interval_ms) {}

proxy_finder_t::~proxy_finder_t() = default;

bool proxy_finder_t::update(const proxy_info_t& first, const proxy_info_t& second) {
    base::mutex_guard_t guard(mutex_);
    if (first == first_ && second == second_) {
        logger_.info("Reported proxy settings unchanged");
        return false;
    }
    logger_.info("Reported proxy settings changed: %s, %s (were %s, %s)", first.to_string().c_str(),
                 second.to_string().c_str(), first_.to_string().c_str(),
                 second_.to_string().c_str());
    first_ = first;
    second_ = second;
    return true;
}

void proxy_finder_t::search() {
    base::mutex_guard_t guard(mutex_);
    const uint64_t now = base::monotonic_ms();
    if (searched_ && now - last_search_ms_ < min_interval_ms_)
        return;
    searched_ = true;
    last_search_ms_ = now;
    (void)environment_.read_environment();
}

proxy_info_t proxy_finder_t::http_result() {
    base::mutex_guard_t guard(mutex_);
    if (environment_.found())
        return environment_.http_result();
    return first_;
}

proxy_info_t proxy_finder_t::socks_result() {
    base::mutex_guard_t guard(mutex_);
    return second_;
}

proxy_credentials_t proxy_finder_t::credentials() {
    base::mutex_guard_t guard(mutex_);
    return environment_.found() ? environment_.credentials() : proxy_credentials_t();
}

void proxy_finder_t::set_min_search_interval(uint32_t ms) {
    base::mutex_guard_t guard(mutex_);
    min_interval_ms_ = ms;
}

}  // namespace vexnet
