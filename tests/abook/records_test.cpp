#include "abook/records.h"

#include <gtest/gtest.h>

#include "abook/roster_kinds.h"
#include "base/errors/exception.h"
#include "tests/abook/abook_wire.h"
#include "vexnet/address.h"

namespace abook {
namespace {

using test::bytes_t;
using test::cat;
using test::str;
using test::u32;

abook_item_t entry(uint32_t id, const char* alias, const char* host, const char* suffix = "",
                   const char* name = "") {
    abook_item_t e;
    e.client_id = id;
    e.alias = alias;
    e.host = host;
    e.suffix = suffix;
    e.name = name;
    return e;
}

TEST(abook_item_t, connect_address_prefers_alias_then_id_then_host) {
    struct case_t {
        const char* label;
        abook_item_t item;
        const char* address;
        const char* display;
    };
    const case_t cases[] = {
        {"alias and id", entry(5, "home", "pc", "/x"), "home/x", "home/x"},
        {"id only", entry(5, "", "pc", "/x"), "5/x", "5/x"},
        {"host only", entry(0, "", "pc", "/x"), "pc/x", "pc/x"},
        {"grouped id", entry(1234567, "", ""), "1234567", "1 234 567"},
        {"below a million", entry(100000, "", ""), "100000", "100000"},
        {"empty", entry(0, "", ""), "", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(c.item.address().c_str(), c.address);
        EXPECT_STREQ(c.item.display_address().c_str(), c.display);
        EXPECT_EQ(c.item.has_address(), *c.address != 0);
    }
    EXPECT_STREQ(entry(1234567, "", "", "/s").display_client_id().c_str(), "1 234 567/s");
    EXPECT_STREQ(entry(0, "a", "").display_client_id().c_str(), "");
    EXPECT_STREQ(entry(0, "", "").display_name().c_str(), "");
    EXPECT_STREQ(entry(7, "", "", "", "Office").display_name().c_str(), "Office");
}

TEST(abook_item_t, same_target_follows_suffix_id_alias_host_name) {
    struct case_t {
        const char* label;
        abook_item_t a, b;
        bool same;
    };
    const case_t cases[] = {
        {"id beside alias", entry(7, "", ""), entry(7, "a", ""), true},
        {"ids differ", entry(7, "a", ""), entry(8, "a", ""), false},
        {"id against alias", entry(7, "", ""), entry(0, "a", ""), false},
        {"suffix only differs", entry(7, "a", "", "/x"), entry(7, "a", "", "/y"), false},
        {"hosts", entry(0, "", "pc"), entry(0, "", "pc"), true},
        {"names equal", entry(0, "", "", "", "n"), entry(0, "", "", "", "n"), true},
        {"names differ", entry(0, "", "", "", "n"), entry(0, "", "", "", "m"), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.a.same_target(c.b), c.same);
        EXPECT_EQ(c.a.differs_in_target(c.b), !c.same);
    }
}

TEST(abook_item_t, matches_lowered_texts_and_the_id) {
    const abook_item_t e = entry(4711, "Home@Net", "PC.lan", "/Tab", "Office");
    for (const char* f : {"", "471", "home@", "pc.l", "offi", "/Tab"})
        EXPECT_TRUE(e.matches(f)) << f;
    for (const char* f : {"Home", "/tab", "9"})
        EXPECT_FALSE(e.matches(f)) << f;
}

TEST(abook_item_t, suffix_travels_as_the_connect_address) {
    const abook_item_t e = entry(9, "", "", "/s", "n");
    const bytes_t wire = ::test::written([&](auto& w) { e.write(w, 0); });
    EXPECT_EQ(wire, cat({str("n"), u32(0), u32(0), str("9/s")}));

    abook_item_t back;
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    back.read(reader, 0);
    ASSERT_FALSE(reader.failed());
    EXPECT_EQ(back.client_id, 9u);
    EXPECT_STREQ(back.suffix.c_str(), "/s");
    EXPECT_STREQ(back.host.c_str(), "");
}

TEST(abook_item_t, read_splits_a_host_with_a_slash) {
    struct case_t {
        const char* label;
        uint32_t id;
        const char* host;
        uint32_t want_id;
        const char* want_host;
        const char* want_suffix;
    };
    const case_t cases[] = {
        {"address parse", 0, "10.0.0.1/a", 0, "10.0.0.1", "/a"},
        {"id kept, host split", 3, "pc/a", 3, "pc", "/a"},
        {"empty host", 3, "/a", 3, "", "/a"},
        {"no valid address", 0, "-bad-/a", 0, "", ""},
        {"id text", 0, "42/v", 42, "", "/v"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        const bytes_t wire =
            cat({test::u64(77), str("n"), u32(c.id), str(""), str(c.host), str("x")});
        abook_item_t e;
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        e.read(reader, item_wire_id | item_wire_extra);
        ASSERT_FALSE(reader.failed());
        EXPECT_EQ(e.item_id, 77u);
        EXPECT_EQ(e.client_id, c.want_id);
        EXPECT_STREQ(e.host.c_str(), c.want_host);
        EXPECT_STREQ(e.suffix.c_str(), c.want_suffix);
        EXPECT_STREQ(e.extra_text.c_str(), "x");
    }
}

TEST(abook_item_t, short_input_fails_the_reader) {
    const bytes_t wire = cat({str("n"), u32(1)});
    abook_item_t e;
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    e.read(reader, 0);
    EXPECT_TRUE(reader.failed());
}

TEST(roster_entries_format, appends_entries_separated) {
    base::string_t out;
    roster_entries_format(entry(123456789, "", "", "", "Office"), out, false);
    EXPECT_STREQ(out.c_str(), "123456789,123456789,Office,");
    base::string_t fav;
    roster_entries_format(entry(123456789, "", "", "", "Office"), fav, true);
    EXPECT_STREQ(fav.c_str(), "123456789,123456789,Office,fav");
    roster_entries_format(entry(0, "", "pc"), out, false);
    EXPECT_STREQ(out.c_str(), "123456789,123456789,Office,;pc,,,");
}

TEST(text_after_last_slash, takes_the_last_part) {
    EXPECT_STREQ(text_after_last_slash("a/b/c").c_str(), "c");
    EXPECT_STREQ(text_after_last_slash("abc").c_str(), "abc");
    EXPECT_STREQ(text_after_last_slash("a/").c_str(), "");
}

TEST(abook_roster_t, compares_and_orders) {
    abook_roster_t a("home"), b("Home"), c("zoo");
    a.roster_id = 2;
    b.roster_id = 1;
    EXPECT_TRUE(b.less(a));  // same name regardless of case: smaller id first
    EXPECT_TRUE(a.less(c));
    EXPECT_FALSE(a.equals(b));
    abook_tag_t x, y;
    x.name = "A";
    y.name = "b";
    EXPECT_TRUE(abook_tag_less(x, y));
    EXPECT_TRUE(x != y);
}

TEST(roster_request_name, names_the_table_ends) {
    EXPECT_STREQ(roster_request_name(0), "req_invalid");
    EXPECT_STREQ(roster_request_name(20), "req_rename_multiple_roster_tags");
    EXPECT_STREQ(roster_request_name(24), "req_roster_batch_o");
    EXPECT_STREQ(roster_request_name(25), "req_unknown");
    EXPECT_STREQ(roster_request_name(-1), "req_unknown");
}

TEST(roster_id_array_t, grows_from_five_and_refuses_self_assignment) {
    roster_id_array_t five, six;
    for (uint64_t i = 0; i < 5; ++i)
        five.append(i);
    for (uint64_t i = 0; i < 6; ++i)
        six.append(i);
    EXPECT_EQ(five.capacity(), 5u);
    EXPECT_EQ(six.capacity(), 10u);
    roster_id_array_t& alias = six;
    EXPECT_THROW(six = alias, base::invalid_argument_exception_t);
    five = six;
    EXPECT_EQ(five.count(), 6u);
    EXPECT_EQ(five[5], 5u);
}

}  // namespace
}  // namespace abook
