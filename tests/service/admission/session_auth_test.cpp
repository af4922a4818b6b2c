#include "service/admission/session_auth.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/encoding.h"
#include "service/admission/access_password.h"
#include "service/admission/two_factor.h"
#include "tests/service/auth_vectors.h"
#include "tests/service/profile_fixture.h"

namespace service {
namespace {

using test::digest_hex;
using test::files;
using test::hex;
using test::profile_config_t;
using test::proof_hex;
using test::run;
using test::token_hex;

std::string as_hex(const base::shared_buffer_t& buffer) { return base::to_hex(buffer).c_str(); }

TEST(session_auth, password_proof_and_logon_token_vectors) {
    EXPECT_EQ(as_hex(password_digest(base::string_t("Sesame-Open-42"), run(0, 16))), digest_hex);
    EXPECT_EQ(as_hex(password_proof(hex(digest_hex), run(0x10, 8), run(0x20, 8))), proof_hex);
    EXPECT_EQ(as_hex(logon_token(hex(digest_hex), run(0, 16), run(0x30, 20), run(0x50, 16))),
              token_hex);
}

TEST(session_auth, proof_pieces_are_compared_with_their_own_profile_only) {
    const base::shared_buffer_t other = run(0xa0, 32);
    const base::shared_buffer_t digest = hex(digest_hex);
    const base::shared_buffer_t proof = hex(proof_hex);
    const base::shared_buffer_t junk = run(0x77, 32);
    const base::shared_buffer_t nonce = run(0x10, 8), client = run(0x20, 8);
    struct case_t {
        const char* name;
        std::vector<base::shared_buffer_t> hashes;
        base::shared_buffer_t proofs;
        int32_t expected;
    };
    const case_t cases[] = {
        {"first piece, first profile", {digest, other}, proof, 0},
        {"second piece, second profile",
         {other, digest},
         base::shared_buffer_t::concat(junk, proof),
         1},
        {"right proof in the wrong position",
         {other, digest},
         base::shared_buffer_t::concat(proof, junk),
         -1},
        {"pieces beyond the hash list are not read",
         {other},
         base::shared_buffer_t::concat(junk, proof),
         -1},
        {"a partial piece is not read", {digest}, proof.slice_range(0, 31), -1},
        {"no hashes", {}, proof, -1},
        {"64 KiB of proofs",
         {other, digest},
         base::shared_buffer_t::concat(junk, run(0, 65536 - 32)),
         -1},
        {"a replayed proof under a new nonce",
         {digest},
         password_proof(digest, run(0x11, 8), client),
         -1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match_password_proof(c.hashes, nonce, client, c.proofs), c.expected);
    }
}

TEST(session_auth, logon_token_needs_its_own_peer_and_a_token_salt) {
    const base::shared_buffer_t digest = hex(digest_hex), salt = run(0, 16);
    const base::shared_buffer_t fingerprint = run(0x30, 20), secret = run(0x50, 16);
    const base::shared_buffer_t token = hex(token_hex);
    EXPECT_TRUE(logon_token_matches(token, digest, salt, fingerprint, secret));
    EXPECT_FALSE(logon_token_matches(token, digest, salt, run(0x31, 20), secret));
    EXPECT_FALSE(logon_token_matches(token, digest, salt, fingerprint, base::shared_buffer_t()));
    EXPECT_FALSE(logon_token_matches(token, digest, salt, base::shared_buffer_t(), secret));
    EXPECT_FALSE(logon_token_matches(token.slice_range(0, 31), digest, salt, fingerprint, secret));
}

TEST(session_auth, issuing_fills_an_empty_token_salt_once) {
    profile_config_t config;
    EXPECT_EQ(token_salt(config.store(), false).size(), 0u);
    const base::shared_buffer_t digest = hex(digest_hex), salt = run(0, 16);
    const base::shared_buffer_t fingerprint = run(0x30, 20);
    const base::shared_buffer_t first =
        issue_logon_token(config.store(), digest, salt, fingerprint);
    ASSERT_EQ(first.size(), 32u);
    const base::shared_buffer_t secret = token_salt(config.store(), false);
    ASSERT_EQ(secret.size(), 16u);
    EXPECT_TRUE(config.file_has("service.conf", "qx.vexnet.token_salt=" + as_hex(secret)));
    EXPECT_EQ(issue_logon_token(config.store(), digest, salt, fingerprint), first);
    EXPECT_TRUE(logon_token_matches(first, digest, salt, fingerprint, secret));
    // No fingerprint, wrong sizes: nothing.
    EXPECT_EQ(issue_logon_token(config.store(), digest, salt, base::shared_buffer_t()).size(), 0u);
    EXPECT_EQ(issue_logon_token(config.store(), run(0, 31), salt, fingerprint).size(), 0u);
    EXPECT_EQ(issue_logon_token(config.store(), digest, run(0, 15), fingerprint).size(), 0u);
}

TEST(session_auth, logon_tokens_switched_off) {
    profile_config_t config(files().system("qx.security.allow_logon_token=false\n"));
    EXPECT_FALSE(logon_tokens_allowed(config.store()));
    EXPECT_EQ(issue_logon_token(config.store(), hex(digest_hex), run(0, 16), run(0x30, 20)).size(),
              0u);
    EXPECT_FALSE(config.file_has("service.conf", "token_salt"));
    EXPECT_TRUE(logon_tokens_allowed(profile_config_t().store()));
}

constexpr uint64_t hour_us = 3600000000ULL;

TEST(session_auth, volatile_token_life) {
    const uint64_t now = 1800000000000000ULL;
    struct case_t {
        const char* name;
        uint64_t created;
        bool fresh;
    };
    const case_t cases[] = {
        {"exactly two hours ago", now - 2 * hour_us, false},
        {"a microsecond younger", now - 2 * hour_us + 1, true},
        {"a microsecond ago", now - 1, true},
        {"now", now, false},
        {"in the future", now + 1, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(volatile_token_fresh(c.created, now), c.fresh);
    }
}

// The stored entry: token bytes and the creation time in host order.
std::string volatile_entry(const base::shared_buffer_t& token, uint64_t created) {
    base::shared_buffer_t time = base::shared_buffer_t::from_bytes(&created, sizeof created);
    return as_hex(base::shared_buffer_t::concat(token, time));
}

TEST(session_auth, volatile_token_checks) {
    const uint64_t now = 1800000000000000ULL;
    const base::shared_buffer_t fingerprint = run(0x30, 20), token = run(0x90, 16);
    const std::string name = as_hex(fingerprint);
    const std::string fresh = volatile_entry(token, now - hour_us);
    const std::string info = "qx.vexnet.accept_volatile_tokens_info=" + name + ":0a0b0c\n";
    struct case_t {
        const char* name;
        std::string service;
        base::shared_buffer_t fingerprint, token;
        volatile_check_t expected;
    };
    const case_t cases[] = {
        {"accepted", "qx.vexnet.accept_volatile_tokens=" + name + ":" + fresh + "\n" + info,
         fingerprint, token, volatile_check_t::accepted},
        {"short token", "", fingerprint, run(0x90, 15), volatile_check_t::malformed},
        {"no fingerprint", "", base::shared_buffer_t(), token, volatile_check_t::malformed},
        {"other peer", "qx.vexnet.accept_volatile_tokens=" + name + ":" + fresh + "\n" + info,
         run(0x31, 20), token, volatile_check_t::unknown},
        {"no time", "qx.vexnet.accept_volatile_tokens=" + name + ":" + as_hex(token) + "\n" + info,
         fingerprint, token, volatile_check_t::expired},
        {"too old",
         "qx.vexnet.accept_volatile_tokens=" + name + ":" +
             volatile_entry(token, now - 3 * hour_us) + "\n" + info,
         fingerprint, token, volatile_check_t::expired},
        {"wrong token", "qx.vexnet.accept_volatile_tokens=" + name + ":" + fresh + "\n" + info,
         fingerprint, run(0x91, 16), volatile_check_t::mismatch},
        {"empty info", "qx.vexnet.accept_volatile_tokens=" + name + ":" + fresh + "\n", fingerprint,
         token, volatile_check_t::no_info},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        profile_config_t config(files().service(c.service));
        base::shared_buffer_t record;
        EXPECT_EQ(check_volatile_token(config.store(), c.fingerprint, c.token, now, record),
                  c.expected);
        EXPECT_EQ(as_hex(record), c.expected == volatile_check_t::accepted ? "0a0b0c" : "");
    }
}

TEST(session_auth, forgetting_a_volatile_token_keeps_the_others) {
    const uint64_t now = 1800000000000000ULL;
    const base::shared_buffer_t mine = run(0x30, 20), theirs = run(0x60, 20), token = run(0x90, 16);
    const std::string entry = volatile_entry(token, now - hour_us);
    profile_config_t config(files().service(
        "qx.vexnet.accept_volatile_tokens=" + as_hex(mine) + ":" + entry + ";" + as_hex(theirs) +
        ":" + entry + "\nqx.vexnet.accept_volatile_tokens_info=" + as_hex(mine) + ":01;" +
        as_hex(theirs) + ":02\n"));
    forget_volatile_token(config.store(), mine);
    base::shared_buffer_t record;
    EXPECT_EQ(check_volatile_token(config.store(), mine, token, now, record),
              volatile_check_t::unknown);
    EXPECT_EQ(check_volatile_token(config.store(), theirs, token, now, record),
              volatile_check_t::accepted);
    EXPECT_EQ(as_hex(record), "02");
    EXPECT_FALSE(config.file_has("service.conf", as_hex(mine)));
}

const char* const key_line = "qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e0f\n";

TEST(session_auth, when_a_two_factor_code_is_required) {
    struct case_t {
        std::string service;
        bool password, logon_token, volatile_token;
    };
    const case_t cases[] = {
        {std::string(key_line), true, true, false},  // flags default 1
        {std::string(key_line) + "qx.security.two_factor_auth_flags=0\n", true, false, false},
        {std::string(key_line) + "qx.security.two_factor_auth_flags=3\n", true, true, true},
        {std::string(key_line) + "qx.security.two_factor_auth_flags=#2\n", true, false, true},
        {std::string(key_line) + "qx.security.two_factor_auth_flags=x\n", true, true, true},
        {"", false, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.service);
        profile_config_t config(files().service(c.service));
        EXPECT_EQ(two_factor_required(config.store(), two_factor_after_password), c.password);
        EXPECT_EQ(two_factor_required(config.store(), two_factor_after_logon_token), c.logon_token);
        EXPECT_EQ(two_factor_required(config.store(), two_factor_after_volatile_token),
                  c.volatile_token);
    }
}

TEST(session_auth, two_factor_codes_at_59_seconds) {
    profile_config_t config(files().service(key_line));
    const base::string_list_t codes = current_two_factor_codes(config.store(), 59000000ULL);
    for (const char* good : {"591177", "694354", "694013"})
        EXPECT_TRUE(two_factor_code_matches(codes, base::string_t(good))) << good;
    for (const char* bad : {"", "59117", "5911770", "591178", "000000", "694354 "})
        EXPECT_FALSE(two_factor_code_matches(codes, base::string_t(bad))) << bad;
    EXPECT_FALSE(two_factor_code_matches(base::string_list_t(), base::string_t("591177")));
}

TEST(session_auth, attempts_and_outcomes) {
    auth_attempts_t normal(false), token_mode(true);
    EXPECT_EQ(normal.limit(), 3u);
    EXPECT_TRUE(normal.next_attempt());
    EXPECT_TRUE(normal.next_attempt());
    EXPECT_FALSE(normal.next_attempt());
    EXPECT_TRUE(normal.wrong_code());
    EXPECT_TRUE(normal.wrong_code());
    EXPECT_FALSE(normal.wrong_code());
    EXPECT_FALSE(token_mode.next_attempt());
    EXPECT_FALSE(token_mode.wrong_code());

    EXPECT_EQ(auth_end_result(auth_failed), desk_rt_auth_failed);
    EXPECT_EQ(auth_end_result(auth_two_factor_gone), desk_rt_two_factor_auth_not_supported);
    EXPECT_EQ(auth_end_result(auth_protocol_error), result_protocol_error);
    EXPECT_EQ(auth_end_result(auth_protocol_error, true), result_t(0, 35));
    EXPECT_EQ(auth_end_result(auth_internal_error), desk_rt_internal_error);
    EXPECT_EQ(auth_end_result(auth_by_password), result_t());
    for (uint32_t outcome = 0; outcome <= 13; ++outcome)
        EXPECT_EQ(auth_admitted(outcome), outcome >= 8 && outcome <= 11) << outcome;
}

}  // namespace
}  // namespace service

namespace service {
namespace {

TEST(session_auth, two_factor_time_prefers_the_network) {
    EXPECT_EQ(two_factor_time_us(uint64_t(59000), 12345), 59000000u);
    EXPECT_EQ(two_factor_time_us(std::nullopt, 59000), 59000000u);
}

TEST(session_auth, chat_before_admission) {
    EXPECT_TRUE(chat_passes_before_admission(0x01, 0x1b));
    EXPECT_TRUE(chat_passes_before_admission(0x4b, 0x1b));
    EXPECT_FALSE(chat_passes_before_admission(0x42, 0x1b)) << "no local user to chat with";
    EXPECT_FALSE(chat_passes_before_admission(0x01, 0x11)) << "only chat";
}

}  // namespace
}  // namespace service
