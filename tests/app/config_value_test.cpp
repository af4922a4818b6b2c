#include "app/config/config_value.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

void add_table(config_store_t& store, int32_t id, const std::string& text) {
    store.add_table_layer(id, text.data(), text.size());
}

TEST(config_entry_t, flag_texts_convert_strictly) {
    const struct {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"true", true, true},       {"t", true, true},     {"1", true, true},
        {"#1", true, true},         {"01", true, true},    {"false", true, false},
        {"f", true, false},         {"0", true, false},    {"#", true, false},
        {"#0", true, false},        {"2", false, false},   {"", false, false},
        {"TRUE", false, false},     {"yes", false, false}, {" 1", false, false},
        {"4294967297", true, true},  // the number rule keeps the low 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        bool value = !c.value;
        const bool before = value;
        EXPECT_EQ(try_parse_bool(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : before);

        config_store_t store;
        add_table(store, 1, std::string("k=") + c.text + "\n");
        config_entry_t entry(store, 0, "k");
        if (c.ok) {
            EXPECT_EQ(entry.get_bool(), c.value);
        } else {
            try {
                entry.get_bool_all();
                ADD_FAILURE() << "no exception";
            } catch (const base::strconv_exception_t& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("String conversion error: \"") + c.text + "\" -> bool");
            }
        }
    }
}

TEST(config_value_t, typed_reads_convert_or_throw_and_report_the_lock) {
    config_store_t store;
    add_table(store, 1,
              "u16=65535\nu16.big=65536\nu32.empty=\nu64=18446744073709551615\n"
              "u64.hex=#FFFFFFFFFF\nu64.sign=-1\ntext= kept \n");
    add_table(store, 11, "locked=#10\n");

    config_value_t u16(store, 0, "u16");
    EXPECT_EQ(*u16.load_u16(), 65535);
    config_value_t big(store, 0, "u16.big");
    EXPECT_THROW(big.load_u16(), base::strconv_exception_t);
    config_value_t empty(store, 0, "u32.empty");
    EXPECT_THROW(empty.load_u32(), base::strconv_exception_t);

    config_value_t u64(store, 0, "u64");
    EXPECT_EQ(*u64.load_u64(), 18446744073709551615ull);
    config_value_t hex(store, 0, "u64.hex");
    EXPECT_EQ(*hex.load_u64(), 0xFFFFFFFFFFull);
    config_value_t sign(store, 0, "u64.sign");
    try {
        sign.load_u64();
        ADD_FAILURE() << "no exception";
    } catch (const base::strconv_exception_t& e) {
        EXPECT_STREQ(e.what(), "String conversion error: \"-1\" -> uint64_t");
    }

    config_value_t locked(store, 0, "locked");
    uint8_t flag = 0;
    EXPECT_EQ(*locked.load_u32(13, &flag), 16u);
    EXPECT_EQ(flag, 1);
    config_value_t text(store, 0, "text");
    EXPECT_EQ(text.load_string(), " kept ");
    flag = 9;
    text.load_string(13, &flag);
    EXPECT_EQ(flag, 0);
}

TEST(config_value_t, reading_a_key_no_layer_holds_ends_the_process) {
    const char* const readers[] = {"string", "u64", "bool", "list"};
    for (const char* reader : readers) {
        SCOPED_TRACE(reader);
        EXPECT_EXIT(
            {
                config_store_t store;
                add_table(store, 1, "");
                config_list_t value(store, 0, "qx.no.such.key");
                const std::string r = reader;
                if (r == "string")
                    value.load_string();
                if (r == "u64")
                    value.load_u64();
                if (r == "bool")
                    value.load_bool();
                if (r == "list")
                    value.count();
            },
            testing::KilledBySignal(SIGABRT), "qx.no.such.key");
    }
}

TEST(config_value_t, writes_go_to_the_write_layer_and_the_cache) {
    test::temp_dir_t dir;
    config_store_t store;
    add_table(store, 1, "k=default\n");
    store.add_file_layer(7, dir.file("user.conf").c_str());
    config_value_t none(store, 0, "k");
    none.set("cached only");
    EXPECT_EQ(none.cached_text(), "cached only");  // layer 0 writes nothing
    base::string_t value;
    EXPECT_TRUE(store.get("k", value));
    EXPECT_EQ(value, "default");

    config_value_t user(store, 7, "k");
    user.set_u64(18446744073709551615ull);
    EXPECT_EQ(test::read_file(dir.file("user.conf")), "k=18446744073709551615\n");
    user.set_bool(false);
    EXPECT_EQ(user.load_string(), "false");
}

TEST(config_value_t, set_text_caches_and_writes_its_layer) {
    test::temp_dir_t dir;
    config_store_t store;
    add_table(store, 1, "qx.relay.name=default\n");
    store.add_file_layer(6, dir.file("system.conf").c_str());
    config_value_t cache_only(store, 0, "qx.relay.name");
    cache_only.set_text("learned");
    EXPECT_EQ(cache_only.cached_text(), "learned");
    EXPECT_EQ(test::read_file(dir.file("system.conf")), "");

    config_value_t system(store, 6, "qx.relay.name");
    system.set_text("learned");
    EXPECT_EQ(system.cached_text(), "learned");
    EXPECT_EQ(test::read_file(dir.file("system.conf")), "qx.relay.name=learned\n");
}

TEST(config_value_t, callbacks_follow_the_binding_life) {
    config_store_t store;
    add_table(store, 1, "k=0\n");
    int calls = 0;
    auto binding = std::make_unique<config_value_t>(store, 0, "k", [&] { ++calls; });
    EXPECT_TRUE(store.set(1, "k", "1"));
    EXPECT_EQ(calls, 1);
    binding.reset();
    // Under ASan a call into the freed binding would be reported here.
    EXPECT_TRUE(store.set(1, "k", "2"));
    EXPECT_EQ(calls, 1);

    config_value_t no_callback(store, 0, "k");
    EXPECT_FALSE(no_callback.is_active());
    EXPECT_TRUE(store.set(1, "k", "3"));
}

TEST(config_watch_t, set_if_changed_compares_with_every_layer) {
    test::temp_dir_t dir;
    config_store_t store;
    add_table(store, 1, "port=7070\n");
    store.add_file_layer(6, dir.file("system.conf").c_str());
    config_watch_t watch(store, 6, "port");
    EXPECT_EQ(watch.set_if_changed(7070), 0);
    EXPECT_EQ(test::read_file(dir.file("system.conf")), "");
    EXPECT_EQ(watch.set_if_changed(7071), 1);
    EXPECT_EQ(test::read_file(dir.file("system.conf")), "port=7071\n");
    EXPECT_EQ(*watch.load_u32(), 7071u);
}

// The 16-bit form writes only a changed port and refuses a stored text
// that is no 16-bit number, writing nothing then.
TEST(config_watch_t, sixteen_bit_set_if_changed_reads_the_stored_port_strictly) {
    struct case_t {
        const char* stored;
        uint16_t value;
        int result;  // -1: throws
        const char* file;
    };
    const case_t cases[] = {
        {"port=7070\n", 7070, 0, ""},  {"port=7070\n", 8080, 1, "port=8080\n"},
        {"port=#1F90\n", 8080, 0, ""}, {"port=70000\n", 7070, -1, ""},
        {"port=abc\n", 7070, -1, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.stored);
        test::temp_dir_t dir;
        config_store_t store;
        add_table(store, 1, c.stored);
        store.add_file_layer(6, dir.file("system.conf").c_str());
        config_watch_t watch(store, 6, "port");
        if (c.result < 0) {
            EXPECT_THROW(watch.set_if_changed_u16(c.value), base::strconv_exception_t);
        } else {
            EXPECT_EQ(watch.set_if_changed_u16(c.value), c.result);
        }
        EXPECT_EQ(test::read_file(dir.file("system.conf")), c.file);
    }
}

TEST(config_list_t, text_parses_and_formats) {
    const struct {
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;
        const char* saved;
    } cases[] = {
        {"", {}, ""},
        {"a:1;b:2", {{"a", "1"}, {"b", "2"}}, "a:1;b:2"},
        {"a:1;;b:2;", {{"a", "1"}, {"b", "2"}}, "a:1;b:2"},
        {"a", {}, ""},
        {":x", {}, ""},
        {"true", {}, ""},
        {"a:1;a:2", {{"a", "2"}}, "a:2"},
        {"a:1;b:2;a:3", {{"a", "3"}, {"b", "2"}}, "a:3;b:2"},
        {"a:b:c", {{"a", "b:c"}}, "a:b:c"},
        {"a:", {{"a", ""}}, "a:"},
        {"A:1;a:2", {{"A", "1"}, {"a", "2"}}, "A:1;a:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        config_pairs_t pairs;
        config_list_t::parse(c.text, pairs);
        ASSERT_EQ(pairs.size(), c.pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pairs[i].name, c.pairs[i].first.c_str());
            EXPECT_EQ(pairs[i].value, c.pairs[i].second.c_str());
        }
        EXPECT_EQ(config_list_t::format(pairs), c.saved);
    }
}

TEST(config_list_t, edits_are_saved_at_once_in_place) {
    test::temp_dir_t dir;
    const std::string path = dir.file("user.conf");
    config_store_t store;
    add_table(store, 1, "qx.list=\n");
    store.add_file_layer(7, path.c_str());
    config_list_t list(store, 7, "qx.list");
    EXPECT_EQ(list.count(), 0u);
    EXPECT_TRUE(list.set("7", "2"));
    EXPECT_TRUE(list.set("12", "0"));
    EXPECT_TRUE(list.set("7", "5"));  // keeps its position
    EXPECT_EQ(test::read_file(path), "qx.list=7:5;12:0\n");
    for (const char* bad : {"", "a:b", "a;b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(list.set(bad, "x"));
    }
    EXPECT_EQ(test::read_file(path), "qx.list=7:5;12:0\n");
    base::string_t value;
    EXPECT_TRUE(list.get("12", value));
    EXPECT_EQ(value, "0");
    EXPECT_FALSE(list.get("1", value));

    // Another writer changed the key: every call re-reads it.
    EXPECT_TRUE(store.set(7, "qx.list", "9:1"));
    EXPECT_EQ(list.count(), 1u);
    list.remove("absent");  // still saves
    EXPECT_EQ(test::read_file(path), "qx.list=9:1\n");
    list.remove("9");
    EXPECT_EQ(test::read_file(path), "qx.list=\n");
    EXPECT_TRUE(list.set("x", "1"));
    list.clear();
    EXPECT_EQ(list.entries().size(), 0u);
}

TEST(config_scope_t, writes_bytes_as_hex_into_its_layer) {
    config_store_t store;
    add_table(store, 1, "k=old\n");
    config_scope_t scope;
    scope.init();
    EXPECT_EQ(scope.layer(), 0);
    EXPECT_EQ(scope.selector(), 1);
    scope.set_flag(false);
    EXPECT_TRUE(scope.flag());                                    // stores the negation
    EXPECT_FALSE(scope.set_bytes("k", base::shared_buffer_t()));  // no store yet
    scope.set_store(&store);
    scope.set_layer(1);
    const uint8_t raw[] = {0x00, 0xAB, 0x7F};
    EXPECT_TRUE(scope.set_bytes("k", base::shared_buffer_t::from_bytes(raw, 3)));
    base::string_t value;
    EXPECT_TRUE(store.get("k", value));
    EXPECT_EQ(value, "00ab7f");
    EXPECT_TRUE(scope.set_bytes("k", base::shared_buffer_t()));
    EXPECT_TRUE(store.get("k", value));
    EXPECT_EQ(value, "");
    const base::shared_buffer_t bytes = base::shared_buffer_t::from_bytes(raw, 3);
    EXPECT_TRUE(scope.copy(bytes) == bytes);
    EXPECT_TRUE(scope.copy_into(bytes) == bytes);
}

}  // namespace
}  // namespace app
