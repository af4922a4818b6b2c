// Labels: plain text stays plain inside colour spans, colour texts are
// checked, text labels, wrapping and tooltips.
#include "ui/label.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class label_test_t : public test::gui_test_t {};

// The markup GTK was given, read back through the label's attributes is
// awkward; the label's own "label" property holds the last markup text.
std::string shown_markup(label_t& label) { return gtk_label_get_label(label_gtk(label)); }
std::string shown_text(label_t& label) { return gtk_label_get_text(label_gtk(label)); }

TEST_F(label_test_t, text_and_markup_with_and_without_colour_spans) {
    struct case_t {
        const char* name;
        const char* foreground;
        const char* background;
        bool markup;  // label_set_markup instead of label_set_text
        const char* input;
        const char* markup_shown;
        const char* text_shown;
    };
    const case_t cases[] = {
        {"plain text, no attribute", nullptr, nullptr, false, "a & b <i>x</i>", "a & b <i>x</i>",
         "a & b <i>x</i>"},
        {"markup, no attribute", nullptr, nullptr, true, "a <i>x</i>", "a <i>x</i>", "a x"},
        {"plain text in a foreground span", "#7d7d7d", nullptr, false, "a & b <i>x</i>",
         "<span foreground=\"#7d7d7d\">a &amp; b &lt;i&gt;x&lt;/i&gt;</span>", "a & b <i>x</i>"},
        {"markup in a foreground span", "#7d7d7d", nullptr, true, "Help",
         "<span foreground=\"#7d7d7d\">Help</span>", "Help"},
        {"background only", nullptr, "#FFE680", false, "Note",
         "<span background=\"#FFE680\">Note</span>", "Note"},
        {"both", "#000000", "#FFFFFF", false, "Both",
         "<span foreground=\"#000000\" background=\"#FFFFFF\">Both</span>", "Both"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        label_t label;
        label_create(label, base::string_t());
        if (c.foreground)
            label_set_foreground(label, base::string_t(c.foreground));
        if (c.background)
            label_set_background(label, base::string_t(c.background));
        if (c.markup)
            label_set_markup(label, base::string_t(c.input));
        else
            label_set_text(label, base::string_t(c.input));
        EXPECT_EQ(shown_markup(label), c.markup_shown);
        EXPECT_EQ(shown_text(label), c.text_shown);
        if (!c.markup) {
            EXPECT_STREQ(label.text.c_str(), c.input);
        }
    }
}

TEST_F(label_test_t, colour_setters_keep_the_current_text_and_refuse_non_colours) {
    label_t label(gtk_label_new("from GTK"));
    label_set_foreground(label, base::string_t("#112233"));
    EXPECT_STREQ(label.text.c_str(), "from GTK");
    EXPECT_EQ(shown_markup(label), "<span foreground=\"#112233\">from GTK</span>");

    for (const char* bad : {"#12\" weight=\"bold", "red", "#12345"}) {
        SCOPED_TRACE(bad);
        test::trace_capture_t trace;
        label_set_foreground(label, base::string_t(bad));
        label_set_background(label, base::string_t(bad));
        EXPECT_EQ(shown_markup(label), "<span foreground=\"#112233\">from GTK</span>");
        EXPECT_FALSE(label.background_set);
        EXPECT_EQ(trace.count("refused"), 2u) << trace.contents();
    }
}

TEST_F(label_test_t, text_label_attach_rules) {
    // Wrapping nothing: the new GtkLabel keeps its text, `text` stays empty.
    text_label_t label;
    label.attach_unnamed(gtk_label_new("first"));
    EXPECT_STREQ(gtk_label_get_text(label_gtk(label)), "first");
    EXPECT_TRUE(label.text.empty());

    // Wrapping a label: the old GtkLabel takes the new one's text first.
    GtkWidget* old = widget_gtk(label);
    g_object_ref(old);
    label.attach_unnamed(gtk_label_new("second"));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(old)), "second");
    EXPECT_STREQ(label.text.c_str(), "second");

    // A widget that is not a label empties the old label's text.
    GtkWidget* previous = widget_gtk(label);
    g_object_ref(previous);
    label.attach_unnamed(gtk_event_box_new());
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(previous)), "");
    EXPECT_TRUE(label.text.empty());
    EXPECT_EQ(label_gtk(label), nullptr);
    g_object_unref(old);
    g_object_unref(previous);
}

TEST_F(label_test_t, unwrapped_labels_ellipsize_and_show_a_tooltip_only_then) {
    label_t label;
    label_create(label, base::string_t("A long line that cannot fit into a narrow label at all"));
    label_set_wrap(label, 0, false);
    EXPECT_EQ(gtk_label_get_ellipsize(label_gtk(label)), PANGO_ELLIPSIZE_END);
    EXPECT_FALSE(gtk_label_get_line_wrap(label_gtk(label)));
    gtk_widget_set_size_request(widget_gtk(label), 80, -1);
    gtk_widget_set_halign(widget_gtk(label), GTK_ALIGN_START);
    gtk_label_set_max_width_chars(label_gtk(label), 5);
    GtkWidget* window = test::show_in_window(widget_gtk(label));
    label_update_tooltip(label);
    gchar* tip = gtk_widget_get_tooltip_text(widget_gtk(label));
    EXPECT_STREQ(tip, "A long line that cannot fit into a narrow label at all");
    g_free(tip);

    label_set_text(label, base::string_t("Fits"));
    test::pump(20);
    label_update_tooltip(label);
    tip = gtk_widget_get_tooltip_text(widget_gtk(label));
    EXPECT_TRUE(tip == nullptr || tip[0] == '\0');
    g_free(tip);

    label_set_wrap(label, 2, true);
    EXPECT_TRUE(gtk_label_get_line_wrap(label_gtk(label)));
    EXPECT_EQ(gtk_label_get_line_wrap_mode(label_gtk(label)), PANGO_WRAP_WORD_CHAR);
    gtk_widget_destroy(window);
}

TEST_F(label_test_t, holders_release_what_they_hold) {
    bool freed = false;
    static bool* freed_flag;
    freed_flag = &freed;
    {
        glist_holder_t list(g_list_append(nullptr, nullptr), [](GList* l) {
            *freed_flag = true;
            g_list_free(l);
        });
    }
    EXPECT_TRUE(freed);
    glist_holder_t plain(g_list_append(g_list_append(nullptr, nullptr), nullptr));
    glist_holder_reset(plain);  // g_list_free of every node (ASan)
    EXPECT_EQ(plain.get(), nullptr);

    GtkAdjustment* raw = gtk_adjustment_new(0, 0, 10, 1, 1, 1);
    g_object_ref(raw);
    {
        adjustment_t adjustment(raw);
        EXPECT_EQ(adjustment_gtk(adjustment), raw);
        int changes = 0;
        adjustment.changed_slot.connect(raw, "value-changed",
                                        plain_handler_t([&](GObject*) { ++changes; }));
        gtk_adjustment_set_value(raw, 3);
        EXPECT_EQ(changes, 1);
    }
    gtk_adjustment_set_value(raw, 4);  // disconnected: nothing runs
    EXPECT_EQ(G_OBJECT(raw)->ref_count, 1u);
    g_object_unref(raw);
}

}  // namespace
}  // namespace ui
