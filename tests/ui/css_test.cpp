// Per-widget CSS providers, fonts as CSS, colour texts.
#include "ui/css.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class css_test_t : public test::gui_test_t {};

TEST_F(css_test_t, font_descriptions_become_declarations) {
    struct case_t {
        const char* font;
        const char* css;
        bool logs_error;
    };
    const case_t cases[] = {
        {"DejaVu Sans Bold 10", "font-family: \"DejaVu Sans\";font-size: 10pt;font-weight: 700;",
         false},
        {"DejaVu Sans Light 18", "font-family: \"DejaVu Sans\";font-size: 18pt;font-weight: 300;",
         false},
        {"Sans 12px", "font-family: \"Sans\";font-size: 12px;", false},
        {"Sans 10.5", "font-family: \"Sans\";font-size: 10pt;", false},
        {"Sans Book 10", "font-family: \"Sans\";font-size: 10pt;font-weight: normal;", true},
        {"", ";", false},
        {"Sans Italic Small-Caps Condensed 9",
         "font-family: \"Sans\";font-size: 9pt;font-style: italic;font-variant: small-caps;"
         "font-stretch: condensed;",
         false},
        // A quote in the family cannot end the CSS string.
        {"\"Evil\\\" } * {color: red\" 10", nullptr, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.font);
        test::trace_capture_t trace;
        const std::string css = font_to_css(base::string_t(c.font)).c_str();
        if (c.css) {
            EXPECT_EQ(css, c.css);
        }
        EXPECT_EQ(trace.contains("font weight"), c.logs_error) << trace.contents();
        // Whatever the family, the declarations load as one rule.
        auto provider = css_provider_create();
        EXPECT_TRUE(css_provider_append(*provider, base::string_t(css.c_str()), false)) << css;
    }
}

TEST(parse_colour_string, reads_six_or_eight_digits_after_the_sign) {
    struct case_t {
        const char* text;
        bool ok;
        base::color_t colour;
    };
    const base::color_t untouched = base::color_t::make(1, 2, 3, 4);
    const case_t cases[] = {
        {"#ffffff", true, base::color_t::make(255, 255, 255, 255)},
        {"#FFFFFF80", true, base::color_t::make(255, 255, 255, 128)},
        {"#112233445566", true, base::color_t::make(0x11, 0x22, 0x33, 0x44)},
        {"#FFF", false, untouched},
        {"FFFFFF", false, untouched},
        {"#FFFFFFF", false, untouched},
        {"#GG0000", false, untouched},
        {"", false, untouched},
        {"#12\" weight=\"bold", false, untouched},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        base::color_t colour = untouched;
        EXPECT_EQ(parse_colour_string(base::string_t(c.text), colour), c.ok);
        EXPECT_EQ(colour, c.colour);
    }
}

TEST_F(css_test_t, setters_append_to_one_rule_and_the_later_colour_shows) {
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 40, 20);
    widget_t widget(box, base::string_t("swatch"));
    widget_apply_css(widget);
    widget_apply_css(widget);  // the provider is added once
    css_provider_t& provider = *widget.css_provider();
    EXPECT_STREQ(gtk_widget_get_name(box), "swatch");

    ASSERT_TRUE(css_set_background_rgba(provider, base::color_t::make(255, 0, 0, 255)));
    ASSERT_TRUE(css_set_background_rgba(provider, base::color_t::make(0, 0, 255, 255)));
    ASSERT_TRUE(css_set_font(provider, base::string_t("DejaVu Sans 12")));
    const std::string text = provider.css_text().c_str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 1) << text;
    // GTK keeps the later of two declarations of one property.
    EXPECT_EQ(text.find("rgb(255,0,0)"), std::string::npos) << text;
    EXPECT_NE(text.find("rgb(0,0,255)"), std::string::npos) << text;
    EXPECT_NE(text.find("font-size"), std::string::npos) << text;
    const std::string body = css_provider_body(provider).c_str();
    EXPECT_EQ(body.find('\n'), std::string::npos);
    EXPECT_NE(body.find("background-color"), std::string::npos);

    GtkWidget* window = test::show_in_window(box);
    cairo_surface_t* shot = test::render(box);
    EXPECT_EQ(test::pixel(shot, 20, 10), 0x0000FFu);
    cairo_surface_destroy(shot);
    gtk_widget_destroy(window);
}

TEST_F(css_test_t, font_then_colour_or_colour_then_font_give_one_rule) {
    for (bool font_first : {true, false}) {
        SCOPED_TRACE(font_first);
        auto provider = css_provider_create();
        auto set_font = [&] { return css_set_font(*provider, base::string_t("DejaVu Sans 10")); };
        if (font_first) {
            ASSERT_TRUE(set_font());
        }
        ASSERT_TRUE(css_set_background_rgba(*provider, base::color_t::make(1, 2, 3, 255)));
        if (!font_first) {
            ASSERT_TRUE(set_font());
        }
        const std::string text = provider->css_text().c_str();
        EXPECT_EQ(text.rfind("* {", 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '}'), 1) << text;
        EXPECT_NE(text.find("font-family"), std::string::npos);
        EXPECT_NE(text.find("background-color"), std::string::npos);
    }
}

TEST_F(css_test_t, final_sheet_locks_and_broken_css_changes_nothing) {
    auto provider = css_provider_create();
    ASSERT_TRUE(css_provider_load_final(*provider, base::string_t("label#x { color: #010203; }")));
    const std::string locked = provider->css_text().c_str();
    EXPECT_FALSE(css_set_font(*provider, base::string_t("DejaVu Sans 10")));
    EXPECT_FALSE(css_set_background_rgba(*provider, base::color_t::make(1, 1, 1, 255)));
    EXPECT_FALSE(css_provider_append(*provider, base::string_t("color: red;"), false));
    EXPECT_EQ(std::string(provider->css_text().c_str()), locked);
    EXPECT_EQ(css_provider_body(*provider).length(), 0u);

    // A replacing append unlocks and starts a new rule.
    ASSERT_TRUE(css_provider_append(*provider, base::string_t("color: red;"), true));
    EXPECT_FALSE(provider->locked());
    EXPECT_EQ(std::string(provider->css_text().c_str()).find("label#x"), std::string::npos);

    test::trace_capture_t trace;
    const std::string before = provider->css_text().c_str();
    EXPECT_FALSE(css_provider_load(*provider, base::string_t("* { color: ")));
    EXPECT_EQ(std::string(provider->css_text().c_str()), before);
    EXPECT_TRUE(trace.contains("CSS not loaded")) << trace.contents();
}

}  // namespace
}  // namespace ui
