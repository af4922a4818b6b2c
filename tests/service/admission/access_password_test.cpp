#include "service/admission/access_password.h"
#include "service/admission/profile_store.h"

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/text/encoding.h"
#include "tests/service/profile_fixture.h"
#include "tests/support/trace_capture.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

base::shared_buffer_t salt_00_to_0f() {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(i);
    return base::shared_buffer_t::from_bytes(bytes, 16);
}

TEST(access_password, digest_covers_password_zero_byte_and_salt) {
    // Expected digests computed with Python's hashlib.
    struct case_t {
        const char* password;
        const char* digest;
    };
    const case_t cases[] = {
        {"Sesame-Open-42", "9c002753db89d759272f02e79d54e90455855e5ddaf8a3ef9102d180bd0793cf"},
        {"", "80895ab6260796ce914c34caabf3c1fc9e48feca32244b7d411b501b52d7e2fb"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(base::to_hex(password_digest(c.password, salt_00_to_0f())), c.digest);
        EXPECT_TRUE(password_matches(c.password, c.digest, base::to_hex(salt_00_to_0f()), "k"));
    }
}

TEST(access_password, every_hash_has_a_fresh_salt) {
    const auto [hash1, salt1] = hash_password_text("Sesame-Open-42");
    const auto [hash2, salt2] = hash_password_text("Sesame-Open-42");
    EXPECT_EQ(hash1.length(), 64u);
    EXPECT_EQ(salt1.length(), 32u);
    EXPECT_NE(salt1, salt2);
    EXPECT_NE(hash1, hash2);
    EXPECT_TRUE(password_matches("Sesame-Open-42", hash2, salt2, "k"));
}

TEST(access_password, set_and_remove_write_service_conf_only) {
    profile_config_t config;
    base::string_t hash, salt;
    EXPECT_FALSE(set_access_password(config.store(), ""));
    EXPECT_FALSE(config.file_has("service.conf", "qx.vexnet.pwd_hash"));

    ASSERT_TRUE(set_access_password(config.store(), "Sesame-Open-42"));
    ASSERT_TRUE(config.store().get_from(layer_service, "qx.vexnet.pwd_hash", hash));
    ASSERT_TRUE(config.store().get_from(layer_service, "qx.vexnet.pwd_salt", salt));
    EXPECT_TRUE(password_matches("Sesame-Open-42", hash, salt, "k"));
    const base::string_t first_salt = salt;
    ASSERT_TRUE(set_access_password(config.store(), "Sesame-Open-42"));
    ASSERT_TRUE(config.store().get_from(layer_service, "qx.vexnet.pwd_salt", salt));
    EXPECT_NE(salt, first_salt);
    EXPECT_FALSE(config.file_has("system.conf", "pwd_"));

    remove_access_password(config.store());
    ASSERT_TRUE(config.store().get_from(layer_service, "qx.vexnet.pwd_hash", hash));
    ASSERT_TRUE(config.store().get_from(layer_service, "qx.vexnet.pwd_salt", salt));
    EXPECT_TRUE(hash.empty());
    EXPECT_TRUE(salt.empty());
    for (const char* password : {"", "Sesame-Open-42"})
        EXPECT_FALSE(password_matches(password, hash, salt, "k"));

    new_token_salt(config.store());
    ASSERT_TRUE(config.store().get_from(layer_service, "qx.vexnet.token_salt", salt));
    EXPECT_EQ(base::from_hex(salt).size(), 16u);
}

TEST(access_password, strength_rating_and_acceptance_agree) {
    // Scores computed with Python from the mean step times the entropy.
    struct case_t {
        const char* password;
        int rating;
    };
    const case_t cases[] = {
        {"abcdefg", 0},   // 7 bytes
        {"aaaaaaaa", 0},  // no step
        {"abcdefgh", 0},  // 2.6
        {"Password", 0},  // 22.0, but common once lower-cased
        {"gardenia", 1},  // 20.6
        {"zX9!qP2#", 2},  // 92.6
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(password_strength(c.password), c.rating);
        double score = -1;
        EXPECT_EQ(password_acceptable(c.password, &score), c.rating != 0);
        if (c.rating == 0)
            EXPECT_EQ(score, 0);
        else
            EXPECT_GT(score, 20);
    }
    EXPECT_NEAR(password_score("abcdefgh"), 2.625, 1e-9);
    EXPECT_NEAR(password_score("zX9!qP2#"), 92.625, 1e-3);
}

TEST(access_password, digests_compare_only_whole_and_non_empty) {
    const base::shared_buffer_t a = base::sha256("a", 1);
    const base::shared_buffer_t b = base::sha256("b", 1);
    EXPECT_TRUE(digests_equal(a, base::shared_buffer_t::clone(a)));
    EXPECT_FALSE(digests_equal(a, b));
    EXPECT_FALSE(digests_equal(a, a.slice_range(0, 31)));
    EXPECT_FALSE(digests_equal(base::shared_buffer_t(), base::shared_buffer_t()));
    EXPECT_FALSE(digests_equal(base::shared_buffer_t::empty_buffer(), base::shared_buffer_t()));
}

TEST(access_password, default_profile_password_through_a_temporary_store) {
    profile_config_t config;
    EXPECT_FALSE(profiles_have_password(config.store()));
    EXPECT_TRUE(set_default_profile_password(config.store(), "Sesame-Open-42", false));
    EXPECT_TRUE(profiles_have_password(config.store()));
    EXPECT_FALSE(profiles_have_locked_password(config.store()));
    EXPECT_TRUE(permission_profile_store_t(&config.store()).verify_password("Sesame-Open-42"));
    EXPECT_FALSE(set_default_profile_password(config.store(), "ignored", true));
    EXPECT_FALSE(profiles_have_password(config.store()));
    EXPECT_FALSE(config.file_has("service.conf", "_default.pwd"));
}

TEST(access_password, hand_edited_digest_never_matches_and_names_only_the_key) {
    const base::string_t salt = base::to_hex(salt_00_to_0f());
    const std::string good =
        base::to_hex(password_digest("Sesame-Open-42", salt_00_to_0f())).c_str();
    const std::string cases[] = {good.substr(0, 62), good + "00", "zz" + good.substr(2)};
    for (const std::string& stored : cases) {
        SCOPED_TRACE(stored);
        ::test::trace_capture_t trace;
        EXPECT_FALSE(password_matches("Sesame-Open-42", stored.c_str(), salt, "the.key"));
        const std::string lines = trace.contents();
        EXPECT_NE(lines.find("the.key"), std::string::npos) << lines;
        EXPECT_EQ(lines.find(stored.substr(0, 16)), std::string::npos) << lines;
    }
}

}  // namespace
}  // namespace service
