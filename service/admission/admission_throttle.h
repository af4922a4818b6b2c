// service/admission/admission_throttle.h: the failed-attempt table of incoming
// sessions. The waits are login_throttle_t's (1 s after one failure up to
// a day after seven); a peer is counted under its client ID and also
// under its source address (the socket's by IP, the relay's view through
// the relay), so that a peer that names or registers a new client ID on
// every try keeps its wait. Peers behind one address share that count. A peer by IP without a client ID (ID 0) is counted by
// its address only, so that one such peer cannot make every other one wait.
// The table holds at most `capacity` entries per key kind: the one with the
// oldest last failure goes first. Scheduler thread only.
#pragma once

#include <cstdint>
#include <map>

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

    uint32_t failures(uint32_t client_id) const;
    uint32_t address_failures(const base::string_t& address) const;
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
    template <typename key_t>
    int64_t left_us(const std::map<key_t, entry_t>& table, const key_t& key,
                    uint32_t& failures) const;
    int64_t now_us() const;
    static bool by_address_only(uint32_t client_id, const base::string_t& address) {
        return client_id == 0 && !address.empty();
    }
    static std::string opening_key(uint32_t client_id, const base::string_t& address);

    base::logger_t logger_;
    const base::clock_source_t* clock_;
    uint32_t capacity_;
    std::map<uint32_t, entry_t> by_client_;
    std::map<std::string, entry_t> by_address_;
    std::map<uint32_t, uint32_t> pending_by_client_;
    std::map<std::string, uint32_t> pending_by_address_;
    // By opening_key.
    std::map<std::string, uint32_t> opening_;
};

}  // namespace service
