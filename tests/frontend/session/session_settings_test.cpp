#include "frontend/session/session_settings.h"

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/frontend/session/layered_store.h"
#include "tests/support/trace_capture.h"
#include "vexnet/ip_address.h"

namespace session {
namespace {

constexpr const char* k_u32 = "qx.session.kbd_mode";
constexpr const char* k_u32_global = "qx.keyboard.mode";
constexpr const char* k_flag = "qx.session.night_mode";
constexpr const char* k_flag_global = "qx.image.night_mode";
constexpr const char* k_folder = "qx.session.local_browser_start_path";
constexpr const char* k_folder_global = "qx.filemanager.local_start_path";
constexpr const char* k_address = "qx.session.vpn_client_ip";
constexpr const char* k_address_global = "qx.vpn.client_ip";

class session_settings_test : public testing::Test {
protected:
    session_settings_test() {
        store.defaults = {
            {"qx.session.remember_settings", "true"},
            {k_u32, ""},
            {k_u32_global, "4"},
            {k_flag, "true"},  // no ":" at all: holds no entries
            {k_flag_global, "false"},
            {k_folder, ""},
            {k_folder_global, "/home"},
            {k_address, ""},
            {k_address_global, "16909060"},  // 1.2.3.4
        };
        settings.set_client_id(7);
    }
    void remember(bool on) { store.user["qx.session.remember_settings"] = on ? "true" : "false"; }

    session_test::layered_store_t store;
    session_settings_t settings{store};
};

TEST_F(session_settings_test, u32_entries_read_and_write_in_place) {
    struct case_t {
        const char* stored;  // user.conf text of the key; null: none
        uint32_t read;       // for client 7
        uint32_t write;
        const char* after;
    };
    const case_t cases[] = {
        {nullptr, 4, 3, "7:3"},                  // fallback, then appended
        {"7:1;7:2", 2, 9, "7:9"},                // later duplicate wins, one entry left
        {"12:0;7:5;3:1", 5, 6, "12:0;7:6;3:1"},  // replaced where it was
        {";;true;:9;7:#1F;", 31, 8, "7:8"},      // odd pieces ignored, hex read
        {"12:0", 4, 1, "12:0;7:1"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        store.user.clear();
        if (c.stored)
            store.user[k_u32] = c.stored;
        EXPECT_EQ(settings.load_own_session_u32(k_u32_global, k_u32), c.read);
        settings.store_session_u32(k_u32, c.write);
        EXPECT_EQ(store.user_text(k_u32), c.after);
        EXPECT_EQ(settings.load_session_u32("7", k_u32_global, k_u32), c.write);
    }
}

TEST_F(session_settings_test, a_bad_entry_answers_the_fallback_logs_once_and_stays) {
    struct case_t {
        const char* stored;
        bool flag;  // read as a flag, else as u32
        const char* type;
    };
    const case_t cases[] = {
        {"5:abc", false, "uint32_t"},
        {"5:", false, "uint32_t"},
        {"5:2", true, "bool"},
        {"5:yes", true, "bool"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.stored);
        const char* key = c.flag ? k_flag : k_u32;
        store.user.clear();
        store.user[key] = c.stored;
        ::test::trace_capture_t trace;
        for (int i = 0; i < 2; ++i) {
            if (c.flag)
                EXPECT_FALSE(settings.load_session_bool("5", k_flag_global, key));
            else
                EXPECT_EQ(settings.load_session_u32("5", k_u32_global, key), 4u);
        }
        EXPECT_EQ(trace.count(std::string("is no ") + c.type), 1u) << trace.contents();
        EXPECT_TRUE(trace.contains(key));
        EXPECT_EQ(store.user_text(key), c.stored);  // left for the next write
    }
}

TEST_F(session_settings_test, flags_accept_words_and_numbers) {
    struct case_t {
        const char* stored;
        bool value;
    };
    const case_t cases[] = {{"5:t", true},  {"5:1", true},      {"5:#1", true},
                            {"5:f", false}, {"5:false", false}, {"5:0", false}};
    store.defaults[k_flag_global] = "true";  // a wrong fallback would show
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.stored);
        store.user[k_flag] = c.stored;
        EXPECT_EQ(settings.load_session_bool("5", k_flag_global, k_flag), c.value);
        EXPECT_EQ(settings.load_session_bool_or("5", !c.value, k_flag), c.value);
    }
    store.user.erase(k_flag);
    EXPECT_TRUE(settings.load_session_bool("5", k_flag_global, k_flag));  // "true" holds none
    EXPECT_FALSE(settings.load_session_bool_or("5", false, k_flag));

    for (const char* bad : {"", "2", "yes", "tr"})
        EXPECT_THROW(session_settings_t::parse_bool_strict(bad), base::strconv_exception_t) << bad;
}

TEST_F(session_settings_test, remembering_off_writes_nothing_and_forgets_on_read) {
    store.user[k_u32] = "7:2;9:1";
    remember(false);
    const int writes = store.user_writes;

    settings.store_session_u32(k_u32, 5);
    EXPECT_EQ(store.user_text(k_u32), "7:2;9:1");
    EXPECT_FALSE(settings.has_own_session_entry(k_u32));
    EXPECT_EQ(store.user_writes, writes);

    EXPECT_EQ(settings.load_own_session_u32(k_u32_global, k_u32), 4u);
    EXPECT_EQ(store.user_text(k_u32), "9:1");
    EXPECT_EQ(store.user_writes, writes + 1);
    // Nothing left to remove: the file is not written again.
    EXPECT_EQ(settings.load_own_session_u32(k_u32_global, k_u32), 4u);
    EXPECT_EQ(store.user_writes, writes + 1);

    remember(true);
    EXPECT_FALSE(settings.has_own_session_entry(k_u32));
    EXPECT_TRUE(settings.has_session_entry("9", k_u32));
}

TEST_F(session_settings_test, folders_and_texts_round_trip_and_refuse_semicolons) {
    EXPECT_EQ(settings.load_session_folder("7", k_folder_global, k_folder), "/home");
    EXPECT_TRUE(settings.store_session_folder(k_folder, "/a:b"));
    EXPECT_EQ(store.user_text(k_folder), "7:/a*b");
    EXPECT_EQ(settings.load_session_folder("7", k_folder_global, k_folder), "/a:b");
    store.user[k_folder] = "7:/x*y";
    EXPECT_EQ(settings.load_session_folder("7", k_folder_global, k_folder), "/x:y");

    ::test::trace_capture_t trace;
    EXPECT_FALSE(settings.store_session_folder(k_folder, "/a;12:/etc"));
    EXPECT_FALSE(settings.store_session_string(k_folder, ";"));
    EXPECT_EQ(store.user_text(k_folder), "7:/x*y");
    EXPECT_EQ(trace.count("is not stored"), 2u);
}

TEST_F(session_settings_test, addresses_round_trip_in_the_settings_form) {
    EXPECT_EQ(settings.load_own_session_u32(k_u32_global, k_u32), 4u);
    EXPECT_TRUE(settings.load_session_address("7", k_address_global, k_address) ==
                vexnet::ip_address_t::v4(1, 2, 3, 4));

    const vexnet::ip_address_t v4 = vexnet::ip_address_t::v4(10, 0, 0, 1);
    settings.store_session_address(k_address, v4);
    EXPECT_EQ(store.user_text(k_address), "7:167772161");
    EXPECT_TRUE(settings.load_session_address("7", k_address_global, k_address) == v4);

    uint8_t bytes[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const vexnet::ip_address_t v6 = vexnet::ip_address_t::v6(bytes);
    settings.store_session_address(k_address, v6);
    EXPECT_EQ(store.user_text(k_address), "7:v6_253_144115188075855872");
    EXPECT_TRUE(settings.load_session_address("7", k_address_global, k_address) == v6);

    store.user[k_address] = "7:nonsense";
    EXPECT_TRUE(settings.load_session_address("7", k_address_global, k_address) ==
                vexnet::ip_address_t::v4(1, 2, 3, 4));
    store.defaults[k_address_global] = "nonsense";
    EXPECT_THROW(settings.load_session_address("7", k_address_global, k_address),
                 base::strconv_exception_t);
}

TEST_F(session_settings_test, a_fallback_key_no_layer_holds_ends_the_process) {
    EXPECT_EXIT(settings.load_own_session_u32("qx.session.misspelt", k_u32),
                testing::KilledBySignal(SIGABRT), "qx\\.session\\.misspelt");
}

}  // namespace
}  // namespace session
