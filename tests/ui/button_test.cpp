// Image, push and tab buttons: colours by state, clicks through XTest, the
// activating keys, toggle groups and pictures.
#include "ui/button.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/images.h"

namespace ui {
namespace {

class button_test_t : public test::gui_test_t {
protected:
    void TearDown() override {
        if (window_)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        test::gui_test_t::TearDown();
    }
    // Shows the buttons side by side, each 120 x 36.
    void show(std::initializer_list<widget_t*> buttons) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
        for (widget_t* b : buttons) {
            gtk_widget_set_size_request(widget_gtk(*b), 120, 36);
            gtk_box_pack_start(GTK_BOX(row), widget_gtk(*b), FALSE, FALSE, 0);
        }
        parent_ = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(parent_), row);
        window_ = test::show_in_window(parent_);
    }
    GtkWidget* window_ = nullptr;
    GtkWidget* parent_ = nullptr;
};

struct shot_t {
    uint32_t centre;
    uint32_t edge[4];    // pixels 0..3 at mid-height: where the frame falls
    std::string markup;  // of the label
};

shot_t take(image_button_t& b) {
    test::pump(10);
    cairo_surface_t* s = test::render(widget_gtk(b));
    const int w = gtk_widget_get_allocated_width(widget_gtk(b));
    const int h = gtk_widget_get_allocated_height(widget_gtk(b));
    // The centre of an empty-text button is background.
    shot_t shot{test::pixel(s, w / 2, h / 2), {}, gtk_label_get_label(label_gtk(b.label()))};
    for (int x = 0; x < 4; ++x)
        shot.edge[x] = test::pixel(s, x, h / 2);
    cairo_surface_destroy(s);
    return shot;
}

bool edge_has(const shot_t& s, uint32_t colour) {
    for (uint32_t e : s.edge)
        if (e == colour)
            return true;
    return false;
}

TEST_F(button_test_t, paints_each_state_in_its_colours) {
    struct case_t {
        const char* name;
        std::function<std::unique_ptr<image_button_t>()> make;
        std::function<void(image_button_t&)> state;
        uint32_t centre;
        uint32_t frame;            // 0: no frame expected
        const char* label_colour;  // in the label's markup, or null
    };
    auto plain = [] { return std::make_unique<image_button_t>(); };
    auto toggle = [] { return std::make_unique<image_button_t>(true); };
    auto green = [] { return std::make_unique<push_button_t>(46, 151, 62); };
    auto default_push = [] { return std::make_unique<push_button_t>(); };
    const case_t cases[] = {
        {"plain idle", plain, [](image_button_t&) {}, 0xFFFFFF, 0xC8C8C8, nullptr},
        {"plain without border", plain, [](image_button_t& b) { b.set_border(false); }, 0xFFFFFF, 0,
         nullptr},
        {"plain hovered", plain, [](image_button_t& b) { b.set_hovered(true); }, 0x7DA6ED, 0,
         nullptr},
        {"plain pressed and hovered", plain,
         [](image_button_t& b) {
             b.set_hovered(true);
             b.set_pressed(true);
         },
         0x7DA6ED, 0, nullptr},
        {"plain disabled", plain, [](image_button_t& b) { b.set_enabled(false); }, 0xF0F0F0, 0,
         "#6E6E6E"},
        {"toggle selected", toggle, [](image_button_t& b) { b.set_selected(true); }, 0x7DA6ED, 0,
         "#FFFFFF"},
        {"toggle idle with indicator", toggle,
         [](image_button_t& b) {
             b.set_indicator(true);
             b.update_text_colour();
         },
         0xE7E8E5, 0x5F88CF, "#000000"},
        {"push", green, [](image_button_t&) {}, 0x2E973E, 0, "#FFFFFF"},
        {"push hovered", green, [](image_button_t& b) { b.set_hovered(true); }, 0x7DA6ED, 0,
         "#FFFFFF"},
        {"push pressed and hovered", green,
         [](image_button_t& b) {
             b.set_hovered(true);
             b.set_pressed(true);
         },
         0x5F88CF, 0, "#FFFFFF"},
        {"push disabled", green, [](image_button_t& b) { b.set_enabled(false); }, 0xE8E8E7, 0,
         "#6E6E6E"},
        {"push default", default_push, [](image_button_t&) {}, 0xFFFFFF, 0xC8C8C8, "#000000"},
        {"push default made flat", default_push,
         [](image_button_t& b) { static_cast<push_button_t&>(b).set_flat(true); }, 0xFF00FF, 0,
         "#000000"},  // the label colour follows only later
        // White on light grey would be unreadable (1.6:1): black instead.
        {"push light grey", [] { return std::make_unique<push_button_t>(204, 208, 196); },
         [](image_button_t&) {}, 0xCCD0C4, 0, "#000000"},
        {"push coloured light later", green,
         [](image_button_t& b) { static_cast<push_button_t&>(b).set_colour(204, 208, 196); },
         0xCCD0C4, 0, "#000000"},
        {"push text colour", green,
         [](image_button_t& b) {
             static_cast<push_button_t&>(b).set_text_colour(base::string_t("#000000"));
         },
         0x2E973E, 0, "#000000"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<image_button_t> b = c.make();
        show({b.get()});
        c.state(*b);
        const shot_t s = take(*b);
        EXPECT_EQ(s.centre, c.centre) << std::hex << s.centre;
        if (c.frame) {
            EXPECT_TRUE(edge_has(s, c.frame)) << std::hex << s.edge[0] << " " << s.edge[1];
        } else {
            for (uint32_t e : s.edge)
                EXPECT_EQ(e, c.centre) << std::hex << e;
        }
        if (c.label_colour) {
            EXPECT_NE(s.markup.find(c.label_colour), std::string::npos) << s.markup;
        }
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
}

TEST_F(button_test_t, focus_turns_the_frame_blue_and_disabled_buttons_take_none) {
    image_button_t plain, disabled;
    disabled.set_enabled(false);
    show({&plain, &disabled});
    test::focus_widget(widget_gtk(plain));
    EXPECT_TRUE(plain.focused());
    EXPECT_TRUE(edge_has(take(plain), 0x5F88CF));
    EXPECT_FALSE(gtk_widget_get_can_focus(widget_gtk(disabled)));
}

TEST_F(button_test_t, tab_paints_grey_then_an_outline_while_pressed) {
    tab_button_t tab(base::string_t("Tab & <b>co</b>"));
    show({&tab});
    GtkWidget* w = widget_gtk(tab);
    auto fill_at_left = [&] {
        test::pump(10);
        cairo_surface_t* s = test::render(w);
        const uint32_t p = test::pixel(s, 4, gtk_widget_get_allocated_height(w) / 2);
        cairo_surface_destroy(s);
        return p;
    };
    EXPECT_EQ(fill_at_left(), 0xA0A0A0u);
    EXPECT_STREQ(gtk_label_get_text(label_gtk(tab.label())), "Tab & <b>co</b>");
    EXPECT_NE(std::string(gtk_label_get_label(label_gtk(tab.label()))).find("#FFFFFF"),
              std::string::npos);
    test::xtest_move(w, 20, 18);
    test::xtest_button(1, true);
    // The press comes back through the X server: on a busy machine after
    // more than one pump.
    uint32_t pressed = 0;
    for (int i = 0; i < 500 && (pressed = fill_at_left()) != 0xFFFFFFu; ++i) {}
    EXPECT_EQ(pressed, 0xFFFFFFu);
    EXPECT_NE(std::string(gtk_label_get_label(label_gtk(tab.label()))).find("#000000"),
              std::string::npos);
    test::xtest_button(1, false);
}

// Clicks as a user gives them, through XTest on the mapped window.
TEST_F(button_test_t, clicks_complete_on_the_release_of_button_one) {
    struct case_t {
        const char* name;
        int button;
        bool release_outside;
        bool enabled;
        int calls;
    };
    const case_t cases[] = {
        {"button 1", 1, false, true, 1},
        {"button 1 released outside", 1, true, true, 1},
        {"button 3", 3, false, true, 0},
        {"disabled", 1, false, false, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        image_button_t b;
        int calls = 0;
        b.on_clicked([&] { ++calls; });
        b.set_enabled(c.enabled);
        show({&b});
        test::xtest_click(widget_gtk(b), c.button, c.release_outside);
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(b.pressed());
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
}

TEST_F(button_test_t, tab_calls_only_when_released_over_it) {
    tab_button_t tab(base::string_t("Session"));
    int calls = 0;
    tab.on_clicked([&] { ++calls; });
    show({&tab});
    test::xtest_click(widget_gtk(tab), 1, true);
    EXPECT_EQ(calls, 0);
    EXPECT_NE(std::string(gtk_label_get_label(label_gtk(tab.label()))).find("#FFFFFF"),
              std::string::npos);
    test::xtest_click(widget_gtk(tab), 3);  // any mouse button
    EXPECT_EQ(calls, 1);
}

TEST_F(button_test_t, activating_keys_click_and_are_consumed) {
    struct case_t {
        const char* name;
        unsigned long keysym;
        bool activates;
    };
    const case_t cases[] = {
        {"Return", GDK_KEY_Return, true},
        {"keypad Enter", GDK_KEY_KP_Enter, true},
        {"space", GDK_KEY_space, true},
        {"a letter", GDK_KEY_a, false},
    };
    image_button_t b;
    int calls = 0;
    b.on_clicked([&] { ++calls; });
    show({&b});
    int parent_saw = 0;
    g_signal_connect(parent_, "key-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                         ++*static_cast<int*>(n);
                         return FALSE;
                     }),
                     &parent_saw);
    test::focus_widget(widget_gtk(b));
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        parent_saw = 0;
        test::xtest_key(c.keysym);
        EXPECT_EQ(calls, c.activates ? 1 : 0);
        EXPECT_EQ(parent_saw, c.activates ? 0 : 1);
    }
}

TEST_F(button_test_t, grouped_toggles_select_one_and_stay_selected) {
    base::locked_ref_ptr_t<toggle_group_t> group(new toggle_group_t);
    image_button_t first(true, group), second(true, group), third(true, group);
    show({&first, &second, &third});
    EXPECT_TRUE(first.is_selected());
    EXPECT_FALSE(second.is_selected());
    test::xtest_click(widget_gtk(third), 1);
    EXPECT_FALSE(first.is_selected());
    EXPECT_FALSE(second.is_selected());
    EXPECT_TRUE(third.is_selected());
    test::xtest_click(widget_gtk(third), 1);
    EXPECT_TRUE(third.is_selected());

    // Without a group a toggle inverts on each release.
    image_button_t lone(true);
    EXPECT_FALSE(lone.is_selected());
    lone.set_selected(true);
    EXPECT_TRUE(lone.is_checked());
    image_button_t not_toggle;
    not_toggle.set_selected(true);
    EXPECT_FALSE(not_toggle.is_selected());
}

TEST_F(button_test_t, texts_are_shown_literally) {
    image_button_t b;
    b.set_text(base::string_t("<b>&peer"), true);
    EXPECT_STREQ(gtk_label_get_text(label_gtk(b.label())), "<b>&peer");
    b.set_text(base::string_t("a < b"));
    b.update_text_colour();  // the coloured span keeps it literal
    EXPECT_STREQ(gtk_label_get_text(label_gtk(b.label())), "a < b");
    EXPECT_STREQ(b.text().c_str(), "a < b");
    tab_button_t tab(base::string_t("x"));
    tab.set_text(base::string_t("R&D <i>"));
    EXPECT_STREQ(gtk_label_get_text(label_gtk(tab.label())), "R&D <i>");
}

TEST_F(button_test_t, images_replace_each_other_and_fall_back_to_the_active_picture) {
    image_button_t b(true);
    b.set_images(images::screen, embedded_image_t{});
    b.set_images(images::screen, embedded_image_t{});
    GtkWidget* content = widget_gtk(b.content_box());
    GList* parts = gtk_container_get_children(GTK_CONTAINER(content));
    GtkWidget* leading_box = GTK_WIDGET(parts->data);
    g_list_free(parts);
    GList* images = gtk_container_get_children(GTK_CONTAINER(leading_box));
    ASSERT_EQ(g_list_length(images), 1u);
    GtkImage* image = GTK_IMAGE(images->data);
    g_list_free(images);
    GdkPixbuf* unselected = gtk_image_get_pixbuf(image);
    b.set_selected(true);
    GdkPixbuf* selected = gtk_image_get_pixbuf(image);
    ASSERT_TRUE(unselected && selected);
    EXPECT_EQ(gdk_pixbuf_get_width(unselected), 16);
    EXPECT_EQ(gdk_pixbuf_get_width(selected), 16);

    // Two pictures: the inactive one shows while unselected.
    image_button_t two(true);
    two.set_images(images::screen, images::test_marker);
    parts = gtk_container_get_children(GTK_CONTAINER(widget_gtk(two.content_box())));
    images = gtk_container_get_children(GTK_CONTAINER(parts->data));
    GtkImage* shown = GTK_IMAGE(images->data);
    g_list_free(images);
    g_list_free(parts);
    auto corner = [&] { return gdk_pixbuf_get_pixels(gtk_image_get_pixbuf(shown))[0]; };
    EXPECT_EQ(corner(), 220);  // the marker's red corner
    two.set_selected(true);
    EXPECT_EQ(corner(), 70);  // the screen's grey border
}

}  // namespace
}  // namespace ui
