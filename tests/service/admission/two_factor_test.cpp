#include "service/admission/two_factor.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/encoding.h"
#include "prot/two_factor.h"
#include "tests/service/profile_fixture.h"
#include "tests/support/trace_capture.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

const base::shared_buffer_t rfc_key() {
    return base::shared_buffer_t::from_bytes("12345678901234567890", 20);
}

std::vector<std::string> as_vector(const base::string_list_t& list) {
    std::vector<std::string> out;
    for (const base::string_t& s : list)
        out.push_back(s.c_str());
    return out;
}

constexpr uint64_t second = 1000000;

TEST(totp_codes, rfc_6238_and_4226_vectors) {
    // Middle codes: the last six digits of RFC 6238 Appendix B (SHA-1).
    struct case_t {
        uint64_t seconds;
        const char* middle;
    };
    const case_t cases[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000ull, "353130"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::vector<std::string> codes = as_vector(totp_codes(rfc_key(), c.seconds * second));
        ASSERT_EQ(codes.size(), 3u);
        EXPECT_EQ(codes[1], c.middle);
    }
    EXPECT_EQ(as_vector(totp_codes(rfc_key(), 59 * second)),
              (std::vector<std::string>{"755224", "287082", "359152"}));
    // RFC 4226 Appendix D.
    const char* hotp[] = {"755224", "287082", "359152", "969429", "338314",
                          "254676", "287922", "162583", "399871", "520489"};
    for (uint64_t counter = 0; counter < 10; ++counter)
        EXPECT_EQ(hotp_code(rfc_key(), counter), hotp[counter]) << counter;
}

TEST(totp_codes, no_codes_without_key_or_time_and_a_wrapped_previous_step) {
    EXPECT_EQ(totp_codes(rfc_key(), 0).count(), 0u);
    EXPECT_EQ(totp_codes(base::shared_buffer_t(), 59 * second).count(), 0u);
    // 10 s: the previous step wraps to counter (2^64 - 2e7) / 3e7
    // (computed with Python's hmac).
    EXPECT_EQ(as_vector(totp_codes(rfc_key(), 10 * second)),
              (std::vector<std::string>{"767962", "755224", "287082"}));
}

base::shared_buffer_t failing_hmac(const base::shared_buffer_t&, const base::shared_buffer_t&) {
    return base::shared_buffer_t();
}

TEST(totp_codes, hmac_failure_gives_no_code_and_an_error_line) {
    ::test::trace_capture_t trace;
    EXPECT_EQ(totp_codes(rfc_key(), 59 * second, failing_hmac).count(), 0u);
    EXPECT_TRUE(trace.contains("HMAC")) << trace.contents();
}

TEST(two_factor, key_in_the_configuration) {
    struct case_t {
        const char* service;
        bool enabled;
        size_t key_bytes;
        std::vector<std::string> codes;  // at 59 s
    };
    const case_t cases[] = {
        {"qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e0f\n",
         true,
         15,
         {"591177", "694354", "694013"}},
        {"qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e\n", true, 0, {}},
        {"qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e0f10\n", true, 0, {}},
        {"qx.vexnet.two_factor_key=zz02030405060708090a0b0c0d0e0f\n", true, 0, {}},
        {"qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e0f\n"
         "qx.features.two_factor_auth=false\n",
         false,
         0,
         {}},
        {"qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e0f\n"
         "qx.features.two_factor_auth=maybe\n",
         false,
         0,
         {}},
        {"", false, 0, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.service);
        profile_config_t config(files().service(c.service));
        EXPECT_EQ(two_factor_enabled(config.store()), c.enabled);
        EXPECT_EQ(load_two_factor_key(config.store()).size(), c.key_bytes);
        EXPECT_EQ(as_vector(current_two_factor_codes(config.store(), 59 * second)), c.codes);
        EXPECT_EQ(two_factor_key_text(config.store()).empty(), !c.enabled);
    }
}

TEST(two_factor, storing_keys) {
    profile_config_t config;
    const base::shared_buffer_t key = base::from_hex("0102030405060708090a0b0c0d0e0f");
    EXPECT_FALSE(
        store_two_factor_key(config.store(), base::from_hex("00112233445566778899aabbccddeeff")));
    EXPECT_FALSE(config.file_has("service.conf", "two_factor_key"));
    EXPECT_TRUE(store_two_factor_key(config.store(), key));
    EXPECT_TRUE(config.file_has("service.conf",
                                "qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e0f\n"));
    EXPECT_FALSE(config.file_has("system.conf", "two_factor_key"));
    EXPECT_TRUE(store_two_factor_key(config.store(), base::shared_buffer_t()));
    EXPECT_FALSE(config.file_has("service.conf", "two_factor_key"));
    config.set(layer_system, "qx.features.two_factor_auth", "false");
    EXPECT_FALSE(store_two_factor_key(config.store(), key));
    EXPECT_FALSE(config.file_has("service.conf", "two_factor_key"));
    EXPECT_EQ(prot::new_two_factor_key().size(), two_factor_key_bytes);
}

TEST(two_factor, old_base32_key_moves_only_when_valid) {
    struct case_t {
        const char* old_key;
        bool moved;
    };
    const case_t cases[] = {
        {"AEBAGBAFAYDQQCIKBMGA2DQP", true},
        {"aebagbafaydqqcikbmga2dqp", false},
        {"AEBAGBAFAYDQQCIKBMGA2DQ=", false},
        {"AEBAGBAFAYDQQCIK", false},  // 10 bytes
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.old_key);
        profile_config_t config(
            files().system(std::string("qx.vexnet.two_factor_auth_key=") + c.old_key + "\n"));
        migrate_two_factor_key(config.store());
        EXPECT_EQ(config.file_has("service.conf",
                                  "qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e0f\n"),
                  c.moved);
        EXPECT_EQ(config.file_has("system.conf", "two_factor_auth_key"), !c.moved);
    }
}

TEST(two_factor_setup, uri_symbol_and_picture) {
    const std::string secret(24, 'A');
    const two_factor_setup_t setup = make_two_factor_setup("alice", secret.c_str(), 4, true);
    const std::string fixed = "otpauth://totp/Quenlix:?secret=&issuer=quenlix.com";
    EXPECT_EQ(setup.uri.length(), fixed.size() + 29);
    EXPECT_EQ(setup.uri,
              ("otpauth://totp/Quenlix:alice?secret=" + secret + "&issuer=quenlix.com").c_str());
    EXPECT_EQ(setup.qr_code.size(), 3918u);
    const uint32_t modules = qr_symbol_size(setup.qr_code);
    const std::string header =
        "P5\n" + std::to_string(modules * 4) + " " + std::to_string(modules * 4) + "\n255\n";
    ASSERT_EQ(setup.pgm.size(), header.size() + modules * 4 * modules * 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(setup.pgm.data()), header.size()), header);
    EXPECT_EQ(make_two_factor_setup("alice", secret.c_str(), 4, false).pgm.size(), 0u);
}

TEST(two_factor_setup, version_3_symbol_picture_is_116_pixels_wide) {
    // 40 bytes: version 3 at medium error correction (Q holds only 32).
    base::shared_buffer_t qr;
    ASSERT_TRUE(encode_qr_symbol("otpauth://totp/Quenlix:abcdefghijklmnopq", qr));
    ASSERT_EQ(qr_symbol_size(qr), 29u);
    const base::shared_buffer_t pgm = qr_symbol_to_pgm(qr, 4);
    const std::string header = "P5\n116 116\n255\n";
    ASSERT_EQ(pgm.size(), header.size() + 116 * 116);
    const uint8_t* pixels = pgm.data() + header.size();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pgm.data()), header.size()), header);
    // The finder pattern's dark corner module fills a 4 x 4 block; the
    // module right of the 7-wide finder (x = 7) is a light separator.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixels[y * 116 + x], 0);
    EXPECT_EQ(pixels[7 * 4], 255);
    // Every pixel is 0 or 255, and each block row repeats below itself.
    for (int i = 0; i < 116 * 116; ++i)
        ASSERT_TRUE(pixels[i] == 0 || pixels[i] == 255) << i;
    for (int y = 0; y < 116; ++y)
        ASSERT_EQ(memcmp(pixels + y * 116, pixels + (y - y % 4) * 116, 116), 0) << y;
    // Scale 0 counts as 1.
    EXPECT_EQ(qr_symbol_to_pgm(qr, 0).size(), std::string("P5\n29 29\n255\n").size() + 29 * 29);
}

TEST(two_factor_setup, a_text_too_long_for_any_symbol_gives_an_empty_record) {
    const std::string huge(5000, 'x');
    const two_factor_setup_t setup = make_two_factor_setup(huge.c_str(), "AAAA", 4, true);
    EXPECT_TRUE(setup.uri.empty());
    EXPECT_EQ(setup.qr_code.size(), 0u);
    EXPECT_EQ(setup.pgm.size(), 0u);
}

}  // namespace
}  // namespace service
