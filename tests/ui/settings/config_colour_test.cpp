// The colour binding and the colour and number writers over real layer
// files: accepted and refused texts, what goes back into user.conf, the
// cached colour after a refusal, locks and change callbacks.
#include "ui/settings/config_colour.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "base/errors/exception.h"
#include "tests/ui/settings/settings_fixture.h"

namespace settings {
namespace {

class config_colour_test_t : public settings_test_t {};

const char* const watched = "qx.privacy.screen_frame.color.watched";

TEST_F(config_colour_test_t, texts_load_and_write_back_upper_case_with_alpha) {
    struct case_t {
        const char* stored;
        bool accepted;
        uint8_t r, g, b, a;
        const char* written;  // the loaded colour written back
    };
    const case_t cases[] = {
        {"#EF443B80", true, 239, 68, 59, 128, "#EF443B80"},
        {"#ef443b", true, 239, 68, 59, 255, "#EF443BFF"},
        {"#Ef443b80", true, 239, 68, 59, 128, "#EF443B80"},
        {"#EF443B80zz", true, 239, 68, 59, 128, "#EF443B80"},  // only eight digits are read
        {"#EF443B80123", true, 239, 68, 59, 128, "#EF443B80"},
        {"EF443B80", false, 0, 0, 0, 0, nullptr},
        {"#EF443", false, 0, 0, 0, 0, nullptr},
        {"#EF443B8", false, 0, 0, 0, 0, nullptr},
        {"#EF443Bz0", false, 0, 0, 0, 0, nullptr},
        {"#", false, 0, 0, 0, 0, nullptr},
        {"", false, 0, 0, 0, 0, nullptr},
    };
    open_store();
    config_colour_t colour(config_->store(), 7, base::string_t(watched));
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.stored);
        set(7, watched, "#01020304");
        (void)colour.load();
        set(7, watched, c.stored);
        if (!c.accepted) {
            EXPECT_THROW((void)colour.load(), base::strconv_exception_t);
            const base::color_t& kept = colour.cached();
            EXPECT_EQ(kept.r, 1);
            EXPECT_EQ(kept.a, 4);
            continue;
        }
        const base::color_t loaded = colour.load();
        EXPECT_EQ(loaded.r, c.r);
        EXPECT_EQ(loaded.g, c.g);
        EXPECT_EQ(loaded.b, c.b);
        EXPECT_EQ(loaded.a, c.a);
        ASSERT_TRUE(set_colour(config_->store(), 7, base::string_t(watched), loaded));
        EXPECT_EQ(value(watched), c.written);
        EXPECT_NE(read_file("user.conf").find(std::string(watched) + "=" + c.written),
                  std::string::npos);
    }
}

TEST_F(config_colour_test_t, defaults_locks_and_change_callbacks) {
    open_store();
    int changes = 0;
    config_colour_t colour(config_->store(), 7, base::string_t("qx.privacy.wallpaper.color"),
                           [&] { ++changes; });
    uint8_t locked = 1;
    const base::color_t& black = colour.load(base::config_store_t::all_layers, &locked);
    EXPECT_EQ(black.to_rgba(), 0x000000FFu);
    EXPECT_EQ(locked, 0);
    EXPECT_TRUE(set_colour(config_->store(), 7, base::string_t("qx.privacy.wallpaper.color"),
                           base::color_t::make(1, 2, 3, 255)));
    EXPECT_EQ(changes, 1);
    const char lines[] = "qx.privacy.wallpaper.color=#10203040\n";
    config_->store().add_table_layer(app::config_layer_locked, lines, strlen(lines));
    EXPECT_EQ(colour.load(base::config_store_t::all_layers, &locked).to_rgba(), 0x10203040u);
    EXPECT_NE(locked, 0);
    // Layer 0 only reads: nothing is written, nobody is told.
    EXPECT_FALSE(set_colour(config_->store(), 0, base::string_t("qx.privacy.wallpaper.color"),
                            base::color_t::make(9, 9, 9, 9)));
}

TEST_F(config_colour_test_t, numbers_are_written_in_decimal) {
    open_store();
    const base::string_t key("qx.privacy.screen_frame.width");
    ASSERT_TRUE(set_u32(config_->store(), 7, key, 5));
    EXPECT_EQ(value("qx.privacy.screen_frame.width"), "5");
    ASSERT_TRUE(set_u32(config_->store(), 7, key, 4294967295u));
    EXPECT_EQ(value("qx.privacy.screen_frame.width"), "4294967295");
    EXPECT_NE(read_file("user.conf").find("qx.privacy.screen_frame.width=4294967295"),
              std::string::npos);
}

}  // namespace
}  // namespace settings
