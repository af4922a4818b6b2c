// The banner's markup strip: runs, links and placeholders as labels in
// text order, shown literally, and links that open web pages only.
#include "ui/markup_strip.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

using texts_t = std::vector<std::string>;

class markup_strip_test_t : public test::gui_app_test_t {};

TEST_F(markup_strip_test_t, runs_links_and_placeholders_show_in_order) {
    markup_strip_t strip(*app_);
    struct row_t {
        const char* text;
        texts_t shown;
    } rows[] = {
        {"", {}},
        // '<' opens a tag for the tokenizer; '&' and '>' are plain text.
        {"Tom & Jerry > Spike", {"Tom & Jerry > Spike"}},
        {"**Hello** {name}, see [the news](https://example.com/n \"News\")!",
         {"Hello", " ", "", ", see ", "[the news]", "!"}},
        {"<b>tag</b> only", {"tag", " only"}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.text);
        strip.set_text(base::string_t(row.text));
        EXPECT_EQ(strip.texts(), row.shown);
    }
    // A second text leaves only its own labels.
    strip.set_text(base::string_t("one"));
    strip.set_text(base::string_t("two"));
    EXPECT_EQ(strip.texts(), (texts_t{"two"}));
}

TEST_F(markup_strip_test_t, placeholders_of_one_name_change_together) {
    markup_strip_t strip(*app_);
    strip.set_text(base::string_t("{id} and {id} but {other}"));
    strip.set_placeholder(base::string_t("id"), base::string_t("123 <456>"));
    // The value is data: shown as it is, never as markup.
    EXPECT_EQ(strip.texts(), (texts_t{"123 <456>", " and ", "123 <456>", " but ", ""}));
    strip.set_placeholder(base::string_t("missing"), base::string_t("x"));
    EXPECT_EQ(strip.texts()[4], "");
}

TEST_F(markup_strip_test_t, a_malformed_text_keeps_what_came_before_and_logs) {
    markup_strip_t strip(*app_);
    test::trace_capture_t trace;
    strip.set_text(base::string_t("before [open link(https://x"));
    EXPECT_TRUE(trace.contains("malformed markup")) << trace.contents();
    ASSERT_FALSE(strip.texts().empty());
    EXPECT_EQ(strip.texts()[0], "before ");
}

TEST_F(markup_strip_test_t, banner_links_open_web_pages_only) {
    std::vector<std::string> opened;
    app_->set_uri_launcher(gui_app_t::uri_launcher_t([&](const base::string_t& uri) {
        opened.push_back(uri.c_str());
        return true;
    }));
    banner_link_label_t link(*app_);
    struct row_t {
        const char* address;
        bool opens;
    } rows[] = {
        {"https://example.com/a", true}, {"HTTP://example.com/b", true},
        {"file:///etc/passwd", false},   {"ftp://example.com/c", false},
        {"javascript:alert(1)", false},  {"https://example.com/a b", false},
    };
    for (const row_t& row : rows) {
        link.set_target(base::string_t(row.address), false, base::string_t());
        EXPECT_EQ(link.open(), row.opens) << row.address;
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a", "HTTP://example.com/b"}));
    app_->set_uri_launcher(gui_app_t::uri_launcher_t());
}

}  // namespace
}  // namespace ui
