// Check boxes and radio rows: pictures by state, clicks and the space bar
// through XTest, groups, literal texts.
#include "ui/check_button.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/boxes.h"
#include "ui/images.h"

namespace ui {
namespace {

class check_button_test_t : public test::gui_test_t {
protected:
    void TearDown() override {
        if (window_)
            gtk_widget_destroy(window_);
        test::gui_test_t::TearDown();
    }
    void show(std::initializer_list<widget_t*> rows) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        for (widget_t* r : rows)
            gtk_box_pack_start(GTK_BOX(column), widget_gtk(*r), FALSE, FALSE, 0);
        window_ = test::show_in_window(column, 240, -1);
    }
    GtkWidget* window_ = nullptr;
};

TEST_F(check_button_test_t, click_and_space_toggle_and_the_picture_follows) {
    check_button_t box(base::string_t("Remember the password"), true);
    int toggles = 0;
    box.on_toggled([&] { ++toggles; });
    EXPECT_EQ(box.picture(), &images::check_off);
    show({&box});

    test::xtest_click(widget_gtk(box), 1);
    EXPECT_TRUE(box.checked());
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(box.picture(), &images::check_on_focused);  // the press took the focus

    struct key_t {
        unsigned long keysym;
        bool toggles;
    };
    for (const key_t& k : {key_t{GDK_KEY_space, true}, {GDK_KEY_Return, false}}) {
        SCOPED_TRACE(k.keysym);
        const bool before = box.checked();
        test::xtest_key(k.keysym);
        EXPECT_EQ(box.checked(), k.toggles ? !before : before);
    }
    EXPECT_EQ(toggles, 2);

    box.set_checked(true);
    EXPECT_TRUE(box.toggle() == false);
    EXPECT_EQ(toggles, 2);  // setters never call the handler

    box.set_enabled(false);
    EXPECT_EQ(box.picture(), &images::check_off_disabled);
    EXPECT_FALSE(gtk_widget_get_can_focus(widget_gtk(box)));
    box.set_checked(true);
    EXPECT_EQ(box.picture(), &images::check_on_disabled);
    test::xtest_click(widget_gtk(box), 1);
    EXPECT_TRUE(box.checked());
    EXPECT_EQ(toggles, 2);
}

TEST_F(check_button_test_t, captions_wrap_or_ellipsize_and_visibility_reaches_every_part) {
    const char* long_text = "A caption far longer than the narrow row it has to fit into";
    check_button_t one_line(base::string_t(long_text), false);
    check_button_t wrapped(base::string_t(long_text), true);
    EXPECT_EQ(gtk_label_get_ellipsize(label_gtk(one_line.label())), PANGO_ELLIPSIZE_END);
    EXPECT_TRUE(gtk_label_get_line_wrap(label_gtk(wrapped.label())));

    check_button_t hidden(base::string_t("parts"), false);  // never shown
    hidden.set_visible(true);
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(hidden)));
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(hidden.label())));
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(hidden.image())));
    hidden.set_visible(false);
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(hidden.label())));
}

TEST_F(check_button_test_t, radio_group_selects_one_and_calls_only_its_handler) {
    base::locked_ref_ptr_t<toggle_group_t> group(new toggle_group_t);
    radio_row_t a(base::string_t("a<b"), group), b(base::string_t("B"), group),
        c(base::string_t("C"), group);
    int calls[3] = {0, 0, 0};
    a.on_selected([&] { ++calls[0]; });
    b.on_selected([&] { ++calls[1]; });
    c.on_selected([&] { ++calls[2]; });
    EXPECT_TRUE(a.is_selected());
    EXPECT_FALSE(b.is_selected());
    EXPECT_EQ(a.picture(), &images::radio_on);
    show({&a, &b, &c});

    test::xtest_click(widget_gtk(b), 1);
    EXPECT_FALSE(a.is_selected());
    EXPECT_TRUE(b.is_selected());
    EXPECT_EQ(calls[0] + calls[1] + calls[2], 1);
    EXPECT_EQ(calls[1], 1);
    test::xtest_click(widget_gtk(b), 1);  // again: the handler runs again
    EXPECT_EQ(calls[1], 2);

    // Space on the focused, selected row: consumed, nothing more.
    test::xtest_key(GDK_KEY_space);
    EXPECT_EQ(calls[1], 2);
    c.set_selected(true);  // no handler
    EXPECT_FALSE(b.is_selected());
    EXPECT_EQ(calls[2], 0);
    test::focus_widget(widget_gtk(b));
    test::xtest_key(GDK_KEY_space);
    EXPECT_TRUE(b.is_selected());
    EXPECT_FALSE(c.is_selected());
    EXPECT_EQ(calls[1], 3);

    c.set_enabled(false);
    EXPECT_EQ(c.picture(), &images::radio_off_disabled);
    test::xtest_click(widget_gtk(c), 1);
    EXPECT_FALSE(c.is_selected());

    a.set_text(base::string_t("x<y&z"));
    EXPECT_STREQ(gtk_label_get_text(label_gtk(a.label())), "x<y&z");
    EXPECT_STREQ(a.text().c_str(), "x<y&z");
}

// Rows mixed in one column of a tinted card: every text starts at one x,
// and no row paints a band of its own over the card's colour.
TEST_F(check_button_test_t, rows_align_their_texts_and_show_the_background_they_sit_on) {
    colour_vbox_t card(250, 250, 250, 4);
    check_button_t check(base::string_t("Remember"), false);
    check_button_t checked(base::string_t("Agree"), false);
    checked.set_checked(true);
    base::locked_ref_ptr_t<toggle_group_t> group(new toggle_group_t);
    radio_row_t selected(base::string_t("Speed"), group), other(base::string_t("Quality"), group);
    indicator_row_t* rows[] = {&check, &checked, &selected, &other};
    for (indicator_row_t* r : rows)
        box_pack_start(card, *r, false, false, 0);
    window_ = test::show_in_window(widget_gtk(card), 240, -1);
    test::pump();

    cairo_surface_t* shot = test::render(widget_gtk(card));
    const int width = cairo_image_surface_get_width(shot);
    int first_text_x = -1;
    for (indicator_row_t* r : rows) {
        int top = 0, left = 0;
        ASSERT_TRUE(
            gtk_widget_translate_coordinates(widget_gtk(*r), widget_gtk(card), 0, 0, &left, &top));
        const int bottom = top + gtk_widget_get_allocated_height(widget_gtk(*r));
        SCOPED_TRACE(gtk_label_get_text(label_gtk(r->label())));
        // The first dark column right of the 14-pixel picture is the text's.
        int text_x = -1;
        for (int x = left + 15; x < width && text_x < 0; ++x)
            for (int y = top; y < bottom; ++y)
                if ((test::pixel(shot, x, y) >> 16) < 0x80) {
                    text_x = x;
                    break;
                }
        ASSERT_GT(text_x, left + 14);
        if (first_text_x < 0)
            first_text_x = text_x;
        EXPECT_NEAR(text_x, first_text_x, 1);
        // Between picture and text, and after the text to the row's end.
        const int middle = (top + bottom) / 2;
        EXPECT_EQ(test::pixel(shot, left + 16, middle), 0xfafafau);
        EXPECT_EQ(test::pixel(shot, width - 2, middle), 0xfafafau);
    }
    cairo_surface_destroy(shot);
}

}  // namespace
}  // namespace ui
