// service/admission/access_password.h: salted password digests (SHA-256 over the
// UTF-8 bytes, one zero byte and a 16-byte salt), the access password of
// the installation (qx.vexnet.pwd_hash/pwd_salt in service.conf), the
// salt of the logon tokens, the strength rating a new password must pass,
// and the constant-time digest compare every check uses.
//
// Passwords, digests and salts are never logged; the buffers that hold
// them are wiped after use. Any thread.
#pragma once

#include <cstdint>
#include <utility>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace base {
class config_store_t;
}

namespace service {

constexpr uint32_t password_salt_bytes = 16;
constexpr uint32_t password_digest_bytes = 32;

// SHA-256 of password bytes, 0x00, salt bytes (an empty salt adds none).
base::shared_buffer_t password_digest(const base::string_t& password,
                                      const base::shared_buffer_t& salt);
// (32-byte digest, 16-byte salt) with a fresh salt.
std::pair<base::shared_buffer_t, base::shared_buffer_t> hash_password(
    const base::string_t& password);
// The same as lower-case hex: (64 characters, 32 characters).
std::pair<base::string_t, base::string_t> hash_password_text(const base::string_t& password);

// Equal lengths and bytes, in time that depends only on the length; an
// empty `stored` never matches.
bool digests_equal(const base::shared_buffer_t& stored, const base::shared_buffer_t& offered);
// Whether `password` hashes with the hex salt to the hex digest. A stored
// digest that is not 32 bytes of hex never matches and logs one error
// line naming `key` (never the value).
bool password_matches(const base::string_t& password, const base::string_t& hash_hex,
                      const base::string_t& salt_hex, const char* key);

// False and nothing written for ""; else a fresh digest and salt into
// service.conf.
[[nodiscard]] bool set_access_password(base::config_store_t& config,
                                       const base::string_t& password);
// Both keys empty in service.conf.
void remove_access_password(base::config_store_t& config);
// 16 fresh bytes as hex into qx.vexnet.token_salt (service.conf): every
// logon token issued before stops working.
void new_token_salt(base::config_store_t& config);

// The strength meter's score: mean step between neighbouring bytes times
// their entropy (0 below 8 bytes).
double password_score(const base::string_t& password);
// 0 weak, 1 medium, 2 strong: 0 below 8 bytes, a score below 20 or a
// common password (compared lower-cased); 1 below 30; else 2.
int password_strength(const base::string_t& password);
// Rating 1 or 2; the score is written when true, 0 when false.
bool password_acceptable(const base::string_t& password, double* score = nullptr);

// Through a temporary profile store: with `clear` removes the password of
// "_default" and returns false, else sets it and returns true. The caller
// makes sure first that no profile has this password.
bool set_default_profile_password(base::config_store_t& config, const base::string_t& password,
                                  bool clear);
// Some enabled profile has a password / a locked one.
bool profiles_have_password(base::config_store_t& config);
bool profiles_have_locked_password(base::config_store_t& config);

}  // namespace service
