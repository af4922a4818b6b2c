#include "service/admission/access_password.h"

#include <strings.h>

#include <cstring>

#include <openssl/crypto.h>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/math/byte_stats.h"
#include "base/text/encoding.h"
#include "service/admission/permission_profile.h"
#include "service/admission/profile_store.h"

namespace service {
namespace {

const base::logger_t& access_password_logger() {
    static const base::logger_t log("password");
    return log;
}

// Common passwords of eight bytes and more, lower case: a password equal
// to one of them is rated weak whatever its score.
const char* const common_passwords[] = {
    "password",      "password1",  "password123", "passw0rd",   "p@ssw0rd",   "12345678",
    "123456789",     "1234567890", "87654321",    "11111111",   "00000000",   "qwertyuiop",
    "qwerty123",     "qwertyui",   "1q2w3e4r",    "1qaz2wsx",   "zaq12wsx",   "q1w2e3r4",
    "asdfghjkl",     "asdfasdf",   "zxcvbnm1",    "iloveyou",   "iloveyou1",  "sunshine",
    "princess",      "football",   "baseball",    "basketball", "superman",   "batman123",
    "trustno1",      "whatever",   "starwars",    "welcome1",   "welcome123", "letmein1",
    "letmein123",    "monkey123",  "dragon123",   "master123",  "shadow123",  "michael1",
    "jennifer",      "jordan23",   "computer",    "internet",   "corvette",   "mercedes",
    "chocolate",     "butterfly",  "pokemon1",    "liverpool",  "arsenal1",   "chelsea1",
    "blink182",      "abc12345",   "abcd1234",    "a1b2c3d4",   "test1234",   "admin123",
    "administrator", "changeme",   "changeme1",   "secret123",  "default1",   "security",
    "remotedesktop", "qwerty12",   "987654321",   "123123123",  "123qweasd",  "1234qwer",
    "qazwsxedc",     "passpass",   "letmeinnow",  "password!",  "summer2024", "winter2024",
    "spring2024",    "autumn2024", "hello123",    "freedom1",   "sunflower",  "lovely123",
};

}  // namespace

base::shared_buffer_t password_digest(const base::string_t& password,
                                      const base::shared_buffer_t& salt) {
    const uint32_t n = password.length();
    base::shared_buffer_t input(n + 1 + salt.size());
    uint8_t* p = input.data();
    if (n)
        memcpy(p, password.c_str(), n);
    p[n] = 0;
    if (salt.size())
        memcpy(p + n + 1, salt.data(), salt.size());
    base::shared_buffer_t digest = base::sha256(input);
    input.wipe();
    return digest;
}

std::pair<base::shared_buffer_t, base::shared_buffer_t> hash_password(
    const base::string_t& password) {
    base::shared_buffer_t salt = base::random_bytes(password_salt_bytes);
    base::shared_buffer_t digest = password_digest(password, salt);
    return {std::move(digest), std::move(salt)};
}

std::pair<base::string_t, base::string_t> hash_password_text(const base::string_t& password) {
    auto [digest, salt] = hash_password(password);
    std::pair<base::string_t, base::string_t> out(base::to_hex(digest), base::to_hex(salt));
    digest.wipe();
    salt.wipe();
    return out;
}

bool digests_equal(const base::shared_buffer_t& stored, const base::shared_buffer_t& offered) {
    if (stored.size() == 0 || stored.size() != offered.size())
        return false;
    return CRYPTO_memcmp(stored.data(), offered.data(), stored.size()) == 0;
}

bool password_matches(const base::string_t& password, const base::string_t& hash_hex,
                      const base::string_t& salt_hex, const char* key) {
    if (hash_hex.empty())
        return false;
    base::shared_buffer_t stored = base::from_hex(hash_hex);
    if (stored.size() != password_digest_bytes) {
        access_password_logger().error("%s does not hold a digest; it matches no password", key);
        return false;
    }
    base::shared_buffer_t salt = base::from_hex(salt_hex);
    base::shared_buffer_t digest = password_digest(password, salt);
    const bool equal = digests_equal(stored, digest);
    digest.wipe();
    stored.wipe();
    salt.wipe();
    return equal;
}

bool set_access_password(base::config_store_t& config, const base::string_t& password) {
    if (password.empty())
        return false;
    auto [hash, salt] = hash_password_text(password);
    (void)config.set_text(layer_service, "qx.vexnet.pwd_hash", hash);
    (void)config.set_text(layer_service, "qx.vexnet.pwd_salt", salt);
    hash.wipe();
    salt.wipe();
    access_password_logger().info("the access password was set");
    return true;
}

void remove_access_password(base::config_store_t& config) {
    (void)config.set_text(layer_service, "qx.vexnet.pwd_hash", "");
    (void)config.set_text(layer_service, "qx.vexnet.pwd_salt", "");
    access_password_logger().info("the access password was removed");
}

void new_token_salt(base::config_store_t& config) {
    base::shared_buffer_t salt = base::random_bytes(password_salt_bytes);
    base::string_t text = base::to_hex(salt);
    (void)config.set_text(layer_service, "qx.vexnet.token_salt", text);
    text.wipe();
    salt.wipe();
    access_password_logger().info("a new logon-token salt was made; earlier tokens no longer work");
}

double password_score(const base::string_t& password) {
    const uint32_t n = password.length();
    if (n < 8)
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(password.c_str());
    return double(base::mean_step(bytes, n)) * base::byte_entropy(bytes, int32_t(n));
}

namespace {

// Whether `password`, lower-cased, is one of the common passwords. The
// usual all-ASCII password is compared in place (the rating runs at every
// keystroke); any other goes through the full lower-casing.
bool is_common_password(const base::string_t& password) {
    const char* text = password.c_str();
    const size_t n = password.length();
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i)
        ascii = uint8_t(text[i]) < 0x80;
    if (ascii) {
        for (const char* entry : common_passwords)
            if (strlen(entry) == n && strncasecmp(entry, text, n) == 0)
                return true;
        return false;
    }
    base::string_t lower(password);
    lower.to_lower();
    bool common = false;
    for (const char* entry : common_passwords)
        common = common || lower == entry;
    lower.wipe();
    return common;
}

// password_strength with the score it was decided on (0 below 8 bytes).
int rate_strength(const base::string_t& password, double& score) {
    score = password_score(password);
    if (password.length() < 8 || score < 20.0 || is_common_password(password))
        return 0;
    return score < 30.0 ? 1 : 2;
}

}  // namespace

int password_strength(const base::string_t& password) {
    double score = 0;
    return rate_strength(password, score);
}

bool password_acceptable(const base::string_t& password, double* score) {
    double rated = 0;
    const bool ok = rate_strength(password, rated) != 0;
    if (score)
        *score = ok ? rated : 0;
    return ok;
}

bool set_default_profile_password(base::config_store_t& config, const base::string_t& password,
                                  bool clear) {
    permission_profile_store_t store(&config);
    store.set_profile_password("_default", clear ? base::string_t() : password);
    access_password_logger().info(clear ? "the password of _default was removed"
                                        : "the password of _default was set");
    return !clear;
}

bool profiles_have_password(base::config_store_t& config) {
    permission_profile_store_t store(&config);
    return store.has_any_password();
}

bool profiles_have_locked_password(base::config_store_t& config) {
    permission_profile_store_t store(&config);
    return store.has_locked_password();
}

}  // namespace service
