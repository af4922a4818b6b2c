#include "input/layout_ids.h"

#include <gtest/gtest.h>

namespace input {
namespace {

keyboard_layout_t layout(const char* name, const char* variant) {
    keyboard_layout_t l;
    l.layout = name;
    l.variant = variant;
    return l;
}

TEST(layout_ids, maps_xkb_layouts_and_variants_to_ids_and_names) {
    struct case_t {
        const char* layout;
        const char* variant;
        uint32_t id;
        const char* name;
    };
    const case_t cases[] = {
        {"us", "", 45, "en_us"},
        {"us", "colemak", 0, "unknown"},  // a variant the row does not list
        {"ch", "fr", 57, "fr_swiss"},
        {"ch", "", 30, "de_swiss"},
        {"US", "", 0, "unknown"},       // case-sensitive
        {"al", "whatever", 126, "sq"},  // any-variant row
        {"al", "", 126, "sq"},
        {"am", "", 0, "unknown"},  // no (empty) entry, no any-variant
        {"de", "nodeadkeys", 28, "de"},
        {"ru", "", 118, "ru"},
        {"tm", "", 142, "tk"},  // last row
        {"xx", "", 0, "unknown"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
        uint32_t id = layout_id_of(layout(c.layout, c.variant));
        EXPECT_EQ(id, c.id);
        EXPECT_STREQ(layout_name(id), c.name);
    }
    EXPECT_STREQ(layout_name(0), "unknown");
    EXPECT_STREQ(layout_name(1), "ar");
    EXPECT_STREQ(layout_name(164), "zh_sg");
    EXPECT_STREQ(layout_name(165), "unknown");
}

TEST(layout_ids, tables_hold_every_name_and_row) {
    layout_table_stats_t stats = layout_table_stats();
    EXPECT_EQ(stats.names, 164u);
    EXPECT_EQ(stats.layouts, 58u);
    EXPECT_EQ(stats.rows, 149u);
    EXPECT_EQ(stats.reachable_ids, 101u);
}

TEST(layout_ids, current_id_is_process_wide) {
    set_current_layout_id(57);
    EXPECT_EQ(current_layout_id(), 57u);
    set_current_layout_id(0);
    EXPECT_EQ(current_layout_id(), 0u);
}

}  // namespace
}  // namespace input

#include "tests/input/x_fixture.h"

namespace input {
namespace {

class layout_ids_x_test : public test::x_test_t {};

TEST_F(layout_ids_x_test, the_active_layout_of_the_display_has_its_id) {
    struct case_t {
        const char* layout;
        const char* variant;
        int group;
        uint32_t id;
    };
    const case_t cases[] = {
        {"us", "", 0, 45},   {"de", "", 0, 28},     {"fr", "", 0, 54},
        {"ch", "fr", 0, 57}, {"us,ru", "", 1, 118},
    };
    test::probe_t probe;
    xkb_keyboard_t keyboard;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_TRUE(test::set_layout(c.layout, c.variant));
        probe.lock_group(c.group);
        (void)keyboard.refresh();
        EXPECT_EQ(layout_id_of(keyboard.current_layout()), c.id);
        probe.lock_group(0);
    }
}

}  // namespace
}  // namespace input
