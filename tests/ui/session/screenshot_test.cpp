// Numbered screenshots: the first free number (gaps first), the
// configured folder with "~" expanded, refusals that write nothing, and
// files that appear meanwhile are never overwritten.
#include "ui/session/screenshot.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "app/config/paths.h"
#include "base/errors/exception.h"
#include "codec/image.h"
#include "codec/image_buffer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"

namespace ui::session {
namespace {

std::string name_of(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "quenlix%05i.png", number);
    return name;
}

void touch(const std::string& path, const char* text = "user's file") {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(text, f);
    fclose(f);
}

struct case_t {
    const char* name;
    std::vector<int> present;  // numbers already in the pictures folder
    const char* path_cfg;      // null: the default
    const char* path;          // "qx.privacy.scrshot.path"
    const char* expected;      // file name relative to home, "" for none
    const char* logged;
};

TEST(write_screenshot, picks_the_first_free_number_in_the_right_folder) {
    const case_t cases[] = {
        {"empty pictures folder", {}, nullptr, nullptr, "pictures/quenlix00000.png", ""},
        {"0 to 4 present", {0, 1, 2, 3, 4}, nullptr, nullptr, "pictures/quenlix00005.png", ""},
        {"a gap is filled first", {1}, nullptr, nullptr, "pictures/quenlix00000.png", ""},
        {"configured folder", {}, "2", "~/shots", "shots/quenlix00000.png", ""},
        {"configured but empty path", {}, "2", "", "pictures/quenlix00000.png", ""},
        {"path ignored unless 2", {}, "1", "~/shots", "pictures/quenlix00000.png", ""},
        {"hexadecimal setting", {}, "#2", "~/shots", "shots/quenlix00000.png", ""},
        {"setting that is no number", {}, "x1", "~/shots", "", "is no number"},
        {"configured folder missing", {}, "2", "~/nowhere", "", "not written"},
    };
    codec::image_buffer_t picture(8, 6, codec::pixel_format_x8r8g8b8);
    picture.fill(0.2f, 0.4f, 0.6f);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir_t home;
        const std::string pictures = home.file("pictures");
        mkdir(pictures.c_str(), 0700);
        mkdir(home.file("shots").c_str(), 0700);
        for (int n : c.present)
            touch(pictures + "/" + name_of(n));
        test::test_config_t config;
        if (c.path_cfg) {
            ASSERT_TRUE(config.store().set_text(app::config_layer_user,
                                                base::string_t("qx.privacy.scrshot.path_cfg"),
                                                base::string_t(c.path_cfg)));
        }
        if (c.path) {
            ASSERT_TRUE(config.store().set_text(app::config_layer_user,
                                                base::string_t("qx.privacy.scrshot.path"),
                                                base::string_t(c.path)));
        }
        screenshot_places_t places;
        places.config = &config.store();
        places.pictures_folder = [&] { return base::string_t(pictures.c_str()); };
        places.expand_words = [&](const base::string_t& text) {
            std::string s = text.c_str();
            if (s.rfind("~/", 0) == 0)
                s = home.path() + s.substr(1);
            return base::string_t(s.c_str());
        };
        test::trace_capture_t trace;
        const base::string_t written = write_screenshot(places, picture);
        if (*c.expected) {
            EXPECT_EQ(std::string(written.c_str()), home.file(c.expected));
            const codec::image_t back{written};
            EXPECT_EQ(back.width(), 8);
            EXPECT_EQ(back.height(), 6);
        } else {
            EXPECT_TRUE(written.empty());
            EXPECT_TRUE(trace.contains(c.logged)) << trace.contents();
        }
        // The files that were there are untouched.
        for (int n : c.present)
            EXPECT_EQ(test::read_file(pictures + "/" + name_of(n)), "user's file");
    }
}

TEST(write_screenshot, no_pictures_folder_writes_nothing) {
    test::test_config_t config;
    screenshot_places_t places;
    places.config = &config.store();
    places.pictures_folder = []() -> base::string_t {
        throw base::exception_t(base::string_t("no pictures folder known"));
    };
    codec::image_buffer_t picture(4, 4, codec::pixel_format_x8r8g8b8);
    picture.fill(0, 0, 0);
    test::trace_capture_t trace;
    EXPECT_TRUE(write_screenshot(places, picture).empty());
    EXPECT_TRUE(trace.contains("no pictures folder known"));
}

}  // namespace
}  // namespace ui::session
