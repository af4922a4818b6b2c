// service/admission/admission_throttle.h: the failed-attempt table of incoming
// sessions. The waits are login_throttle_t's (1 s after one failure up to
// a day after seven). Each failure is counted under three keys: the pair
// (client ID, source address), the client ID, and the source address (the
// socket's by IP, the relay's view through the relay). The rule:
//   - the pair that failed waits the whole ladder, up to a day;
//   - its client ID from another address, and another client ID from its
//     address, wait at most the short first waits (short_wait_failures
//     failures: 60 s), so that a peer naming a new client ID on every try
//     still waits, yet one guess a day from behind the owner's NAT or VPN
//     exit never keeps the owner out for longer than a minute.
// A peer by IP proves no client ID (ID 0): its pair is its address, so
// peers without an ID behind one address share the whole ladder.
// The table holds at most `capacity` entries per key kind: the one with the
// oldest last failure goes first. Scheduler thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/time/clock.h"

namespace service {

class admission_throttle_t {
public:
    static constexpr uint32_t default_capacity = 4096;

    // `clock` (borrowed) replaces the monotonic clock for tests.
    explicit admission_throttle_t(const base::clock_source_t* clock = nullptr,
                                  uint32_t capacity = default_capacity);

    // True, with a warning naming the client, the address and the failure
    // count, while the wait of the client ID or of the address (empty: a
    // peer the relay told no address of, counted by client ID only) has
    // not passed.
    [[nodiscard]] bool is_blocked(uint32_t client_id, const base::string_t& address);
    // By the outcome of the session start (auth_outcome_t and
    // admission_outcome_t share the numbers): auth_failed, auth_rejected
    // and admit_refused_acl count a failure, an admitting outcome
    // (auth_admitted) forgets the client and its address, others change
    // nothing.
    void record_outcome(uint32_t client_id, const base::string_t& address, uint32_t outcome);

    // Sessions that passed the gates and are not decided yet, per client ID
    // and per source address: more are refused, so that concurrent
    // sessions cannot multiply the guesses the waits allow.
    static constexpr uint32_t max_pending_per_client = 2;
    static constexpr uint32_t max_pending_per_address = 4;
    // A session that passed the gates counts as a failure from now on,
    // until end_attempt learns it was admitted. False (logged, nothing
    // counted) when the peer already has the most sessions in progress.
    [[nodiscard]] bool begin_attempt(uint32_t client_id, const base::string_t& address);
    // The outcome of a begun attempt, once: admitted (8 to 11) forgets the
    // client and its address; a refusal before the peer was asked to
    // authenticate takes the failure back; anything else leaves it counted
    // (a peer that leaves in the middle of its guesses included).
    void end_attempt(uint32_t client_id, const base::string_t& address, uint32_t outcome,
                     bool authenticated);
    // Sockets a peer opened that have not brought their request yet, per
    // client ID (through the relay) or source address (by IP): each may
    // hold a record before admission, so their number bounds what one peer
    // makes the service hold before anyone authenticated it. False
    // (logged) when the peer has that many already; else end_opening
    // follows once.
    static constexpr uint32_t max_opening_per_peer = 16;
    [[nodiscard]] bool begin_opening(uint32_t client_id, const base::string_t& address);
    void end_opening(uint32_t client_id, const base::string_t& address);
    uint32_t opening(uint32_t client_id, const base::string_t& address) const;

    uint32_t pending(uint32_t client_id) const;
    uint32_t address_pending(const base::string_t& address) const;

    // Failures counted by one key only waits at most this many failures'
    // wait for requests that do not match the pair that failed.
    static constexpr uint32_t short_wait_failures = 4;

    uint32_t failures(uint32_t client_id) const;
    uint32_t address_failures(const base::string_t& address) const;
    uint32_t pair_failures(uint32_t client_id, const base::string_t& address) const;
    size_t size() const { return by_client_.size(); }
    size_t address_count() const { return by_address_.size(); }

private:
    struct entry_t {
        uint32_t failures = 0;
        int64_t last_us = 0;
    };
    template <typename key_t>
    void fail(std::map<key_t, entry_t>& table, const key_t& key);
    template <typename key_t>
    void unfail(std::map<key_t, entry_t>& table, const key_t& key);
    // The wait left for `key`, with its failures counted up to
    // `max_failures` at most.
    template <typename key_t>
    int64_t left_us(const std::map<key_t, entry_t>& table, const key_t& key, uint32_t max_failures,
                    uint32_t& failures) const;
    // Every table a failure of the peer counts in.
    void fail_all(uint32_t client_id, const base::string_t& address);
    void unfail_all(uint32_t client_id, const base::string_t& address);
    void forget(uint32_t client_id, const base::string_t& address);
    int64_t now_us() const;
    static bool by_address_only(uint32_t client_id, const base::string_t& address) {
        return client_id == 0 && !address.empty();
    }
    static std::string opening_key(uint32_t client_id, const base::string_t& address);
    using pair_key_t = std::pair<uint32_t, std::string>;

    base::logger_t logger_;
    const base::clock_source_t* clock_;
    uint32_t capacity_;
    std::map<uint32_t, entry_t> by_client_;
    std::map<std::string, entry_t> by_address_;
    std::map<pair_key_t, entry_t> by_pair_;
    std::map<uint32_t, uint32_t> pending_by_client_;
    std::map<std::string, uint32_t> pending_by_address_;
    // By opening_key.
    std::map<std::string, uint32_t> opening_;
};

}  // namespace service
