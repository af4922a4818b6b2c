#include "service/admission/login_throttle.h"

namespace service {

login_throttle_t::login_throttle_t(const base::clock_source_t* clock)
    : logger_("login_throttle"), clock_(clock) {}

uint32_t login_throttle_t::wait_s(uint32_t failures) {
    static const uint32_t waits[] = {0, 1, 10, 20, 60, 300, 3600};
    return failures < 7 ? waits[failures] : 86400;
}

int64_t login_throttle_t::now_us() const {
    return clock_ ? clock_->now_us() : int64_t(base::monotonic_us());
}

bool login_throttle_t::is_blocked(uint32_t client_id) {
    auto it = entries_.find(client_id);
    if (it == entries_.end())
        return false;
    const int64_t wait_us = int64_t(wait_s(it->second.failures)) * 1000000;
    const int64_t passed_us = now_us() - it->second.last_us;
    if (passed_us >= wait_us)
        return false;
    const int64_t left_s = (wait_us - passed_us + 999999) / 1000000;
    logger_.warning("client %u failed %u times: it waits %u s, %lld s left", client_id,
                    it->second.failures, wait_s(it->second.failures), (long long)left_s);
    return true;
}

void login_throttle_t::record(uint32_t client_id, bool success) {
    if (success) {
        entries_.erase(client_id);
        return;
    }
    entry_t& e = entries_[client_id];
    ++e.failures;
    e.last_us = now_us();
}

uint32_t login_throttle_t::failures(uint32_t client_id) const {
    auto it = entries_.find(client_id);
    return it == entries_.end() ? 0 : it->second.failures;
}

}  // namespace service
