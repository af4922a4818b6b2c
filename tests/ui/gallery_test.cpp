// The gallery program under Xvfb: every language starts with no missing
// text, screenshots match the golden pictures, and worker threads posting
// into the window while it closes end cleanly.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

class gallery_test_t : public test::gui_test_t {};

struct run_result_t {
    int status;
    std::string output;
};

// Runs the gallery with LANG set, capturing its output; the fixture's
// environment (DISPLAY, theme, scale) is inherited.
run_result_t run_helper(const char* helper, const std::string& lang, const std::string& args) {
    // LANG picks the language; LC_ALL keeps the C library's locale one
    // that exists on every machine.
    const std::string command =
        "LC_ALL=C.UTF-8 LANG=" + lang + " " + test::helper_path(helper) + " " + args + " 2>&1";
    run_result_t r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.output.append(buffer, n);
    r.status = pclose(p);
    return r;
}

run_result_t run_gallery(const std::string& lang, const std::string& args) {
    return run_helper("ui_gallery", lang, args);
}

std::string lang_env(const char* code) {
    // pt-br is what language_from_env makes of pt_BR; zh-cl of zh_TW.
    const std::string c = code;
    if (c == "pt-br")
        return "pt_BR.UTF-8";
    if (c == "zh-cl")
        return "zh_TW.UTF-8";
    if (c == "zh")
        return "zh_CN.UTF-8";
    return c + "_XX.UTF-8";
}

// One test per language: each starts the gallery once, so a loaded
// machine stretches no single test over all 29 starts.
class gallery_language_test_t : public test::gui_test_t,
                                public ::testing::WithParamInterface<uint32_t> {};

TEST_P(gallery_language_test_t, shows_every_text) {
    const ui_language_t& l = ui_languages[GetParam()];
    test::temp_dir_t dir;
    const run_result_t r = run_gallery(lang_env(l.code), "--screenshot " + dir.file("shot.png"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("not found"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("CRITICAL"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(every_language, gallery_language_test_t,
                         ::testing::Range(uint32_t(0), ui_language_count),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                             std::string name = ui_languages[param.param].code;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    return gdk_pixbuf_get_width(a) == gdk_pixbuf_get_width(b) &&
           gdk_pixbuf_get_height(a) == gdk_pixbuf_get_height(b) &&
           gdk_pixbuf_get_byte_length(a) == gdk_pixbuf_get_byte_length(b) &&
           memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b),
                  gdk_pixbuf_get_byte_length(a)) == 0;
}

TEST_F(gallery_test_t, screenshots_match_the_golden_pictures) {
    const std::string out_dir = QX_UI_SCREENSHOT_DIR;
    mkdir(out_dir.c_str(), 0755);
    const bool update =
        getenv("QX_UPDATE_GOLDEN") && std::string(getenv("QX_UPDATE_GOLDEN")) == "1";
    // English, two translated tables with diacritics and Cyrillic, and a
    // partial table that falls back to English.
    for (const char* lang : {"en", "de", "ru", "it"}) {
        SCOPED_TRACE(lang);
        const std::string shot = out_dir + "/gallery-" + lang + ".png";
        const std::string again = out_dir + "/gallery-" + lang + "-again.png";
        ASSERT_EQ(run_gallery(lang_env(lang), "--screenshot " + shot).status, 0);
        ASSERT_EQ(run_gallery(lang_env(lang), "--screenshot " + again).status, 0);
        GdkPixbuf* first = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
        GdkPixbuf* second = gdk_pixbuf_new_from_file(again.c_str(), nullptr);
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(same_pixels(first, second)) << "two runs differ";
        const std::string golden = std::string(QX_UI_GOLDEN_DIR) + "/gallery-" + lang + ".png";
        if (update) {
            const std::string copy = "cp " + shot + " " + golden;
            ASSERT_EQ(system(copy.c_str()), 0);
        }
        GdkPixbuf* expected = gdk_pixbuf_new_from_file(golden.c_str(), nullptr);
        if (!expected) {
            ADD_FAILURE() << golden << " is missing: run with QX_UPDATE_GOLDEN=1 to write it";
        } else {
            EXPECT_EQ(gdk_pixbuf_get_width(expected), gdk_pixbuf_get_width(first));
            EXPECT_EQ(gdk_pixbuf_get_height(expected), gdk_pixbuf_get_height(first));
            if (gdk_pixbuf_get_width(expected) == gdk_pixbuf_get_width(first) &&
                gdk_pixbuf_get_height(expected) == gdk_pixbuf_get_height(first)) {
                const double share =
                    double(test::differing_pixels(expected, first, 16)) /
                    double(gdk_pixbuf_get_width(first) * gdk_pixbuf_get_height(first));
                EXPECT_LE(share, 0.005) << shot << " vs " << golden;
            }
            g_object_unref(expected);
        }
        g_object_unref(first);
        g_object_unref(second);
        unlink(again.c_str());
    }
}

// Workers keep posting (or invoking) while the window is detached and
// destroyed: nothing runs on the freed window (ASan) and the program ends.
TEST_F(gallery_test_t, workers_reach_the_window_safely_while_it_closes) {
    for (const char* mode : {"", "--invoke"}) {
        SCOPED_TRACE(*mode ? mode : "post");
        const run_result_t r = run_gallery(
            "en_US.UTF-8", std::string("--workers 4 --posts 100000 --close-after-ms 200 ") + mode);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("closed"), std::string::npos) << r.output;
    }
}

TEST_F(gallery_test_t, refuses_unknown_options) {
    const run_result_t r = run_gallery("en_US.UTF-8", "--bogus");
    EXPECT_EQ(WEXITSTATUS(r.status), 2) << r.output;
    EXPECT_NE(r.output.find("usage"), std::string::npos);
}

// The dialog-side widgets in their host: each view starts cleanly and its
// screenshot is written for a person to look at.
TEST_F(gallery_test_t, every_widget_page_writes_its_screenshot) {
    const std::string out_dir = QX_UI_SCREENSHOT_DIR;
    mkdir(out_dir.c_str(), 0755);
    for (const char* page : {"menus", "settings", "icons", "tiles", "info", "flow", "tags"}) {
        SCOPED_TRACE(page);
        const std::string shot = out_dir + "/gallery-" + page + ".png";
        const run_result_t r = run_helper("ui_gallery", "en_US.UTF-8",
                                          std::string("--page ") + page + " --screenshot " + shot);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("CRITICAL"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
        ASSERT_NE(image, nullptr);
        g_object_unref(image);
    }
}

TEST_F(gallery_test_t, dialogs_demo_writes_its_screenshots) {
    const std::string out_dir = QX_UI_SCREENSHOT_DIR;
    mkdir(out_dir.c_str(), 0755);
    for (const char* view : {"panel", "widgets", "notebook", "ok", "ok_cancel", "progress",
                             "password", "code_entry", "elevation_choice", "terminal_choice",
                             "wake", "wake_retry", "ok_comment", "ok_retry", "warning_accept"}) {
        SCOPED_TRACE(view);
        const std::string shot = out_dir + "/dialogs-" + view + ".png";
        const run_result_t r = run_helper("ui_dialogs_demo", "en_US.UTF-8",
                                          std::string("--show ") + view + " --screenshot " + shot);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("CRITICAL"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("not found"), std::string::npos) << r.output;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_GE(gdk_pixbuf_get_width(image), 600);
        g_object_unref(image);
    }
}

}  // namespace
}  // namespace ui
