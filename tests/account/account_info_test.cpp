#include "account/account_info.h"

#include <optional>

#include <gtest/gtest.h>

namespace account {
namespace {

base::shared_buffer_t bytes(const char* data, uint32_t n) {
    return base::shared_buffer_t::from_bytes(data, n);
}

// A record with every field set, so that a piece that is not read shows.
account_info_t full_record() {
    account_info_t info;
    info.state = 1;
    info.flags = 2;
    info.text_a = "ada";
    info.text_b = "Ada L";
    info.text_c = "ada@example.org";
    info.token = bytes("\x01\xab\xff", 3);
    info.plan = "Pro";
    info.organisation = "org";
    info.text_f = "f";
    info.text_g = "g";
    return info;
}

TEST(account_info_t, text_form_writes_every_field_in_order) {
    EXPECT_STREQ(account_info_t().to_text().c_str(), "0,0,,,,(null),0,,,,");
    EXPECT_STREQ(full_record().to_text().c_str(),
                 "1,2,ada,Ada L,ada@example.org,01abff,0,Pro,org,f,g");
    account_info_t negative;
    negative.flags = uint64_t(-2);
    EXPECT_STREQ(negative.to_text().c_str(), "0,-2,,,,(null),0,,,,");
}

TEST(account_info_t, text_form_round_trips) {
    for (const account_info_t& info : {account_info_t(), full_record()}) {
        account_info_t back = full_record();
        back.plan = "changed";
        ASSERT_TRUE(account_info_t::from_text(info.to_text(), &back));
        EXPECT_EQ(back, info) << info.to_text().c_str();
    }
}

// Each text is read over full_record(); `flags`/`state` empty: read
// failed or field not expected to change.
struct read_case_t {
    const char* text;
    bool ok;
    std::optional<uint8_t> state;
    std::optional<uint64_t> flags;
    const char* note;
};

TEST(account_info_t, reading_the_state_and_flags_pieces) {
    const read_case_t cases[] = {
        {"1", true, 0, 0, "a lone state piece resets the whole record"},
        {"1,", false, 1, 2, "empty flags piece"},
        {"", false, 1, 2, "empty state piece"},
        {"256,0", false, 1, 2, "state above 255"},
        {"#100,0", false, 1, 2, "hexadecimal state above 255"},
        {"#ff,0", true, 255, 0, "hexadecimal state"},
        {"x,0", false, 1, 2, "state that is no number"},
        {"0,000", true, 0, 0, "zeros only give 0"},
        {"0,0", true, 0, 0, ""},
        {"0,abc", false, 0, 2, "state is assigned before the flags fail"},
        {"0,-1", false, 0, 2, "all bits set stands for an overflow"},
        {"0,99999999999999999999", false, 0, 2, "overflow"},
        {"0,-2", true, 0, 18446744073709551614ull, "two's complement of a negative write"},
        {"2,7x", true, 2, 7, "conversion stops at the first non-digit"},
    };
    for (const read_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        account_info_t info = full_record();
        EXPECT_EQ(account_info_t::from_text(c.text, &info), c.ok) << c.note;
        EXPECT_EQ(info.state, *c.state) << c.note;
        EXPECT_EQ(info.flags, *c.flags) << c.note;
    }
    EXPECT_FALSE(account_info_t::from_text("1,0", nullptr));
}

TEST(account_info_t, pieces_that_are_missing_keep_their_values) {
    account_info_t info = full_record();
    ASSERT_TRUE(account_info_t::from_text("0,0,bob,Bob,b@x", &info));
    EXPECT_EQ(info.text_a, base::string_t("bob"));
    EXPECT_EQ(info.text_c, base::string_t("b@x"));
    EXPECT_TRUE(info.token.equals(full_record().token)) << "the token piece was not reached";
    EXPECT_EQ(info.plan, base::string_t("Pro"));
    EXPECT_EQ(info.text_g, base::string_t("g"));

    // Pieces beyond the eleventh are ignored.
    ASSERT_TRUE(account_info_t::from_text("1,0,a,b,c,,0,p,o,f,g,extra,more", &info));
    EXPECT_EQ(info.text_g, base::string_t("g"));
    EXPECT_FALSE(info.token.has_storage()) << "an empty token piece gives no token";
}

TEST(account_info_t, token_piece_decodes_hex_or_nothing) {
    const struct {
        const char* piece;
        const char* hex;  // null: no storage
    } cases[] = {
        {"01abff", "01abff"}, {"01ABff", "01abff"}, {"(null)", nullptr},
        {"", nullptr},        {"abc", nullptr},     {"0g", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        account_info_t info;
        ASSERT_TRUE(account_info_t::from_text(base::string_t::format("1,0,a,b,c,%s,0,,,,", c.piece),
                                              &info));
        if (c.hex)
            EXPECT_STREQ(info.to_text().c_str(),
                         base::string_t::format("1,0,a,b,c,%s,0,,,,", c.hex).c_str());
        else
            EXPECT_FALSE(info.token.has_storage());
    }
}

TEST(account_info_t, plan_names_are_normalised_on_write_and_read) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"plan", "Plan"}, {"b", "B"},     {"free", "Free"}, {"enterprise", "Enterprise"},
                 {"lite", "Lite"}, {"abc", "abc"}, {"Lx", "Lx"},     {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(normalize_plan_name(c.in).c_str(), c.out);
        account_info_t info;
        ASSERT_TRUE(account_info_t::from_text(base::string_t::format("1,0,,,,(null),0,%s,,,", c.in),
                                              &info));
        EXPECT_STREQ(info.plan.c_str(), c.out) << "a stored plan is normalised again";
    }
}

TEST(account_info_t, a_comma_in_a_text_shifts_the_later_fields) {
    // The stored form has no escape: the writers of records refuse commas.
    account_info_t info = full_record();
    info.text_b = "Lovelace, Ada";
    account_info_t back;
    ASSERT_TRUE(account_info_t::from_text(info.to_text(), &back));
    EXPECT_EQ(back.text_b, base::string_t("Lovelace"));
    EXPECT_EQ(back.text_c, base::string_t(" Ada"));
    EXPECT_NE(back, info);
}

TEST(account_info_t, login_method_check) {
    for (int m = 0; m < 256; ++m) {
        const bool known = m == 1 || m == 2 || m == 3 || m == 11 || m == 21 || m == 22 || m == 23;
        EXPECT_EQ(check_login_method(uint8_t(m)), known ? m : 0) << m;
    }
}

TEST(account_info_t, object_ids_of_users) {
    const quiver::iid_t base = i_account_info_cache_t::iid;
    const quiver::iid_t id = account_info_cache_object_id(1000);
    EXPECT_EQ(id.first, base.first + 1);
    EXPECT_EQ(id.second, base.second + 1000);
    EXPECT_EQ(account_info_cache_object_id(0xffffffffu), base);
    // Both halves wrap modulo 2^64.
    const quiver::iid_t top = derived_object_id({~0ull, ~0ull}, 2);
    EXPECT_EQ(top.first, 0u);
    EXPECT_EQ(top.second, 1u);
}

TEST(shared_account_info_t, holds_a_copy_sharing_the_token) {
    account_info_t info = full_record();
    base::ref_ptr_t<shared_account_info_t> shared(new shared_account_info_t(nullptr, info));
    info.text_a = "changed";
    EXPECT_EQ(shared->info().text_a, base::string_t("ada"));
    EXPECT_EQ(shared->info().token.data(), info.token.data());
}

}  // namespace
}  // namespace account
