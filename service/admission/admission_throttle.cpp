#include "service/admission/admission_throttle.h"

#include <algorithm>

#include "service/admission/admission_gates.h"
#include "service/admission/login_throttle.h"
#include "service/admission/session_auth.h"

namespace service {

admission_throttle_t::admission_throttle_t(const base::clock_source_t* clock, uint32_t capacity)
    : logger_("admission_throttle"), clock_(clock), capacity_(std::max<uint32_t>(capacity, 1)) {}

int64_t admission_throttle_t::now_us() const {
    return clock_ ? clock_->now_us() : int64_t(base::monotonic_us());
}

template <typename key_t>
int64_t admission_throttle_t::left_us(const std::map<key_t, entry_t>& table, const key_t& key,
                                      uint32_t max_failures, uint32_t& failures) const {
    auto it = table.find(key);
    if (it == table.end())
        return 0;
    failures = std::max(failures, it->second.failures);
    const uint32_t counted = std::min(it->second.failures, max_failures);
    const int64_t wait_us = int64_t(login_throttle_t::wait_s(counted)) * 1000000;
    return std::max<int64_t>(0, wait_us - (now_us() - it->second.last_us));
}

bool admission_throttle_t::is_blocked(uint32_t client_id, const base::string_t& address) {
    uint32_t failures = 0;
    const std::string address_key(address.c_str());
    const uint32_t whole_ladder = UINT32_MAX;
    int64_t left = left_us(by_pair_, pair_key_t(client_id, address_key), whole_ladder, failures);
    if (!by_address_only(client_id, address))
        left = std::max(left, left_us(by_client_, client_id, short_wait_failures, failures));
    if (!address.empty())
        left = std::max(left, left_us(by_address_, address_key, short_wait_failures, failures));
    if (left == 0)
        return false;
    logger_.warning("client %u from %s failed %u times: %lld s left", client_id,
                    address.empty() ? "the relay" : address.c_str(), failures,
                    (long long)((left + 999999) / 1000000));
    return true;
}

template <typename key_t>
void admission_throttle_t::fail(std::map<key_t, entry_t>& table, const key_t& key) {
    if (table.size() >= capacity_ && table.find(key) == table.end()) {
        auto oldest = std::min_element(
            table.begin(), table.end(),
            [](const auto& a, const auto& b) { return a.second.last_us < b.second.last_us; });
        table.erase(oldest);
    }
    entry_t& entry = table[key];
    ++entry.failures;
    entry.last_us = now_us();
}

void admission_throttle_t::fail_all(uint32_t client_id, const base::string_t& address) {
    const std::string address_key(address.c_str());
    fail(by_pair_, pair_key_t(client_id, address_key));
    if (!by_address_only(client_id, address))
        fail(by_client_, client_id);
    if (!address.empty())
        fail(by_address_, address_key);
}

void admission_throttle_t::unfail_all(uint32_t client_id, const base::string_t& address) {
    const std::string address_key(address.c_str());
    unfail(by_pair_, pair_key_t(client_id, address_key));
    if (!by_address_only(client_id, address))
        unfail(by_client_, client_id);
    if (!address.empty())
        unfail(by_address_, address_key);
}

void admission_throttle_t::forget(uint32_t client_id, const base::string_t& address) {
    const std::string address_key(address.c_str());
    by_pair_.erase(pair_key_t(client_id, address_key));
    by_client_.erase(client_id);
    if (!address.empty())
        by_address_.erase(address_key);
}

void admission_throttle_t::record_outcome(uint32_t client_id, const base::string_t& address,
                                          uint32_t outcome) {
    if (auth_admitted(outcome)) {
        forget(client_id, address);
        return;
    }
    // Authentication failed, the local user said no, the access list said no.
    if (outcome != auth_failed && outcome != auth_rejected && outcome != admit_refused_acl)
        return;
    fail_all(client_id, address);
    logger_.info("client %u from %s: failure %u", client_id,
                 address.empty() ? "the relay" : address.c_str(),
                 pair_failures(client_id, address));
}

bool admission_throttle_t::begin_attempt(uint32_t client_id, const base::string_t& address) {
    const bool by_id = !by_address_only(client_id, address);
    const std::string address_key(address.c_str());
    if ((by_id && pending(client_id) >= max_pending_per_client) ||
        (!address.empty() && address_pending(address) >= max_pending_per_address)) {
        logger_.warning("client %u from %s has %u sessions waiting for admission: refused",
                        client_id, address.empty() ? "the relay" : address.c_str(),
                        address.empty() ? pending(client_id) : address_pending(address));
        return false;
    }
    if (by_id)
        ++pending_by_client_[client_id];
    if (!address.empty())
        ++pending_by_address_[address_key];
    fail_all(client_id, address);
    return true;
}

template <typename key_t>
void admission_throttle_t::unfail(std::map<key_t, entry_t>& table, const key_t& key) {
    auto it = table.find(key);
    if (it != table.end() && --it->second.failures == 0)
        table.erase(it);
}

void admission_throttle_t::end_attempt(uint32_t client_id, const base::string_t& address,
                                       uint32_t outcome, bool authenticated) {
    const std::string address_key(address.c_str());
    if (!by_address_only(client_id, address)) {
        auto it = pending_by_client_.find(client_id);
        if (it != pending_by_client_.end() && --it->second == 0)
            pending_by_client_.erase(it);
    }
    if (!address.empty()) {
        auto it = pending_by_address_.find(address_key);
        if (it != pending_by_address_.end() && --it->second == 0)
            pending_by_address_.erase(it);
    }
    if (auth_admitted(outcome))
        forget(client_id, address);
    else if (!authenticated)
        unfail_all(client_id, address);
}

std::string admission_throttle_t::opening_key(uint32_t client_id, const base::string_t& address) {
    return client_id != 0 ? "id " + std::to_string(client_id)
                          : "ip " + std::string(address.c_str());
}

bool admission_throttle_t::begin_opening(uint32_t client_id, const base::string_t& address) {
    uint32_t& count = opening_[opening_key(client_id, address)];
    if (count >= max_opening_per_peer) {
        logger_.warning("client %u from %s has %u sockets without a request: refused", client_id,
                        address.empty() ? "the relay" : address.c_str(), count);
        return false;
    }
    ++count;
    return true;
}

void admission_throttle_t::end_opening(uint32_t client_id, const base::string_t& address) {
    auto it = opening_.find(opening_key(client_id, address));
    if (it != opening_.end() && --it->second == 0)
        opening_.erase(it);
}

uint32_t admission_throttle_t::opening(uint32_t client_id, const base::string_t& address) const {
    auto it = opening_.find(opening_key(client_id, address));
    return it == opening_.end() ? 0 : it->second;
}

uint32_t admission_throttle_t::pending(uint32_t client_id) const {
    auto it = pending_by_client_.find(client_id);
    return it == pending_by_client_.end() ? 0 : it->second;
}

uint32_t admission_throttle_t::address_pending(const base::string_t& address) const {
    auto it = pending_by_address_.find(std::string(address.c_str()));
    return it == pending_by_address_.end() ? 0 : it->second;
}

uint32_t admission_throttle_t::failures(uint32_t client_id) const {
    auto it = by_client_.find(client_id);
    return it == by_client_.end() ? 0 : it->second.failures;
}

uint32_t admission_throttle_t::pair_failures(uint32_t client_id,
                                             const base::string_t& address) const {
    auto it = by_pair_.find(pair_key_t(client_id, std::string(address.c_str())));
    return it == by_pair_.end() ? 0 : it->second.failures;
}

uint32_t admission_throttle_t::address_failures(const base::string_t& address) const {
    auto it = by_address_.find(std::string(address.c_str()));
    return it == by_address_.end() ? 0 : it->second.failures;
}

}  // namespace service
