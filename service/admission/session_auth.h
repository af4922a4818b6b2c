// service/admission/session_auth.h: the decisions of an incoming session's
// authentication that do not need the session's fiber: password proofs,
// logon and volatile tokens, two-factor codes, when a code is required,
// the attempt counts and the outcome numbers the session start acts on.
//
// Every secret is compared in time that depends only on its length, and
// none is logged. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"

namespace base {
class config_store_t;
}

namespace service {

// What authenticate returns; 3, 5 and 7 never occur.
enum auth_outcome_t : uint32_t {
    auth_ended = 0,            // ended for another reason on the way
    auth_timed_out = 1,        // the backend is told (0, 4)
    auth_failed = 2,           // (5, 3)
    auth_two_factor_gone = 4,  // (5, 24)
    auth_rejected = 6,         // (5, 6)
    auth_by_user = 8,
    auth_by_password = 9,
    auth_by_token = 10,
    auth_by_two_factor = 11,
    auth_protocol_error = 12,  // (0, 9), or (0, 35) for a declined invitation
    auth_internal_error = 13,  // (5, 26)
};

constexpr uint32_t auth_timer_ms = 595000;
constexpr uint32_t two_factor_timer_ms = 600000;
constexpr uint32_t auth_nonce_bytes = 8;
constexpr uint32_t proof_bytes = 32;
constexpr uint32_t volatile_token_bytes = 16;
// A volatile token is good for less than two hours after its creation.
constexpr uint64_t volatile_token_life_us = 7200000000ULL;

// auth_flags bits (start_auth_flags sets them; the authentication reads
// the first two and the last).
constexpr uint32_t auth_flag_interactive = 0x01;
constexpr uint32_t auth_flag_password = 0x02;
constexpr uint32_t auth_flag_no_frontend = 0x04;
constexpr uint32_t auth_flag_needs_frontend = 0x08;
constexpr uint32_t auth_flag_all_salts = 0x40;

// Token methods of session packet 0x1a.
enum token_method_t : uint32_t {
    token_logon = 0,
    token_logon_issued = 1,
    token_volatile = 2,
    token_invitation = 4,
};

// Masks of two_factor_required: which way the peer came in by.
enum two_factor_way_t : uint32_t {
    two_factor_after_password = 0,
    two_factor_after_logon_token = 1,
    two_factor_after_volatile_token = 2,
};

// SHA-256(hash || nonce || client nonce).
base::shared_buffer_t password_proof(const base::shared_buffer_t& hash,
                                     const base::shared_buffer_t& nonce,
                                     const base::shared_buffer_t& client_nonce);
// The first i whose 32-byte piece i of `proofs` is the proof of hashes[i];
// pieces beyond the hash list and a trailing partial piece are not read.
// -1 when none matches.
int32_t match_password_proof(std::span<const base::shared_buffer_t> hashes,
                             const base::shared_buffer_t& nonce,
                             const base::shared_buffer_t& client_nonce,
                             const base::shared_buffer_t& proofs);

// SHA-256(hash || salt || fingerprint || token salt).
base::shared_buffer_t logon_token(const base::shared_buffer_t& hash,
                                  const base::shared_buffer_t& salt,
                                  const base::shared_buffer_t& fingerprint,
                                  const base::shared_buffer_t& token_salt);
// The decoded qx.vexnet.token_salt of service.conf. With `create`, an
// empty one is replaced by 16 fresh bytes written there as hex (empty
// when the write fails).
base::shared_buffer_t token_salt(base::config_store_t& config, bool create);
// Whether `presented` is the logon token of this profile for this peer:
// never with an empty token salt, fingerprint or hash.
bool logon_token_matches(const base::shared_buffer_t& presented, const base::shared_buffer_t& hash,
                         const base::shared_buffer_t& salt,
                         const base::shared_buffer_t& fingerprint,
                         const base::shared_buffer_t& token_salt);
// The token to send the peer (method 1), or the empty buffer with a
// logged reason: no fingerprint, logon tokens switched off
// (qx.security.allow_logon_token), or a hash or salt of the wrong size.
base::shared_buffer_t issue_logon_token(base::config_store_t& config,
                                        const base::shared_buffer_t& hash,
                                        const base::shared_buffer_t& salt,
                                        const base::shared_buffer_t& fingerprint);
// qx.security.allow_logon_token; absent or malformed counts as true.
bool logon_tokens_allowed(const base::config_store_t& config);

// Created strictly before now and less than two hours ago.
bool volatile_token_fresh(uint64_t created_us, uint64_t now_us);
enum class volatile_check_t {
    accepted,
    malformed,  // not 16 bytes, or no fingerprint
    unknown,    // no entry for the fingerprint
    expired,    // no readable creation time, too old or not yet made
    mismatch,
    no_info,  // the entry has no feature record
};
// Checks a presented volatile token against qx.vexnet.accept_volatile_tokens
// (service.conf); when accepted, `info` holds the stored feature record
// bytes of qx.vexnet.accept_volatile_tokens_info.
volatile_check_t check_volatile_token(const base::config_store_t& config,
                                      const base::shared_buffer_t& fingerprint,
                                      const base::shared_buffer_t& token, uint64_t now_us,
                                      base::shared_buffer_t& info);
// Stores `token` with its creation time and the feature record `info`
// under the fingerprint's hex in both lists; false (nothing kept) when
// service.conf cannot be written.
[[nodiscard]] bool store_volatile_token(base::config_store_t& config,
                                        const base::shared_buffer_t& fingerprint,
                                        const base::shared_buffer_t& token, uint64_t created_us,
                                        const base::shared_buffer_t& info);
// Removes the peer's entry from both lists of service.conf.
void forget_volatile_token(base::config_store_t& config, const base::shared_buffer_t& fingerprint);

// Whether a code must follow the way in: two-factor authentication on, and
// for a token way (mask 1 or 2) those bits set in
// qx.security.two_factor_auth_flags (absent or malformed: required).
bool two_factor_required(const base::config_store_t& config, uint32_t mask);
// A non-empty six-character code equal to one of `codes`.
bool two_factor_code_matches(const base::string_list_t& codes, const base::string_t& code);
// The index in `codes` of the one `code` equals, or -1 (compared like
// two_factor_code_matches, every entry in the same time).
int two_factor_code_index(const base::string_list_t& codes, const base::string_t& code);

// The time steps whose codes were accepted, shared by every session of a
// service: a code seen once (a peer's or an eavesdropper's) is refused if
// presented again while it is still valid. A step is claimed only when it
// is later than every step claimed before, so the codes of earlier steps
// in the window are refused too. Any thread.
class two_factor_steps_t {
public:
    // True when `step` is later than the last claimed step; it becomes the
    // last one.
    [[nodiscard]] bool claim(uint64_t step);

private:
    std::atomic<uint64_t> last_plus_one_{0};  // 0: nothing claimed yet
};

// The time two-factor codes are made for, in microseconds: the relay's
// network time (milliseconds) when it answered, else the local clock.
uint64_t two_factor_time_us(std::optional<uint64_t> network_ms, uint64_t local_ms);
// Before admission only chat (type 0x1b) passes between the peer and the
// accept window, and only when the local user may accept (auth_flags bit
// 0); everything else waits for the running session.
bool chat_passes_before_admission(uint32_t auth_flags, uint8_t type);

// The attempts of one authenticate call: 1 with a volatile token, else 3;
// two-factor codes are counted against the same figure.
class auth_attempts_t {
public:
    explicit auth_attempts_t(bool token_mode) : limit_(token_mode ? 1 : 3) {}
    uint32_t limit() const { return limit_; }
    uint32_t attempt() const { return attempt_; }
    // Ends the current attempt; false when none is left.
    [[nodiscard]] bool next_attempt() { return ++attempt_ < limit_; }
    // Counts a wrong code; false when no try is left.
    [[nodiscard]] bool wrong_code() { return ++code_tries_ < limit_; }

private:
    uint32_t limit_;
    uint32_t attempt_ = 0;
    uint32_t code_tries_ = 0;
};

// The end result an outcome sends the peer ({0, 0}: none; 6 and 0 are set
// elsewhere). `declined_invitation` picks (0, 35) for outcome 12.
result_t auth_end_result(uint32_t outcome, bool declined_invitation = false);
// Outcomes 8 to 11: the peer is in; a throttle forgets it.
bool auth_admitted(uint32_t outcome);

}  // namespace service
