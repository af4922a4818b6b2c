// service/admission/authenticator.h: one authentication of an incoming session as a
// sequence of decisions: the session fiber feeds it what the peer and the
// backend send and carries out what it answers (packets to the peer, the
// two-factor timer), until it gives an outcome. Attempts, nonces, the
// pending two-factor code and the logon token a proof asked for are kept
// here; the secrets come from the profile snapshot taken at the start.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "service/admission/session_auth.h"

namespace base {
class config_store_t;
}

namespace service {

// A password profile of the snapshot: hash (32 bytes) and salt (16).
struct auth_profile_t {
    base::string_t name;
    base::shared_buffer_t hash;
    base::shared_buffer_t salt;
};

struct auth_setup_t {
    base::config_store_t* config = nullptr;
    uint32_t auth_flags = 0;
    bool token_mode = false;
    bool peer_lacks_two_factor = false;
    std::vector<auth_profile_t> profiles;  // profiles with a password, in list order
    base::shared_buffer_t fingerprint;     // the peer's certificate fingerprint
    // Microseconds since 1970 by the local clock (token ages).
    std::function<uint64_t()> now_us;
    // Microseconds since 1970 that two-factor codes are made for: the
    // relay's network time, or the local clock when it is unknown. Null:
    // now_us.
    std::function<uint64_t()> code_time_us;
    // The steps of accepted codes, shared by the service's sessions; null:
    // a code may be used again (tests of a single authentication).
    two_factor_steps_t* used_steps = nullptr;
    // Nonces; null: random bytes.
    std::function<base::shared_buffer_t()> make_nonce;
    // An invitation token (method 4) is checked by the backend, which
    // keeps the invitations made on this machine: sends it the token (IPC
    // 0x60) and says whether it did. The session says no for a connection
    // flagged as a scam, without an invitation service, or with sending
    // invitations switched off. Null: every invitation token is refused.
    std::function<bool(const base::shared_buffer_t& token)> ask_invitation;
};

// What the fiber does next, in order.
struct auth_action_t {
    enum kind_t {
        send_challenge,     // 0x03 {nonce, salts, logon_tokens, auth_flags}
        send_notice,        // 0x18 kind 0 {value}
        send_accepted,      // 0x05, after stop_timers
        send_code_request,  // 0x4a, with the two-factor timer started
        send_logon_token,   // 0x1a {token, method 1}
    };
    kind_t kind;
    base::shared_buffer_t nonce, salts, token;
    bool logon_tokens = false;
    uint32_t value = 0;
};

// How the session was admitted.
struct auth_grant_t {
    int32_t kind =
        -1;  // -1 none, 0 user, 1 password or logon token, 2 volatile token, 3 invitation
    base::string_t name;
};

class authenticator_t {
public:
    explicit authenticator_t(auth_setup_t setup);

    // The first attempt's challenge or notice.
    std::vector<auth_action_t> begin();
    // Peer 0x04.
    std::vector<auth_action_t> on_proof(const base::shared_buffer_t& client_nonce,
                                        const base::shared_buffer_t& proofs, bool wants_token);
    // Peer 0x1a with methods 0, 1 (logon), 2 (volatile) and 4
    // (invitation); others end the attempt. A volatile token's stored
    // feature record must parse; it lands in restored_record() and names
    // the grant's profile. An invitation token that the backend is asked
    // about waits for on_invitation_checked; one that may not be asked
    // ends the attempt.
    std::vector<auth_action_t> on_token(const base::shared_buffer_t& token, uint32_t method);
    // Backend 0x61: admitted (grant kind 3 under the invitation's profile,
    // else the built-in "_session_invitation") when it accepted the very
    // token asked about; a decline ends with (0, 35). Answers nobody asked
    // for change nothing.
    std::vector<auth_action_t> on_invitation_checked(const base::shared_buffer_t& token,
                                                     bool accepted);
    // Peer 0x4b.
    std::vector<auth_action_t> on_code(const base::string_t& code);
    // Backend 0x01: the local user accepted (only with auth_flags bit 0).
    std::vector<auth_action_t> on_user_accepted(const base::string_t& profile_name);

    bool done() const { return outcome_ != 0 || ended_; }
    uint32_t outcome() const { return outcome_; }
    // The end to send the peer when the outcome asks for one.
    result_t end_result() const { return auth_end_result(outcome_, declined_); }
    // The invitation token that admitted the peer; empty otherwise.
    const base::shared_buffer_t& invitation_token() const { return invitation_; }
    const auth_grant_t& grant() const { return grant_; }
    const base::shared_buffer_t& restored_record() const { return restored_; }
    bool code_pending() const { return code_pending_; }
    uint32_t attempt() const { return attempts_.attempt(); }

private:
    std::vector<auth_action_t> challenge();
    // Ends the attempt: the next challenge, or outcome 2 after the last.
    std::vector<auth_action_t> next_attempt();
    std::vector<auth_action_t> admit(uint32_t outcome, bool issue_token);
    // The code request when one applies; kept secrets for a later token.
    bool ask_code(uint32_t way, const auth_profile_t* profile);
    const auth_profile_t* profile_named(const base::string_t& name) const;

    auth_setup_t setup_;
    auth_attempts_t attempts_;
    base::shared_buffer_t nonce_;
    base::shared_buffer_t restored_;
    const auth_profile_t* kept_ = nullptr;
    auth_grant_t grant_;
    bool two_factor_on_ = false;
    bool code_pending_ = false;
    bool token_wanted_ = false;
    bool ended_ = false;
    bool declined_ = false;
    base::shared_buffer_t invitation_asked_;
    base::shared_buffer_t invitation_;
    uint32_t outcome_ = 0;
};

}  // namespace service
