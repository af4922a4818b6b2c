#include <csignal>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/config/config_binding.h"
#include "base/errors/exception.h"

namespace base {
namespace {

// One layer of fixed texts; writes land in it too.
class text_store_t : public config_store_t {
public:
    bool get_from(uint32_t, const string_t& key, string_t& value, uint8_t* locked,
                  void*) const override {
        auto it = texts.find(key.c_str());
        if (it == texts.end())
            return false;
        value = string_t(it->second.c_str());
        if (locked)
            *locked = 0;
        return true;
    }
    std::map<std::string, std::string> texts;
};

TEST(config_value_u64_t, reads_numbers_as_strtoull_and_refuses_zero_and_overflow) {
    struct case_t {
        const char* text;
        bool ok;
        uint64_t value;
    };
    const case_t cases[] = {
        {"750", true, 750},
        {"000", true, 0},
        {"0", true, 0},
        {" 42", true, 42},       // leading blanks as the C library allows
        {"+9", true, 9},         // a sign too
        {"3000ms", true, 3000},  // trailing characters ignored
        {"18446744073709551614", true, 18446744073709551614ull},
        {"", false, 0},
        {"0x", false, 0},  // reads 0 without being all zeros
        {"abc", false, 0},
        {"18446744073709551615", false, 0},  // the largest value: overflow
        {"99999999999999999999", false, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        text_store_t store;
        store.texts["qx.t"] = c.text;
        config_value_u64_t value(store, 0, "qx.t");
        uint8_t found = 0;
        if (c.ok) {
            EXPECT_EQ(value.load(config_store_t::all_layers, &found), c.value);
            EXPECT_EQ(value.value(), c.value);
            EXPECT_EQ(found, 1);
        } else {
            try {
                value.load();
                ADD_FAILURE() << "no exception";
            } catch (const strconv_exception_t& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("String conversion error: \"") + c.text + "\" -> uint64_t");
            }
            EXPECT_EQ(value.value(), 0u);  // the last good value stays
        }
    }
}

TEST(config_value_u64_t, a_failed_read_keeps_the_last_value_and_a_missing_key_ends_the_process) {
    text_store_t store;
    store.texts["qx.t"] = "5000";
    config_value_u64_t value(store, 0, "qx.t");
    EXPECT_EQ(value.load(), 5000u);
    store.texts["qx.t"] = "";
    EXPECT_THROW(value.load(), strconv_exception_t);
    EXPECT_EQ(value.value(), 5000u);

    config_value_u64_t absent(store, 0, "qx.absent");
    EXPECT_EXIT(absent.load(), testing::KilledBySignal(SIGABRT), "qx\\.absent");
}

}  // namespace
}  // namespace base
