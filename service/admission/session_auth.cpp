#include "service/admission/session_auth.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "service/admission/access_password.h"
#include "service/admission/permission_profile.h"
#include "service/admission/two_factor.h"
#include "service/hub/config_flag.h"

namespace service {

namespace {

const char* const allow_logon_token_key = "qx.security.allow_logon_token";
const char* const token_salt_key = "qx.vexnet.token_salt";
const char* const two_factor_flags_key = "qx.security.two_factor_auth_flags";
const char* const volatile_tokens_key = "qx.vexnet.accept_volatile_tokens";
const char* const volatile_info_key = "qx.vexnet.accept_volatile_tokens_info";

constexpr uint32_t token_salt_bytes = 16;
constexpr uint32_t two_factor_code_chars = 6;
// The declined-invitation end has no name of its own.
constexpr result_t invitation_declined{result_category_general, 35};

base::logger_t& session_auth_logger() {
    static base::logger_t log("session_auth");
    return log;
}

base::shared_buffer_t service_text(const base::config_store_t& config, const char* key) {
    base::string_t text;
    if (!config.get_from(layer_service, key, text, nullptr, nullptr) || text.empty())
        return base::shared_buffer_t::empty_buffer();
    return base::from_hex(text);
}

// The value of `name` in a list-valued key of service.conf, or "".
base::string_t list_value(const base::config_store_t& config, const char* key,
                          const base::string_t& name) {
    base::string_t text;
    if (!config.get_from(layer_service, key, text, nullptr, nullptr))
        return {};
    base::config_pairs_t pairs;
    base::config_list_parse(text, pairs);
    for (const base::config_pair_t& pair : pairs) {
        if (pair.name == name)
            return pair.value;
    }
    return {};
}

void remove_list_entry(base::config_store_t& config, const char* key, const base::string_t& name) {
    base::string_t text;
    if (!config.get_from(layer_service, key, text, nullptr, nullptr))
        return;
    base::config_pairs_t pairs;
    base::config_list_parse(text, pairs);
    const size_t before = pairs.size();
    std::erase_if(pairs, [&](const base::config_pair_t& pair) { return pair.name == name; });
    if (pairs.size() == before)
        return;
    if (!config.set_text(layer_service, key, base::config_list_format(pairs)))
        session_auth_logger().error("cannot save %s", key);
}

// Sets `name` to `value` in a list-valued key of service.conf.
bool set_list_entry(base::config_store_t& config, const char* key, const base::string_t& name,
                    const base::string_t& value) {
    base::string_t text;
    base::config_pairs_t pairs;
    if (config.get_from(layer_service, key, text, nullptr, nullptr))
        base::config_list_parse(text, pairs);
    bool found = false;
    for (base::config_pair_t& pair : pairs)
        if (pair.name == name) {
            pair.value = value;
            found = true;
        }
    if (!found)
        pairs.push_back(base::config_pair_t{name, value});
    return config.set_text(layer_service, key, base::config_list_format(pairs));
}

}  // namespace

base::shared_buffer_t password_proof(const base::shared_buffer_t& hash,
                                     const base::shared_buffer_t& nonce,
                                     const base::shared_buffer_t& client_nonce) {
    base::shared_buffer_t joined = base::shared_buffer_t::concat3(hash, nonce, client_nonce);
    base::shared_buffer_t proof = base::sha256(joined);
    joined.wipe();
    return proof;
}

int32_t match_password_proof(std::span<const base::shared_buffer_t> hashes,
                             const base::shared_buffer_t& nonce,
                             const base::shared_buffer_t& client_nonce,
                             const base::shared_buffer_t& proofs) {
    const uint32_t pieces = proofs.size() / proof_bytes;
    for (uint32_t i = 0; i < pieces && i < hashes.size(); ++i) {
        base::shared_buffer_t expected = password_proof(hashes[i], nonce, client_nonce);
        const bool equal =
            digests_equal(expected, proofs.slice_range(i * proof_bytes, proof_bytes));
        expected.wipe();
        if (equal)
            return int32_t(i);
    }
    return -1;
}

base::shared_buffer_t logon_token(const base::shared_buffer_t& hash,
                                  const base::shared_buffer_t& salt,
                                  const base::shared_buffer_t& fingerprint,
                                  const base::shared_buffer_t& token_salt) {
    base::shared_buffer_t joined =
        base::shared_buffer_t::concat4(hash, salt, fingerprint, token_salt);
    base::shared_buffer_t token = base::sha256(joined);
    joined.wipe();
    return token;
}

base::shared_buffer_t token_salt(base::config_store_t& config, bool create) {
    base::shared_buffer_t salt = service_text(config, token_salt_key);
    if (salt.size() != 0 || !create)
        return salt;
    salt = base::random_bytes(token_salt_bytes);
    if (!config.set_text(layer_service, token_salt_key, base::to_hex(salt))) {
        session_auth_logger().error("cannot store %s", token_salt_key);
        salt.wipe();
        return base::shared_buffer_t::empty_buffer();
    }
    return salt;
}

bool logon_token_matches(const base::shared_buffer_t& presented, const base::shared_buffer_t& hash,
                         const base::shared_buffer_t& salt,
                         const base::shared_buffer_t& fingerprint,
                         const base::shared_buffer_t& token_salt) {
    if (token_salt.size() == 0 || fingerprint.size() == 0 || hash.size() == 0)
        return false;
    base::shared_buffer_t expected = logon_token(hash, salt, fingerprint, token_salt);
    const bool equal = digests_equal(expected, presented);
    expected.wipe();
    return equal;
}

bool logon_tokens_allowed(const base::config_store_t& config) {
    return config_flag_or(config, allow_logon_token_key, true);
}

base::shared_buffer_t issue_logon_token(base::config_store_t& config,
                                        const base::shared_buffer_t& hash,
                                        const base::shared_buffer_t& salt,
                                        const base::shared_buffer_t& fingerprint) {
    if (fingerprint.size() == 0) {
        session_auth_logger().error("no peer fingerprint; no logon token issued");
        return base::shared_buffer_t::empty_buffer();
    }
    if (!logon_tokens_allowed(config)) {
        session_auth_logger().warning("logon tokens are switched off; none issued");
        return base::shared_buffer_t::empty_buffer();
    }
    session_auth_logger().info("issuing a logon token");
    base::shared_buffer_t secret = token_salt(config, true);
    if (hash.size() != password_digest_bytes || salt.size() != password_salt_bytes ||
        secret.size() == 0) {
        session_auth_logger().error(
            "password hash or salt of the wrong size; no logon token issued");
        return base::shared_buffer_t::empty_buffer();
    }
    base::shared_buffer_t token = logon_token(hash, salt, fingerprint, secret);
    secret.wipe();
    return token;
}

bool volatile_token_fresh(uint64_t created_us, uint64_t now_us) {
    // Unsigned: a creation time at or after now wraps to a huge age.
    return now_us - created_us - 1 <= volatile_token_life_us - 2;
}

volatile_check_t check_volatile_token(const base::config_store_t& config,
                                      const base::shared_buffer_t& fingerprint,
                                      const base::shared_buffer_t& token, uint64_t now_us,
                                      base::shared_buffer_t& info) {
    info = base::shared_buffer_t::empty_buffer();
    if (token.size() != volatile_token_bytes || fingerprint.size() == 0) {
        session_auth_logger().warning("volatile token of %u bytes or no fingerprint", token.size());
        return volatile_check_t::malformed;
    }
    const base::string_t name = base::to_hex(fingerprint);
    const base::string_t entry = list_value(config, volatile_tokens_key, name);
    if (entry.empty()) {
        session_auth_logger().warning("no volatile token stored for this peer");
        return volatile_check_t::unknown;
    }
    base::shared_buffer_t stored = base::from_hex(entry);
    if (stored.size() < volatile_token_bytes + 8) {
        session_auth_logger().warning("stored volatile token has no creation time");
        stored.wipe();
        return volatile_check_t::expired;
    }
    uint64_t created_us = 0;
    std::memcpy(&created_us, stored.data() + volatile_token_bytes, sizeof created_us);
    if (!volatile_token_fresh(created_us, now_us)) {
        session_auth_logger().warning("volatile token expired");
        stored.wipe();
        return volatile_check_t::expired;
    }
    const bool equal = digests_equal(stored.slice_range(0, volatile_token_bytes), token);
    stored.wipe();
    if (!equal) {
        session_auth_logger().warning("volatile token does not match");
        return volatile_check_t::mismatch;
    }
    base::shared_buffer_t record = base::from_hex(list_value(config, volatile_info_key, name));
    if (record.size() == 0) {
        session_auth_logger().warning("volatile token has no stored feature record");
        return volatile_check_t::no_info;
    }
    info = record;
    return volatile_check_t::accepted;
}

bool store_volatile_token(base::config_store_t& config, const base::shared_buffer_t& fingerprint,
                          const base::shared_buffer_t& token, uint64_t created_us,
                          const base::shared_buffer_t& info) {
    const base::string_t name = base::to_hex(fingerprint);
    const base::shared_buffer_t entry = base::shared_buffer_t::concat(
        token, base::shared_buffer_t::from_bytes(&created_us, sizeof created_us));
    if (set_list_entry(config, volatile_tokens_key, name, base::to_hex(entry)) &&
        set_list_entry(config, volatile_info_key, name, base::to_hex(info)))
        return true;
    forget_volatile_token(config, fingerprint);
    return false;
}

void forget_volatile_token(base::config_store_t& config, const base::shared_buffer_t& fingerprint) {
    const base::string_t name = base::to_hex(fingerprint);
    remove_list_entry(config, volatile_tokens_key, name);
    remove_list_entry(config, volatile_info_key, name);
}

bool two_factor_required(const base::config_store_t& config, uint32_t mask) {
    if (!two_factor_enabled(config))
        return false;
    if (mask != 0) {
        base::string_t text;
        uint32_t flags = 0;
        if (config.get_from(base::config_store_t::all_layers, two_factor_flags_key, text, nullptr,
                            nullptr) &&
            base::string_to_u32(text, flags) && (flags & mask) != mask)
            return false;
    }
    return true;
}

bool two_factor_code_matches(const base::string_list_t& codes, const base::string_t& code) {
    return two_factor_code_index(codes, code) >= 0;
}

int two_factor_code_index(const base::string_list_t& codes, const base::string_t& code) {
    if (code.length() != two_factor_code_chars)
        return -1;
    int matched = -1;
    int i = 0;
    for (const base::string_t& expected : codes) {
        if (expected.length() == two_factor_code_chars &&
            CRYPTO_memcmp(expected.c_str(), code.c_str(), two_factor_code_chars) == 0 &&
            matched < 0)
            matched = i;
        ++i;
    }
    return matched;
}

bool two_factor_steps_t::claim(uint64_t step) {
    const uint64_t wanted = step + 1;
    uint64_t last = last_plus_one_.load();
    while (wanted > last) {
        if (last_plus_one_.compare_exchange_weak(last, wanted))
            return true;
    }
    return false;
}

uint64_t two_factor_time_us(std::optional<uint64_t> network_ms, uint64_t local_ms) {
    if (network_ms)
        return *network_ms * 1000;
    session_auth_logger().warning("no network time; two-factor codes use the local clock");
    return local_ms * 1000;
}

bool chat_passes_before_admission(uint32_t auth_flags, uint8_t type) {
    return type == 0x1b && (auth_flags & auth_flag_interactive);
}

result_t auth_end_result(uint32_t outcome, bool declined_invitation) {
    switch (outcome) {
    case auth_failed: return desk_rt_auth_failed;
    case auth_two_factor_gone: return desk_rt_two_factor_auth_not_supported;
    case auth_protocol_error:
        return declined_invitation ? invitation_declined : result_protocol_error;
    case auth_internal_error: return desk_rt_internal_error;
    default: return {};
    }
}

bool auth_admitted(uint32_t outcome) {
    return outcome >= auth_by_user && outcome <= auth_by_two_factor;
}

}  // namespace service
