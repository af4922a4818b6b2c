#include "base/config/config_store.h"

#include <csignal>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/math/color.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

// A store of fixed texts that records how it was asked.
class fake_store_t : public config_store_t {
public:
    struct entry_t {
        std::string text;
        uint8_t locked;
    };

    bool get_from(uint32_t layer, const string_t& key, string_t& value, uint8_t* locked,
                  void* extra) const override {
        ++calls;
        last_layer = layer;
        last_flag_cell = locked;
        last_extra = extra;
        auto it = entries.find(key.c_str());
        if (it == entries.end())
            return false;
        value = string_t::from_bytes(it->second.text.data(), uint32_t(it->second.text.size()));
        if (locked)
            *locked = it->second.locked;
        return true;
    }

    std::map<std::string, entry_t> entries;
    mutable int calls = 0;
    mutable uint32_t last_layer = 0;
    mutable uint8_t* last_flag_cell = nullptr;
    mutable void* last_extra = reinterpret_cast<void*>(1);
};

// Points the trace sink at a temporary file for one test.
class trace_file_scope_t {
public:
    trace_file_scope_t() : saved_(log_sink_path()), path_(dir_.file("config.trace")) {
        log_sink_set_path(string_t(path_.c_str()));
    }
    ~trace_file_scope_t() { log_sink_set_path(saved_); }
    std::string contents() const { return test::read_file(path_); }

private:
    test::temp_dir_t dir_;
    string_t saved_;
    std::string path_;
};

TEST(config_store_t, string_to_u32_accepts_only_plain_numbers) {
    struct case_t {
        std::string text;
        bool ok;
        uint32_t value;
    };
    const case_t cases[] = {
        {"0", true, 0},
        {"123", true, 123},
        {"007", true, 7},
        {"4294967295", true, 0xFFFFFFFF},
        {"4294967296", true, 0},                        // low 32 bits of the converted value
        {"99999999999999999999999", true, 0xFFFFFFFF},  // strtoul saturates
        {"#", true, 0},
        {"#FFFF", true, 0xFFFF},
        {"#ffffffff", true, 0xFFFFFFFF},
        {"#100000001", true, 1},
        {"#aB09", true, 0xAB09},
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"#0x10", false, 0},
        {"#1G", false, 0},
        {"##1", false, 0},
        {"1.5", false, 0},
        {"\xD9\xA1", false, 0},  // a non-ASCII digit
        {std::string("1\0"
                     "2",
                     3),
         false, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t value = 77;
        EXPECT_EQ(
            string_to_u32(string_t::from_bytes(c.text.data(), uint32_t(c.text.size())), value),
            c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 77u);
    }
}

TEST(config_store_t, string_to_color_takes_six_or_eight_digits_after_a_hash) {
    struct case_t {
        std::string text;
        bool ok;
        uint32_t rgba;
    };
    const case_t cases[] = {
        {"#EF443B80", true, 0xEF443B80},
        {"#ef443b80", true, 0xEF443B80},
        {"#12AB34", true, 0x12AB34FF},
        {"#12ab34CCDD", true, 0x12AB34CC},  // beyond eight digits: ignored
        {"#12ab34CCzz", true, 0x12AB34CC},
        {"12AB34", false, 0},
        {"#12AB3", false, 0},
        {"#12AB345", false, 0},
        {"#12AB34 ", false, 0},
        {"#12AB3G", false, 0},
        {"#", false, 0},
        {"", false, 0},
        {std::string("#12\0AB34", 8), false, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        color_t value = color_t::make(1, 2, 3, 4);
        EXPECT_EQ(
            string_to_color(string_t::from_bytes(c.text.data(), uint32_t(c.text.size())), value),
            c.ok);
        EXPECT_EQ(value.to_rgba(), c.ok ? c.rgba : 0x01020304u);
    }
}

TEST(config_value_t, typed_reads_accept_or_refuse_each_text) {
    struct case_t {
        const char* text;
        bool u16_ok;
        uint16_t u16;
        bool u32_ok;
        uint32_t u32;
    };
    const case_t cases[] = {
        {"65535", true, 65535, true, 65535},
        {"#FFFF", true, 65535, true, 65535},
        {"0", true, 0, true, 0},
        {"#", true, 0, true, 0},
        {"65536", false, 0, true, 65536},
        {"#10000", false, 0, true, 65536},
        {"4294967295", false, 0, true, 0xFFFFFFFF},
        {"-1", false, 0, false, 0},
        {" 1", false, 0, false, 0},
        {"0x10", false, 0, false, 0},
        {"", false, 0, false, 0},
    };
    trace_file_scope_t trace;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        fake_store_t store;
        store.entries["qx.port"] = {c.text, 0};
        config_value_t value(store, "qx.port");
        if (c.u16_ok) {
            const uint16_t* read = value.load_u16();
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(*read, c.u16);
        } else {
            try {
                value.load_u16();
                ADD_FAILURE() << "no throw";
            } catch (const strconv_exception_t& e) {
                EXPECT_EQ(e.message(),
                          string_t::format("String conversion error: \"%s\" -> uint16_t", c.text));
            }
        }
        if (c.u32_ok) {
            EXPECT_EQ(*value.load_u32(), c.u32);
        } else {
            EXPECT_THROW(value.load_u32(), strconv_exception_t);
        }
    }
    // Each refusal left an error line naming the key and the message.
    const std::string lines = trace.contents();
    EXPECT_NE(lines.find("qx.port: String conversion error: \"0x10\" -> uint16_t"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("String conversion error: \"-1\" -> uint32_t"), std::string::npos);
}

TEST(config_value_t, passes_layer_and_flag_and_keeps_the_value) {
    fake_store_t store;
    store.entries["qx.locked"] = {"#20", 1};
    config_value_t value(store, "qx.locked");

    uint8_t locked = 9;
    const uint32_t* first = value.load_u32(4, &locked);
    EXPECT_EQ(*first, 0x20u);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(store.last_layer, 4u);
    EXPECT_NE(store.last_flag_cell, nullptr);  // the value's own cell
    EXPECT_EQ(store.last_extra, nullptr);
    uint8_t* cell = store.last_flag_cell;

    store.entries["qx.locked"] = {"7", 0};
    const uint32_t* second = value.load_u32();
    EXPECT_EQ(second, first);  // kept in the value, read again
    EXPECT_EQ(*first, 7u);
    EXPECT_EQ(store.last_layer, config_store_t::all_layers);
    EXPECT_EQ(store.last_flag_cell, cell);
    EXPECT_EQ(*value.load_u16(2, &locked), 7);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(store.calls, 3);

    // A refused text keeps the last good value.
    store.entries["qx.locked"] = {"oops", 0};
    trace_file_scope_t trace;
    EXPECT_THROW(value.load_u32(), strconv_exception_t);
    EXPECT_EQ(*first, 7u);
}

TEST(config_value_t, missing_key_ends_the_process) {
    struct case_t {
        const char* name;
        bool wide_read;
    };
    const case_t cases[] = {{"load_u16", false}, {"load_u32", true}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        fake_store_t store;
        config_value_t value(store, "qx.absent.key");
        // The explode line is echoed to standard error.
        EXPECT_EXIT(
            {
                if (c.wide_read)
                    value.load_u32();
                else
                    value.load_u16();
            },
            testing::KilledBySignal(SIGABRT), "explode .* config - .*qx\\.absent\\.key");
    }
}

}  // namespace
}  // namespace base
