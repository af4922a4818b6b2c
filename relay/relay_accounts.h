// relay/relay_accounts.h: the relay's account service, the answers to
// account requests (0x3e). Accounts live in one file of the state folder
// ("accounts", mode 0600, replaced whole on every change): per account
// its login name, texts, plan, flags, salt, iteration count, the
// password-derived key the client registered (never the password), the
// second-factor secret, and of every live token only its SHA-256 and
// expiry. Sign-in proves knowledge of the key against a one-time
// challenge; a second factor is a time-based code. Scheduler thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "vexnet/relay_account.h"

namespace relay {

struct account_settings_t {
    // The accounts file; "" keeps accounts in memory only.
    std::string path;
    // PBKDF2 iterations offered to new accounts (at least min_iterations).
    uint32_t iterations = 200000;
    // Lifetime of every token handed out, in seconds.
    uint32_t token_lifetime_s = 3600;
    // Wall clock in seconds since the epoch (token expiry, second-factor
    // codes, challenges, lock-outs); the system clock when empty.
    std::function<int64_t()> now_s;
};

class account_store_t {
public:
    static constexpr uint32_t min_iterations = 10000;
    static constexpr uint32_t key_bytes = 32;
    static constexpr uint32_t salt_bytes = 16;
    static constexpr uint32_t token_bytes = 32;
    static constexpr int64_t challenge_life_s = 60;
    // Failed proofs that lock an account out, within the window, and for
    // how long.
    static constexpr size_t lockout_failures = 10;
    static constexpr int64_t lockout_window_s = 600;
    static constexpr int64_t lockout_s = 600;
    // The same count locks one (name, address) and one (name, client ID)
    // pair. While a name is locked, a proof is still taken from a client ID
    // or an address that signed in to it before (the newest
    // max_trusted_origins of each are kept, in memory only) or with the
    // account's second factor, so a stranger who knows the name cannot
    // lock its owner out. A pair's lock holds for a trusted address too;
    // only a trusted client ID passes it.
    static constexpr size_t max_trusted_origins = 16;
    // (name, origin) pairs with failures kept; past it the stale ones go.
    static constexpr size_t max_failure_pairs = 4096;
    static constexpr uint32_t max_login_name = 64;

    // What a script does with a request: leave it to the store, send the
    // answer it filled in, or send nothing.
    enum class script_t { pass, answer, withhold };
    using script_fn_t = std::function<script_t(uint32_t link, const vexnet::relay_pkt_3e_t& request,
                                               vexnet::relay_pkt_3f_t& answer)>;

    explicit account_store_t(account_settings_t settings);
    account_store_t(const account_store_t&) = delete;
    account_store_t& operator=(const account_store_t&) = delete;
    ~account_store_t();

    // Reads the file (a missing one is an empty store with a new secret,
    // written at once). False (logged) when it exists but cannot be read.
    [[nodiscard]] bool load();

    // The answer to `request` from `link`; `attached` is the request's
    // attached buffer (the token of kinds 1, 12, 13, 14). False: nothing
    // is to be sent.
    [[nodiscard]] bool answer(uint32_t link, const vexnet::relay_pkt_3e_t& request,
                              const base::shared_buffer_t& attached, vexnet::relay_pkt_3f_t& out);
    // Where `link` comes from: its source address and proven client ID
    // (0: none), for the lock-out's counts and trusted origins.
    void set_link_origin(uint32_t link, const std::string& address, uint32_t client_id);
    // A link ended: its challenges and pending registrations go.
    void forget_link(uint32_t link);

    // Test controls.
    void set_script(script_fn_t script) { script_ = std::move(script); }
    size_t account_count() const { return accounts_.size(); }
    bool has_account(const std::string& login_name) const;
    // Every token of the account stops working.
    void revoke_tokens(const std::string& login_name);
    size_t live_tokens(const std::string& login_name) const;
    // The second-factor secret of an account (empty when none is set up),
    // and the code of that secret at `time_s`.
    base::shared_buffer_t second_factor_secret(const std::string& login_name) const;
    static std::string totp_code(const base::shared_buffer_t& secret, int64_t time_s);

private:
    struct account_t {
        std::string name;  // as registered
        std::string text_2, text_3, text_4;
        std::string plan = "Free";
        uint64_t flags = 0;
        base::shared_buffer_t salt;
        uint32_t iterations = 0;
        base::shared_buffer_t key;
        base::shared_buffer_t otp_secret;
        base::shared_buffer_t otp_pending;  // offered, not yet confirmed
        std::deque<int64_t> failures;       // of every origin
        std::deque<std::string> trusted_addresses;
        std::deque<uint32_t> trusted_clients;
    };
    struct token_t {
        std::string account;  // lower-case name
        int64_t expiry_s = 0;
    };
    struct challenge_t {
        std::string account;  // lower-case name
        vexnet::login_params_t params;
        int64_t expiry_s = 0;
    };
    struct link_state_t {
        challenge_t challenge;
        bool has_challenge = false;
        base::shared_buffer_t negotiated_salt;
        std::string pending_verification;  // lower-case name
        std::string address;               // "" when not told
        uint32_t client = 0;
    };

    int64_t now() const;
    void save();
    account_t* find(const std::string& lower_name);
    account_t* account_of_token(const base::shared_buffer_t& token, std::string* hash = nullptr);
    std::string issue_token(const std::string& lower_name, base::shared_buffer_t& token);
    void fill_login(const account_t& account, const base::shared_buffer_t& token,
                    vexnet::relay_pkt_3f_t& out) const;
    // Whether `failures` (times, oldest first) lock now; drops the ones
    // out of the window.
    bool locked_out(std::deque<int64_t>& failures);
    void record_failure(std::deque<int64_t>& failures);
    // Makes room in pair_failures_: the stale pairs go, then the first.
    void prune_failure_pairs();
    // A successful sign-in: the link's origin is trusted from now on.
    void trust_origin(account_t& account, const link_state_t& link);
    bool code_matches(const base::shared_buffer_t& secret, const base::string_t& code) const;

    void sign_in(const base::shared_buffer_t& token, vexnet::relay_pkt_3f_t& out);
    void request_login(link_state_t& link, const vexnet::relay_pkt_3e_t& r,
                       vexnet::relay_pkt_3f_t& out);
    void login(link_state_t& link, const vexnet::relay_pkt_3e_t& r, vexnet::relay_pkt_3f_t& out);
    void negotiate(link_state_t& link, const vexnet::relay_pkt_3e_t& r,
                   vexnet::relay_pkt_3f_t& out);
    void register_account(link_state_t& link, const vexnet::relay_pkt_3e_t& r,
                          vexnet::relay_pkt_3f_t& out);
    void verify(link_state_t& link, const vexnet::relay_pkt_3e_t& r, vexnet::relay_pkt_3f_t& out);
    void refresh(const base::shared_buffer_t& token, vexnet::relay_pkt_3f_t& out);
    void logout(const vexnet::relay_pkt_3e_t& r, const base::shared_buffer_t& attached,
                vexnet::relay_pkt_3f_t& out);
    void otp_setup(const base::shared_buffer_t& token, vexnet::relay_pkt_3f_t& out);
    void otp_confirm(const vexnet::relay_pkt_3e_t& r, const base::shared_buffer_t& token,
                     vexnet::relay_pkt_3f_t& out);
    void otp_remove(const base::shared_buffer_t& token, vexnet::relay_pkt_3f_t& out);

    account_settings_t settings_;
    base::logger_t logger_;
    base::shared_buffer_t secret_;               // keys the salts of unknown names
    std::map<std::string, account_t> accounts_;  // by lower-case name
    std::map<std::string, token_t> tokens_;      // by SHA-256 hex
    std::map<uint32_t, link_state_t> links_;
    std::map<std::string, std::deque<int64_t>> pair_failures_;  // "name address", "name #ID"
    script_fn_t script_;
};

// A login name: 1 to 64 letters, digits and ".-_@".
bool valid_login_name(const std::string& name);

}  // namespace relay
