#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "service/admission/feature_state.h"
#include "service/admission/permission_names.h"

namespace service {
namespace {

TEST(feature_state, text_form_and_activity_by_word) {
    struct case_t {
        uint32_t word;
        const char* text;
        bool active;
    };
    const case_t cases[] = {
        {8, "(forbidden supported)", false},
        {11, "(enabled allowed supported)", true},
        {15, "(enabled disabled allowed supported)", true},
        {0, "(forbidden unsupported)", false},
        {0xfffffff0u, "(forbidden unsupported)", false},  // high bits never show
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.word);
        feature_state_t s;
        s.assign_bits(c.word);
        EXPECT_EQ(s.to_string(), c.text);
        EXPECT_EQ(s.is_active(), c.active);
    }
    EXPECT_EQ(feature_state_t().bits(), 8u);
}

TEST(feature_state, setters_keep_enabled_and_disabled_exclusive) {
    feature_state_t s;
    s.assign_bits(11);
    EXPECT_EQ(s.set_enabled(false), 13u);
    EXPECT_FALSE(s.is_active());
    s.enable();
    EXPECT_EQ(s.bits(), 11u);
    s.set_allowed(false);
    s.set_supported(false);
    EXPECT_EQ(s.bits(), 2u);
}

TEST(permission_state_set, every_state_starts_supported_and_index_17_is_refused) {
    permission_state_set_t set;
    set.state_ref(perm_modify_forbidden_windows).set_allowed(true);
    EXPECT_EQ(set.state(16).bits(), 9u);
    EXPECT_EQ(set.state(0).bits(), 8u);
    try {
        (void)set.state(17);
        FAIL();
    } catch (const base::invalid_argument_exception_t& e) {
        EXPECT_NE(std::string(e.what()).find("perm"), std::string::npos) << e.what();
    }
    EXPECT_THROW(set.state_ref(17), base::invalid_argument_exception_t);
}

TEST(permission_names, channel_sets_as_text) {
    struct case_t {
        uint32_t bits;
        const char* text;
    };
    const case_t cases[] = {
        {0, "invalid"},
        {1, "deskrt"},
        {0x25, "deskrt, clipboard, input"},
        {0x101, "deskrt, 8"},
        {0x300, "8 9"},
        {0x80000000u, "31"},
        {0xff, "deskrt, filebrowser, clipboard, chat, audio, input, tcp_tunnel, vpn"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(session_channels_to_string(c.bits), c.text) << c.bits;
}

TEST(permission_names, legacy_names_and_display_names) {
    struct case_t {
        const char* text;
        bool found;
        uint32_t index;
    };
    const case_t cases[] = {
        {"hear_audio", true, 1},
        {"user_pointer", false, 99},
        {"Hear_audio", false, 99},
        {"", true, 15},
        {"modify_forbidden_windows", true, 16},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t index = 99;
        EXPECT_EQ(legacy_permission_flag_index(c.text, index), c.found);
        EXPECT_EQ(index, c.index);
    }
    EXPECT_STREQ(permission_display_name(17), "ERROR");
    EXPECT_STREQ(permission_display_name(4), "SAS");
    EXPECT_STREQ(permission_display_name(15), "mouse pointer");
    EXPECT_STREQ(permission_name(17), "");
    EXPECT_EQ(legacy_permission_flag_name(2), "sync_clipbrd");
    EXPECT_EQ(legacy_permission_flag_name(17), "");
    // The edit order holds every index once.
    uint32_t seen = 0;
    for (uint32_t index : permission_edit_order)
        seen |= 1u << index;
    EXPECT_EQ(seen, (1u << permission_count) - 1);
}

}  // namespace
}  // namespace service
