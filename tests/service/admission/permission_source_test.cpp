#include "service/admission/permission_source.h"

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/text/encoding.h"
#include "service/admission/profile_store.h"
#include "tests/service/profile_fixture.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

TEST(permission_source, text_forms_against_a_fresh_installation) {
    profile_config_t config;
    permission_profile_store_t(&config.store())
        .set_profile_password("_full_access", "Sesame-Open-42");
    base::string_t stored;
    ASSERT_TRUE(config.store().get("qx.security.permission_profiles._full_access.pwd", stored));
    struct case_t {
        std::string text;
        bool result;
        int32_t kind;  // of the target afterwards (it starts as kind 3)
        const char* payload;
    };
    const case_t cases[] = {
        {"1", true, 1, "_default"},
        {"#1|x", true, 1, "_default"},
        {"2|" + std::string(stored.c_str()), true, 1, "_full_access"},
        {"2", false, 3, ""},
        {"2|h", false, 3, ""},
        {"0|x", false, 0, ""},
        {"#G|x", false, 3, ""},
        {"1a|x", false, 3, ""},
        {"256|x", false, 3, ""},
        {"#100|x", false, 3, ""},
        {"|x", false, 3, ""},
        {"3|x", false, 3, ""},
        {"255|x", false, 3, ""},
        {"99999999999999999999|x", false, 3, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        permission_source_t target(base::from_hex("abcd"));
        EXPECT_EQ(permission_source_t::parse_text(config.store(), c.text.c_str(), target),
                  c.result);
        EXPECT_EQ(target.kind(), c.kind);
        if (c.kind == 3)
            EXPECT_EQ(base::to_hex(target.buffer()), "abcd");
        else
            EXPECT_EQ(target.text(), c.payload);
    }
}

TEST(permission_source, default_profile_choice) {
    {
        profile_config_t config(
            files().system("qx.security.permission_profiles._default.removed=1\n"));
        EXPECT_EQ(select_default_profile(config.store()).text(), "_screen_sharing");
    }
    {
        // A definitions table without the built-in profiles: _default off.
        app::config_store_t store;
        const char table[] =
            "qx.security.permission_profiles.define._default=_default\n"
            "qx.security.permission_profiles.define.X=x\n"
            "qx.security.permission_profiles._default.enabled=0\n";
        store.add_table_layer(1, table, sizeof table - 1);
        EXPECT_EQ(select_default_profile(store).text(), "X");
    }
    {
        app::config_store_t store;
        const char table[] = "qx.features.unattended=true\n";
        store.add_table_layer(1, table, sizeof table - 1);
        try {
            (void)select_default_profile(store);
            FAIL();
        } catch (const base::invalid_state_exception_t& e) {
            EXPECT_NE(std::string(e.what()).find("No Profile found!"), std::string::npos);
        }
        permission_source_t target;
        EXPECT_THROW((void)permission_source_t::parse_text(store, "1", target),
                     base::invalid_state_exception_t);
    }
}

TEST(permission_source, binary_and_hex_forms) {
    EXPECT_EQ(permission_source_t::from_profile_id("_default").to_hex(),
              "00000001000000085f64656661756c74");
    EXPECT_EQ(permission_source_t().to_hex(), "ffffffff");

    permission_source_t back;
    ASSERT_TRUE(back.from_hex(permission_source_t(base::from_hex("0001ff")).to_hex()));
    EXPECT_EQ(back.kind(), 3);
    EXPECT_EQ(base::to_hex(back.buffer()), "0001ff");

    permission_profile_t profile;
    profile.set_name("mine");
    profile.set_permission(perm_vpn, true);
    ASSERT_TRUE(back.from_hex(permission_source_t(profile).to_hex()));
    EXPECT_EQ(back.kind(), 2);
    EXPECT_EQ(back.profile().name(), "mine");
    EXPECT_EQ(back.profile().to_text(), profile.to_text());

    ASSERT_TRUE(back.from_hex(permission_source_t::from_text("hello").to_hex()));
    EXPECT_TRUE(back.is_text());
    EXPECT_EQ(back.text(), "hello");

    // Kind 7 stores 7 and reads nothing more.
    const base::shared_buffer_t seven = base::from_hex("00000007ffffffff");
    base::prot::data_reader_be_t reader(seven);
    permission_source_t odd;
    odd.read(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(odd.kind(), 7);
    EXPECT_EQ(reader.remaining(), 4u);
}

TEST(permission_source, hostile_binary_forms_fail_without_large_allocations) {
    const char* cases[] = {
        "00000003ffffffff01020304",  // buffer announcing 4 GiB, 4 bytes present
        "00000000ffffffff41",        // text likewise
        "0000000200000004",          // profile text cut short
        "000000",                    // kind cut short
    };
    for (const char* hex : cases) {
        SCOPED_TRACE(hex);
        permission_source_t target = permission_source_t::from_text("kept");
        EXPECT_FALSE(target.from_hex(hex));
        EXPECT_EQ(target.text(), "kept");
    }
    // A text ending in NUL (kept fuzz input) reads without that NUL and
    // still reads back.
    permission_source_t nul;
    ASSERT_TRUE(nul.from_hex("00000000000000020000"));
    EXPECT_EQ(nul.kind(), 0);
    EXPECT_EQ(nul.text().length(), 1u);
    permission_source_t again;
    EXPECT_TRUE(again.from_hex(nul.to_hex()));
    EXPECT_EQ(again.kind(), 0);
    // A complete profile string that is not a profile text.
    permission_source_t target;
    EXPECT_THROW((void)target.from_hex("000000020000000130"), base::strconv_exception_t);
    EXPECT_FALSE(target.from_hex("zz"));
}

}  // namespace
}  // namespace service
