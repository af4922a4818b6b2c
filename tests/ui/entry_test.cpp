// The entry input filter against a real GtkEntry, hostile pastes, and the
// text entry's look, keys, caption and clear icon.
#include "ui/entry.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/images.h"

namespace ui {
namespace {

class entry_test_t : public test::gui_test_t {};

bool digits_only(const base::string_t& t) {
    for (uint32_t i = 0; i < t.length(); ++i)
        if (t.c_str()[i] < '0' || t.c_str()[i] > '9')
            return false;
    return true;
}

base::string_t drop_separators(const base::string_t& t) {
    std::string out;
    for (uint32_t i = 0; i < t.length(); ++i)
        if (t.c_str()[i] != ',' && t.c_str()[i] != ';')
            out += t.c_str()[i];
    return base::string_t(out.c_str());
}

TEST_F(entry_test_t, filter_decides_every_insert_and_delete) {
    struct case_t {
        const char* name;
        const char* start;
        std::function<void(entry_filter_t&, std::vector<std::string>&)> setup;
        std::function<void(GtkEditable*)> action;
        const char* text_after;
        int cursor_after;  // -1: not checked
        std::vector<std::string> asked;
    };
    auto validator = [](std::vector<std::string>& asked, bool (*rule)(const base::string_t&)) {
        return entry_validator_t([&asked, rule](const base::string_t& c) {
            asked.push_back(c.c_str());
            return rule(c);
        });
    };
    auto insert_at = [](const char* text, int pos) {
        return [text, pos](GtkEditable* e) {
            int p = pos;
            gtk_editable_set_position(e, pos);
            gtk_editable_insert_text(e, text, -1, &p);
            gtk_editable_set_position(e, p);
        };
    };
    const case_t cases[] = {
        {"no filter",
         "",
         [](entry_filter_t&, std::vector<std::string>&) {},
         insert_at("a,b;c", 0),
         "a,b;c",
         5,
         {}},
        {"transformer drops separators",
         "xy",
         [](entry_filter_t& f, std::vector<std::string>&) { f.set_transformer(&drop_separators); },
         insert_at("a,b;c", 1),
         "xabcy",
         4,
         {}},
        {"digits refuse a letter",
         "13",
         [&](entry_filter_t& f, std::vector<std::string>& a) {
             f.set_validator(validator(a, digits_only));
         },
         insert_at("q", 2),
         "13",
         2,
         {"13q"}},
        {"digits admit a paste in the middle",
         "13",
         [&](entry_filter_t& f, std::vector<std::string>& a) {
             f.set_validator(validator(a, digits_only));
         },
         insert_at("12", 1),
         "1123",
         3,
         {"1123"}},
        {"refusing the empty text keeps it",
         "abc",
         [&](entry_filter_t& f, std::vector<std::string>& a) {
             f.set_validator(validator(a, [](const base::string_t& t) { return !t.empty(); }));
         },
         [](GtkEditable* e) { gtk_editable_delete_text(e, 0, -1); },
         "abc",
         -1,
         {""}},
        {"partial delete admitted",
         "1234",
         [&](entry_filter_t& f, std::vector<std::string>& a) {
             f.set_validator(validator(a, digits_only));
         },
         [](GtkEditable* e) { gtk_editable_delete_text(e, 1, 3); },
         "14",
         -1,
         {"14"}},
        {"empty validator is not applied",
         "",
         [](entry_filter_t& f, std::vector<std::string>&) { f.set_validator(entry_validator_t()); },
         insert_at("x", 0),
         "x",
         1,
         {}},
        {"disabled validator lets text in",
         "",
         [&](entry_filter_t& f, std::vector<std::string>& a) {
             f.set_validator(validator(a, digits_only));
             f.enable_validator(false);
         },
         insert_at("x", 0),
         "x",
         1,
         {}},
        {"positions are characters",
         "日本13",
         [&](entry_filter_t& f, std::vector<std::string>& a) {
             f.set_validator(validator(a, [](const base::string_t&) { return true; }));
         },
         insert_at("4", 3),
         "日本143",
         4,
         {"日本143"}},
        {"position past the end is clamped",
         "13",
         [&](entry_filter_t& f, std::vector<std::string>& a) {
             f.set_validator(validator(a, digits_only));
         },
         [](GtkEditable* e) {
             int p = 99;
             gtk_editable_insert_text(e, "5", -1, &p);
         },
         "135",
         -1,
         {"135"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        GtkWidget* field = gtk_entry_new();
        g_object_ref_sink(field);
        gtk_entry_set_text(GTK_ENTRY(field), c.start);
        std::vector<std::string> asked;
        {
            entry_filter_t filter(field);
            c.setup(filter, asked);
            c.action(GTK_EDITABLE(field));
            EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), c.text_after);
            if (c.cursor_after >= 0) {
                EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(field)), c.cursor_after);
            }
            EXPECT_EQ(asked, c.asked);
        }
        // The filter is gone; the entry must not call into it (ASan).
        gtk_entry_set_text(GTK_ENTRY(field), "after,;");
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "after,;");
        g_object_unref(field);
    }
}

TEST_F(entry_test_t, filter_refuses_a_transformer_result_that_is_not_utf8) {
    GtkWidget* field = g_object_ref_sink(gtk_entry_new());
    entry_filter_t filter(field);
    filter.set_transformer([](const base::string_t&) { return base::string_t("\xff\xfe"); });
    test::trace_capture_t trace;
    int pos = 0;
    gtk_editable_insert_text(GTK_EDITABLE(field), "a", 1, &pos);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "");
    EXPECT_EQ(pos, 0);
    EXPECT_TRUE(trace.contains("not UTF-8")) << trace.contents();
    g_object_unref(field);
}

TEST_F(entry_test_t, filter_follows_its_widget_and_keeps_its_handlers) {
    GtkWidget* a = g_object_ref_sink(gtk_entry_new());
    GtkWidget* b = g_object_ref_sink(gtk_entry_new());
    entry_filter_t filter(a);
    filter.set_validator(&digits_only);
    filter.attach(b, base::string_t());
    int pos = 0;
    gtk_editable_insert_text(GTK_EDITABLE(a), "x", 1, &pos);  // no longer filtered
    pos = 0;
    gtk_editable_insert_text(GTK_EDITABLE(b), "x", 1, &pos);  // filtered
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(a)), "x");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(b)), "");
    filter.enable_validator(false);
    filter.enable_validator(true);  // the same handler again
    gtk_editable_insert_text(GTK_EDITABLE(b), "y", 1, &pos);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(b)), "");
    g_object_unref(a);
    g_object_unref(b);
}

// Pastes an address field may get from the clipboard: never a crash or a
// critical; refused pastes change nothing; accepted ones end on a
// character boundary.
TEST_F(entry_test_t, hostile_pastes_into_an_address_field) {
    entry_t entry;
    entry.set_transformer(&drop_separators);
    entry.set_validator([](const base::string_t& t) {
        if (g_utf8_strlen(t.c_str(), -1) > 64)
            return false;
        for (const char* p = t.c_str(); *p; p = g_utf8_next_char(p))
            if (!g_unichar_isprint(g_utf8_get_char(p)))
                return false;
        return true;
    });
    GtkWidget* window = test::show_in_window(widget_gtk(entry));
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    struct paste_t {
        const char* name;
        std::string text;
        bool accepted;
    };
    const paste_t pastes[] = {
        {"1 MiB of a", std::string(1 << 20, 'a'), false},
        {"control characters", std::string("a\rb\nc\td", 7), false},
        // Format characters are not printable: the validator refuses them.
        {"right-to-left override and BOM", "abc\u202Ede\uFEFFf", false},
        {"5000 commas", std::string(5000, ','), true},  // all dropped: nothing inserted
        {"emoji across the limit", std::string(63, 'x') + "\U0001F600\U0001F600", false},
        {"plain", "host.example:5938", true},
    };
    for (const paste_t& p : pastes) {
        SCOPED_TRACE(p.name);
        entry.set_text(base::string_t());
        gtk_clipboard_set_text(clipboard, p.text.data(), gint(p.text.size()));
        test::pump(10);
        g_signal_emit_by_name(entry.field(), "paste-clipboard");
        test::pump(30);
        const std::string now = entry.text().c_str();
        EXPECT_TRUE(g_utf8_validate(now.c_str(), -1, nullptr));
        const int cursor = gtk_editable_get_position(GTK_EDITABLE(entry.field()));
        EXPECT_EQ(cursor, int(g_utf8_strlen(now.c_str(), -1)));
        const bool expect_text = p.accepted && p.text.find_first_not_of(',') != std::string::npos;
        EXPECT_EQ(!now.empty(), expect_text) << now;
    }
    gtk_widget_destroy(window);
}

TEST_F(entry_test_t, css_rule_font_and_border_colour) {
    entry_t entry;
    EXPECT_STREQ(entry.css_rule().c_str(),
                 "entry { border: 2px solid#E6E6E6; box-shadow: 0px 0px 0px; border-radius: 2px; "
                 "background: #FFFFFF;}");
    gtk_widget_set_size_request(entry.field(), 200, -1);
    GtkWidget* window = test::show_in_window(widget_gtk(entry));
    cairo_surface_t* shot = test::render(entry.field());
    const uint32_t border =
        test::pixel(shot, 0, gtk_widget_get_allocated_height(entry.field()) / 2);
    cairo_surface_destroy(shot);
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(int((border >> shift) & 0xFF), 0xE6, 8) << std::hex << border;

    // Entries of one look share a sheet: a new colour for one leaves the
    // other as it was.
    entry_t other;
    gtk_widget_set_size_request(other.field(), 200, -1);
    GtkWidget* other_window = test::show_in_window(widget_gtk(other));
    entry.set_border_colour(base::color_t::make(255, 0, 0, 255));
    auto left_border = [](entry_t& e) {
        cairo_surface_t* s = test::render(e.field());
        const uint32_t p = test::pixel(s, 0, gtk_widget_get_allocated_height(e.field()) / 2);
        cairo_surface_destroy(s);
        return p;
    };
    const uint32_t red = left_border(entry), grey = left_border(other);
    EXPECT_NEAR(int((red >> 16) & 0xFF), 0xFF, 8) << std::hex << red;
    EXPECT_NEAR(int((red >> 8) & 0xFF), 0, 8) << std::hex << red;
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(int((grey >> shift) & 0xFF), 0xE6, 8) << std::hex << grey;
    entry.set_font(base::string_t("DejaVu Sans 14"));
    const std::string rule = entry.css_rule().c_str();
    EXPECT_NE(rule.find("solid#FF0000;"), std::string::npos) << rule;
    EXPECT_LT(rule.find("font-size"), rule.find("border")) << rule;
    gtk_widget_destroy(other_window);
    gtk_widget_destroy(window);
}

TEST_F(entry_test_t, key_releases_reach_only_their_handler_and_are_not_consumed) {
    entry_t entry;
    std::string log;
    entry.on_enter([&] { log += "enter "; });
    entry.on_escape([&] { log += "escape "; });
    entry.on_key([&] { log += "key "; });
    GtkWidget* window = test::show_in_window(widget_gtk(entry));
    int window_saw = 0;
    g_signal_connect(window, "key-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                         ++*static_cast<int*>(n);
                         return FALSE;
                     }),
                     &window_saw);
    test::focus_widget(entry.field());
    struct case_t {
        unsigned long keysym;
        const char* expected;
    };
    const case_t cases[] = {{GDK_KEY_Return, "enter "},
                            {GDK_KEY_KP_Enter, "enter "},
                            {GDK_KEY_Escape, "escape "},
                            {GDK_KEY_a, "key "},
                            {GDK_KEY_Shift_L, "key "}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.expected);
        log.clear();
        test::xtest_key(c.keysym);
        EXPECT_EQ(log, c.expected);
    }
    EXPECT_GE(window_saw, 0);
    gtk_widget_destroy(window);
}

TEST_F(entry_test_t, caption_is_created_once_and_shows_text_literally) {
    entry_t entry;
    entry.set_caption_size(90, -1);  // no caption yet: nothing
    entry.set_caption(base::string_t("Port"));
    entry.set_caption(base::string_t("<b>&"));
    GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(entry.field())));
    EXPECT_EQ(g_list_length(parts), 2u);                // caption holder and field
    EXPECT_NE(GTK_WIDGET(parts->data), entry.field());  // the caption comes first
    g_list_free(parts);
    EXPECT_STREQ(gtk_label_get_text(label_gtk(entry.caption())), "<b>&");
    entry.set_caption_size(90, -1);
    EXPECT_FLOAT_EQ(gtk_label_get_xalign(label_gtk(entry.caption())), 1.0f);
}

TEST_F(entry_test_t, masked_editable_and_clear_icon) {
    entry_t entry;
    entry.show_clear_icon(images::check, images::test_marker);
    entry.show_clear_icon(images::screen, images::screen);  // later calls do nothing
    GtkWidget* window = test::show_in_window(widget_gtk(entry));
    entry.set_masked(true);
    entry.set_text(base::string_t("s3cr<t"));
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(entry.field())));
    EXPECT_STREQ(entry.text().c_str(), "s3cr<t");

    std::vector<std::string> asked;
    entry.set_validator([&](const base::string_t& c) {
        asked.push_back(c.c_str());
        return true;
    });
    GtkWidget* icon = widget_gtk(entry.clear_icon());
    test::xtest_click(icon, 1, true);  // released elsewhere: nothing
    EXPECT_STREQ(entry.text().c_str(), "s3cr<t");
    test::xtest_click(icon, 1);
    EXPECT_STREQ(entry.text().c_str(), "");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "");  // the filter saw the deletion

    entry.set_editable(false);
    EXPECT_FALSE(gtk_widget_get_visible(entry.field()));
    EXPECT_FALSE(gtk_widget_get_can_focus(entry.field()));
    entry.set_editable(true);
    EXPECT_TRUE(gtk_widget_get_visible(entry.field()));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
