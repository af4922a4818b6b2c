// The main bar in a window on the test's Xvfb with recording doubles for
// the main window and the front end: keys and clicks as a user gives
// them (XTest), the panel switch, the tool buttons and status images.
#include "ui/main/main_bar.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "base/errors/exception.h"
#include "tests/support/trace_capture.h"
#include "tests/ui/main/helpers/bar_doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/main/bar_pictures.h"

namespace ui::main {
namespace {

using button_t = main_bar_t::button_t;

uint32_t picture(bar_picture_t p) { return uint32_t(p); }

class main_bar_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        if (window_)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        bar_.reset();
        test::pump();
        gui_app_test_t::TearDown();
    }

    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t(key),
                                             base::string_t(value)))
            << key;
    }

    // Built with the doubles, in a window, on the connect panel.
    main_bar_t& make(bool show_address_entry = false) {
        bar_ = std::make_unique<main_bar_t>(*app_, doubles_.parts());
        bar_->build(show_address_entry);
        window_ = test::show_in_window(widget_gtk(*bar_), 1200, -1);
        bar_->show_panel(panel_connect, 0);
        test::pump();
        return *bar_;
    }

    // The entry clicked (so it takes keys), `text` in it, the focus there.
    // The window takes the keyboard first: its focus change would
    // otherwise arrive after the click and make the entry read-only.
    void type_into_entry(const std::string& text) {
        test::focus_widget(window_);
        test::xtest_click(bar_->entry_field(), 1);
        ASSERT_TRUE(test::pump_until([&] {
            return bar_->entry().is_editable() && gtk_widget_has_focus(bar_->entry_field());
        }));
        gtk_entry_set_text(GTK_ENTRY(bar_->entry_field()), text.c_str());
        gtk_editable_set_position(GTK_EDITABLE(bar_->entry_field()), -1);
    }

    // A click once the widget has its place: shown a moment ago, it may
    // still move while the window takes its new size.
    void click(GtkWidget* widget) {
        ASSERT_TRUE(test::wait_placed(widget, window_));
        test::xtest_click(widget, 1);
    }

    bool logged(const std::string& call) const {
        return std::find(doubles_.log.begin(), doubles_.log.end(), call) != doubles_.log.end();
    }
    size_t count_prefix(const std::string& prefix) const {
        return size_t(std::count_if(doubles_.log.begin(), doubles_.log.end(),
                                    [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    test::bar_doubles_t doubles_;
    std::unique_ptr<main_bar_t> bar_;
    GtkWidget* window_ = nullptr;
};

TEST_F(main_bar_test_t, return_and_keypad_enter_connect_with_the_text_as_typed) {
    main_bar_t& bar = make();
    for (unsigned long key : {GDK_KEY_Return, GDK_KEY_KP_Enter}) {
        SCOPED_TRACE(key);
        doubles_.log.clear();
        doubles_.frontend.session = false;
        type_into_entry(" 123 456 789 ");
        test::xtest_key(key);
        ASSERT_TRUE(test::pump_until([&] { return count_prefix("connect(") == 1; }))
            << testing::PrintToString(doubles_.log) << bar.entry_text().c_str();
        // Blanks are the front end's to clean; the bar passes no password,
        // flag 0, no data and two empty texts.
        EXPECT_TRUE(logged("connect( 123 456 789 ,125,0,0)"));
        EXPECT_TRUE(logged("dropdown_hide"));
        EXPECT_FALSE(bar.file_manager_mode());
    }
}

TEST_F(main_bar_test_t, an_empty_entry_never_reaches_the_front_end) {
    make();
    type_into_entry("");
    doubles_.dropdown.mapped = true;
    test::xtest_key(GDK_KEY_Return);
    ASSERT_TRUE(test::pump_until([&] { return !doubles_.dropdown.mapped; }));
    bar_->connect(false);
    EXPECT_EQ(count_prefix("connect("), 0u);
}

TEST_F(main_bar_test_t, escape_closes_the_dropdown_first_then_clears_the_entry) {
    main_bar_t& bar = make();
    type_into_entry("peer@qx");
    // Typing shows the dropdown with the text.
    test::xtest_key(GDK_KEY_x);
    ASSERT_TRUE(test::pump_until([&] { return logged("dropdown_show(peer@qxx,1,0)"); }))
        << testing::PrintToString(doubles_.log) << bar.entry_text().c_str();

    test::xtest_key(GDK_KEY_Escape);
    ASSERT_TRUE(test::pump_until([&] { return !doubles_.dropdown.mapped; }));
    EXPECT_EQ(bar.entry_text(), "peer@qxx");
    EXPECT_TRUE(gtk_widget_has_focus(bar.entry_field()));

    test::xtest_key(GDK_KEY_Escape);
    ASSERT_TRUE(test::pump_until([&] { return bar.entry_text().empty(); }));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_)), nullptr);
    EXPECT_EQ(count_prefix("connect("), 0u);
}

TEST_F(main_bar_test_t, focus_out_makes_the_entry_read_only_again) {
    main_bar_t& bar = make();
    type_into_entry("1");
    ASSERT_TRUE(bar.entry().is_editable());
    gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
    ASSERT_TRUE(test::pump_until([&] { return !bar.entry().is_editable(); }));
    EXPECT_TRUE(logged("dropdown_hide"));
}

TEST_F(main_bar_test_t, connect_buttons_pass_their_session_kinds) {
    main_bar_t& bar = make();
    gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "987654321");
    struct row_t {
        button_t button;
        const char* call;
        bool file_manager_mode;
    } rows[] = {
        {button_t::connect, "connect(987654321,125,0,0)", false},
        {button_t::file_transfer, "connect(987654321,10,0,0)", true},
        // VPN leaves the mode of the connect before.
        {button_t::vpn, "connect(987654321,200,0,0)", true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.call);
        doubles_.log.clear();
        test::xtest_click(widget_gtk(*bar.button(row.button)), 1);
        ASSERT_TRUE(test::pump_until([&] { return logged(row.call); }));
        EXPECT_EQ(bar.file_manager_mode(), row.file_manager_mode);
    }
    // VPN only while the front end reports it available.
    doubles_.log.clear();
    doubles_.frontend.vpn = false;
    bar.connect_vpn();
    EXPECT_EQ(count_prefix("connect("), 0u);
}

TEST_F(main_bar_test_t, file_transfer_switched_off_connects_nothing_but_sets_the_mode) {
    main_bar_t& bar = make();
    gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "987654321");
    // The switches are read at every use.
    set("qx.features.file_manager", "false");
    bar.set_session_view(-2);
    bar.add_session_widget(gtk_label_new("tab"));
    ASSERT_TRUE(bar.button_shown(button_t::file_transfer));
    test::xtest_click(widget_gtk(*bar.button(button_t::file_transfer)), 1);
    ASSERT_TRUE(test::pump_until([&] { return bar.file_manager_mode(); }));
    EXPECT_EQ(count_prefix("connect("), 0u);
    // The session buttons were refreshed with the new mode: one tab widget
    // in the file manager view hides the status images.
    EXPECT_FALSE(gtk_widget_get_visible(bar.privacy_image()));
}

TEST_F(main_bar_test_t, after_a_connect_the_next_entry_text_is_ignored_once) {
    main_bar_t& bar = make();
    gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "typed");
    bar.connect(false);
    bar.set_entry_text(base::string_t("from the panel switch"));
    EXPECT_EQ(bar.entry_text(), "typed");
    bar.set_entry_text(base::string_t("later"));
    EXPECT_EQ(bar.entry_text(), "later");

    // Without a session controller after the connect nothing is skipped.
    doubles_.frontend.connect_makes_session = false;
    doubles_.frontend.session = false;
    bar.connect(false);
    bar.set_entry_text(base::string_t("next"));
    EXPECT_EQ(bar.entry_text(), "next");
}

TEST_F(main_bar_test_t, connect_to_address_starts_a_second_front_end_beside_a_session_tab) {
    main_bar_t& bar = make();
    gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "kept");
    doubles_.panels.session_tab = true;
    bar.connect_to_address(base::string_t("111222333"));
    bar.connect_to_entry(base::string_t("444555666"));
    EXPECT_EQ(doubles_.log,
              (test::bar_log_t{"launch(111222333,0)", "launch(444555666,0)", "dropdown_hide"}));
    EXPECT_EQ(bar.entry_text(), "kept");

    doubles_.log.clear();
    doubles_.panels.session_tab = false;
    bar.connect_to_address(base::string_t("111222333"));
    EXPECT_EQ(bar.entry_text(), "111222333");
    EXPECT_TRUE(logged("connect(111222333,125,0,0)"));
}

TEST_F(main_bar_test_t, feature_switches_decide_what_is_packed) {
    struct row_t {
        const char* connect;
        const char* address_book;
        const char* playback;
        bool show_entry;
        bool entry, connect_box, history, book;
    } rows[] = {
        {"true", "true", "true", false, true, true, true, true},
        {"false", "true", "true", false, false, false, false, false},
        {"false", "true", "true", true, true, false, false, false},
        {"true", "false", "false", false, true, true, false, false},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::string(row.connect) + row.address_book + row.playback);
        set("qx.features.connect", row.connect);
        set("qx.features.address_book", row.address_book);
        set("qx.features.sess_playback", row.playback);
        if (window_)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        main_bar_t& bar = make(row.show_entry);
        EXPECT_EQ(gtk_widget_get_parent(bar.entry_group()) != nullptr, row.entry);
        EXPECT_EQ(gtk_widget_get_parent(bar.connect_box()) != nullptr, row.connect_box);
        EXPECT_EQ(bar.button(button_t::history) != nullptr, row.history);
        EXPECT_EQ(bar.button(button_t::address_book) != nullptr, row.book);
        EXPECT_NE(bar.button(button_t::main_menu), nullptr);
    }
}

TEST_F(main_bar_test_t, relay_image_takes_the_four_states_and_ignores_others) {
    main_bar_t& bar = make();
    const bar_picture_t expected[] = {bar_picture_t::connecting, bar_picture_t::ready,
                                      bar_picture_t::offline, bar_picture_t::playback};
    for (uint32_t kind = 0; kind < 4; ++kind) {
        bar.set_relay_state_icon(kind);
        EXPECT_EQ(bar.relay_state(), kind);
    }
    bar.set_relay_state_icon(1);
    bar.set_relay_state_icon(4);
    EXPECT_EQ(bar.relay_state(), 1u);
    EXPECT_NE(picture(expected[0]), picture(expected[1]));
}

TEST_F(main_bar_test_t, favourite_star_follows_the_roster) {
    main_bar_t& bar = make();
    // The star sits among the session's status images.
    bar.show_panel(panel_session, 0);
    doubles_.roster.add(123456789);
    gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "no such peer");
    click(bar.favourite_button());
    EXPECT_EQ(count_prefix("toggle_favourite"), 0u);
    EXPECT_FALSE(bar.favourite_shown());

    gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "123456789");
    click(bar.favourite_button());
    ASSERT_TRUE(test::pump_until([&] { return bar.favourite_shown(); }));
    EXPECT_TRUE(bar.is_favourite());
    bar.toggle_favourite();
    EXPECT_FALSE(bar.favourite_shown());
    EXPECT_EQ(count_prefix("toggle_favourite(123456789)"), 2u);
}

TEST_F(main_bar_test_t, enable_and_disable_switch_the_whole_bar) {
    main_bar_t& bar = make();
    bar.disable();
    EXPECT_FALSE(gtk_widget_is_sensitive(widget_gtk(*bar.button(button_t::connect))));
    EXPECT_FALSE(gtk_widget_is_sensitive(bar.entry_field()));
    bar.set_sensitive(true);
    EXPECT_TRUE(gtk_widget_is_sensitive(bar.entry_field()));
}

// ---- panel switch ----

TEST_F(main_bar_test_t, panel_titles) {
    main_bar_t& bar = make();
    struct row_t {
        uint32_t kind, page;
        const char* title;
        bar_picture_t picture;
    } rows[] = {
        {panel_settings, 17, "Settings/Security", bar_picture_t::wrench},
        {panel_settings, 12, "Settings/About Quenlix", bar_picture_t::wrench},
        {panel_settings, 13, "Settings", bar_picture_t::wrench},
        {panel_settings, 99, "Settings", bar_picture_t::wrench},
        {panel_recordings, 0, "Session History", bar_picture_t::playback},
    };
    // The field's accessible name: the title shown over it, else (as GTK
    // names a field) its placeholder.
    auto field_name = [&] {
        const char* name = atk_object_get_name(gtk_widget_get_accessible(bar.entry_field()));
        return std::string(name != nullptr ? name : "");
    };
    const std::string placeholder = translate(*app_, "qx.main_bar.enter_address").c_str();
    ASSERT_FALSE(placeholder.empty());
    EXPECT_EQ(field_name(), placeholder);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.title);
        bar.show_panel(row.kind, row.page);
        EXPECT_EQ(bar.entry_text(), row.title);
        EXPECT_EQ(field_name(), row.title);
        EXPECT_EQ(bar.entry_picture(), picture(row.picture));
        EXPECT_FALSE(bar.is_shown(bar.connect_box()));
        EXPECT_FALSE(bar.address_mode());
    }
    bar.show_panel(panel_session, 0);
    EXPECT_EQ(field_name(), placeholder);
    bar.show_panel(panel_settings, 13);
    bar.show_panel(panel_connect, 0);
    EXPECT_EQ(bar.entry_text(), "");
    EXPECT_EQ(field_name(), placeholder);
}

// Light while the entry is empty (the placeholder shows), regular with an
// address or a title, along a run of panel switches; the field looks
// exactly like a field of the same kind showing the title as its text, or
// its own placeholder in the light font while empty.
TEST_F(main_bar_test_t, entry_font_follows_its_text_through_panel_switches) {
    main_bar_t& bar = make();
    // A field of the same kind with `text` (or, empty, its own placeholder
    // in the light font), at the bar field's size (which the bar's row
    // decides).
    auto looks_like_a_field_showing = [&](const std::string& text) {
        int width = -1, height = -1;
        test::pump_until([&] {
            const int w = gtk_widget_get_allocated_width(bar.entry_field());
            const int h = gtk_widget_get_allocated_height(bar.entry_field());
            const bool settled = w == width && h == height;
            width = w;
            height = h;
            test::pump(20);
            return settled;
        });
        flat_image_entry_t reference;
        if (text.empty()) {
            reference.set_font(base::string_t("DejaVu Sans Light 12"));
            reference.set_placeholder(translate(*app_, "qx.main_bar.enter_address"));
        } else {
            reference.set_font(base::string_t("DejaVu Sans 12"));
            reference.set_text(base::string_t(text.c_str()));
        }
        reference.set_editable(false);
        gtk_widget_set_size_request(reference.field(), width, height);
        GtkWidget* window = test::show_in_window(widget_gtk(reference));
        bool same = test::pump_until([&] {
            return gtk_widget_get_allocated_width(reference.field()) == width &&
                   gtk_widget_get_allocated_height(reference.field()) == height;
        });
        if (same) {
            cairo_surface_t* shown = test::render(bar.entry_field());
            cairo_surface_t* expected = test::render(reference.field());
            const int stride = cairo_image_surface_get_stride(shown);
            same =
                stride == cairo_image_surface_get_stride(expected) &&
                memcmp(cairo_image_surface_get_data(shown), cairo_image_surface_get_data(expected),
                       size_t(stride) * size_t(cairo_image_surface_get_height(shown))) == 0;
            cairo_surface_destroy(shown);
            cairo_surface_destroy(expected);
        }
        gtk_widget_destroy(window);
        return same;
    };
    struct row_t {
        uint32_t kind, page;
        const char* text;
        bool light;
    } rows[] = {
        {panel_connect, 0, "", true},
        {panel_settings, 17, "Settings/Security", false},
        {panel_address_book, 0, "Settings/Security", false},
        {panel_session, 0, "", true},
        {panel_recordings, 0, "Session History", false},
        {panel_settings, 13, "Settings", false},
        {panel_connect, 0, "", true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + " " + row.text);
        bar.show_panel(row.kind, row.page);
        EXPECT_EQ(bar.entry_text(), row.text);
        EXPECT_STREQ(bar.entry_font_name(), row.light ? "DejaVu Sans Light 12" : "DejaVu Sans 12");
        if (row.kind != panel_address_book) {  // the field is hidden there
            EXPECT_TRUE(looks_like_a_field_showing(row.text));
        }
    }
    // An address handed over to connect shows in the regular font, as the
    // field's own text.
    bar.connect_to_address(base::string_t("123 456 789"));
    EXPECT_STREQ(bar.entry_font_name(), "DejaVu Sans 12");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(bar.entry_field())), "123 456 789");
    EXPECT_FALSE(looks_like_a_field_showing(""));
    EXPECT_TRUE(looks_like_a_field_showing("123 456 789"));
}

TEST_F(main_bar_test_t, typed_text_survives_a_title_and_returns_on_the_connect_panel) {
    main_bar_t& bar = make();
    type_into_entry("55 66 77");
    bar.show_panel(panel_settings, 4);
    EXPECT_FALSE(bar.entry().is_editable());
    EXPECT_NE(bar.entry_text(), "55 66 77");
    bar.show_panel(panel_welcome, 0);
    bar.show_panel(panel_connect, 0);
    EXPECT_EQ(bar.entry_text(), "55 66 77");
    EXPECT_TRUE(bar.address_mode());
    EXPECT_TRUE(bar.is_shown(bar.connect_box()));
}

// A session's end closes the popovers that show it, once per end.
TEST_F(main_bar_test_t, the_end_of_a_session_closes_its_popovers) {
    main_bar_t& bar = make();
    bar.set_session_state(0);
    bar.set_session_state(1);
    EXPECT_EQ(count_prefix("close_session_popovers"), 0u);
    bar.set_session_state(2);
    EXPECT_EQ(count_prefix("close_session_popovers"), 1u);
    // Showing the ended session's tab again is no new end.
    bar.show_panel(panel_session, 0);
    bar.set_session_state(2);
    EXPECT_EQ(count_prefix("close_session_popovers"), 1u);
    bar.set_session_state(0);
    bar.set_session_state(2);
    EXPECT_EQ(count_prefix("close_session_popovers"), 2u);
}

TEST_F(main_bar_test_t, address_book_panel_shows_the_header_instead_of_the_entry) {
    main_bar_t& bar = make();
    bar.show_panel(panel_address_book, 0);
    EXPECT_TRUE(bar.is_shown(bar.header_box()));
    EXPECT_FALSE(bar.is_shown(bar.entry_group()));
    EXPECT_FALSE(bar.is_shown(bar.relay_image()));
    EXPECT_FALSE(bar.is_shown(bar.connect_box()));
    bar.show_panel(panel_connect, 0);
    EXPECT_FALSE(bar.is_shown(bar.header_box()));
    EXPECT_TRUE(bar.is_shown(bar.entry_group()));
}

TEST_F(main_bar_test_t, session_tab_shows_the_tools_and_playback_only_a_play_picture) {
    main_bar_t& bar = make();
    doubles_.session.active = true;
    doubles_.session.recording_can = true;
    doubles_.session.unread_chat = true;
    // The connect panel's text becomes the tab's saved address.
    gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "123 456 789");
    bar.show_panel(panel_session, 0);
    EXPECT_TRUE(bar.session_mode());
    EXPECT_EQ(bar.entry_text(), "123 456 789");
    EXPECT_TRUE(bar.is_shown(bar.session_box()));
    EXPECT_TRUE(bar.is_shown(bar.security_image()));
    EXPECT_FALSE(bar.is_shown(bar.relay_image()));
    EXPECT_TRUE(bar.badge_visible());
    EXPECT_TRUE(bar.button_shown(button_t::record_start));
    EXPECT_FALSE(bar.button_shown(button_t::record_stop));
    EXPECT_FALSE(bar.button_shown(button_t::connect));
    EXPECT_TRUE(bar.button_shown(button_t::session_file_manager));
    // Session state 2 (ended) at first: the offline picture.
    EXPECT_EQ(bar.entry_picture(), picture(bar_picture_t::offline));

    // A release on the entry's picture hands the session to the popover.
    click(widget_gtk(bar.entry().image_holder()));
    ASSERT_TRUE(test::pump_until([&] { return logged("attach_session_to_popover"); }));

    bar.set_playback_view(true);
    bar.show_panel(panel_session, 0);
    EXPECT_EQ(bar.entry_text(), "");
    EXPECT_EQ(bar.entry_picture(), picture(bar_picture_t::playback));
    EXPECT_FALSE(bar.is_shown(bar.session_box()));
    EXPECT_FALSE(bar.session_mode());
}

TEST_F(main_bar_test_t, recording_switched_off_hides_both_recording_buttons) {
    set("qx.features.sess_record", "false");
    main_bar_t& bar = make();
    doubles_.session.active = true;
    doubles_.session.recording_can = true;
    doubles_.session.recording = true;
    bar.show_panel(panel_session, 0);
    bar.refresh_recording_buttons();
    EXPECT_FALSE(bar.button_shown(button_t::record_start));
    EXPECT_FALSE(bar.button_shown(button_t::record_stop));
}

TEST_F(main_bar_test_t, recording_buttons_toggle_the_session_recording) {
    main_bar_t& bar = make();
    doubles_.session.active = true;
    doubles_.session.recording_can = true;
    bar.show_panel(panel_session, 0);
    click(widget_gtk(*bar.button(button_t::record_start)));
    ASSERT_TRUE(test::pump_until([&] { return bar.button_shown(button_t::record_stop); }));
    EXPECT_FALSE(bar.button_shown(button_t::record_start));
    EXPECT_TRUE(logged("toggle_recording"));
    // No active session: both hidden.
    doubles_.session.active = false;
    bar.refresh_recording_buttons();
    EXPECT_FALSE(bar.button_shown(button_t::record_start));
    EXPECT_FALSE(bar.button_shown(button_t::record_stop));
}

TEST_F(main_bar_test_t, show_panel_from_another_thread_runs_on_the_gui_thread) {
    main_bar_t& bar = make();
    std::thread other([&] { bar.show_panel(panel_settings, 17); });
    other.join();
    ASSERT_TRUE(test::pump_until([&] { return bar.entry_text() == "Settings/Security"; }));
}

// ---- tool buttons ----

TEST_F(main_bar_test_t, special_views_hide_the_screen_tools) {
    struct row_t {
        int widgets;
        bool file_manager_button, status_images;
    } rows[] = {{1, false, false}, {2, true, true}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.widgets);
        if (window_)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        main_bar_t& bar = make();
        bar.show_panel(panel_session, 0);
        bar.set_session_features(std::vector<service::feature_state_t>(9));
        bar.set_file_manager_mode(true);
        for (int i = 0; i < row.widgets; ++i)
            bar.add_session_widget(gtk_label_new("tab"));
        bar.set_session_view(-2);
        EXPECT_EQ(bar.button_shown(button_t::session_file_manager), row.file_manager_button);
        EXPECT_EQ(bar.is_shown(bar.privacy_image()), row.status_images);
        EXPECT_EQ(bar.is_shown(bar.clipboard_box()), row.status_images);
        for (button_t b : {button_t::keyboard, button_t::display, button_t::permissions,
                           button_t::whiteboard, button_t::record_start, button_t::record_stop})
            EXPECT_FALSE(bar.button_shown(b)) << int(b);
        EXPECT_TRUE(bar.button_shown(button_t::chat));
        EXPECT_TRUE(bar.button_shown(button_t::actions));

        // Back on the remote screen the tools return.
        bar.set_session_view(0);
        EXPECT_TRUE(bar.button_shown(button_t::keyboard));
        EXPECT_TRUE(bar.is_shown(bar.privacy_image()));
    }
}

TEST_F(main_bar_test_t, whiteboard_button_follows_the_peer_feature) {
    main_bar_t& bar = make();
    bar.show_panel(panel_session, 0);
    std::vector<service::feature_state_t> features(9);
    features[8] = test::feature_bits(service::feature_state_t::supported_bit |
                                     service::feature_state_t::allowed_bit);
    bar.set_session_features(features);
    EXPECT_TRUE(bar.button_shown(button_t::whiteboard));
    bar.set_session_state(2);
    EXPECT_FALSE(gtk_widget_get_sensitive(widget_gtk(*bar.button(button_t::whiteboard))));
    EXPECT_TRUE(gtk_widget_get_sensitive(widget_gtk(*bar.button(button_t::file_transfer))));
    bar.set_session_state(1);
    click(widget_gtk(*bar.button(button_t::whiteboard)));
    ASSERT_TRUE(test::pump_until([&] { return logged("show_whiteboard"); }));
    click(widget_gtk(*bar.button(button_t::whiteboard)));
    ASSERT_TRUE(test::pump_until([&] { return logged("hide_whiteboard"); }));
    bar.set_whiteboard_closed();
    EXPECT_FALSE(bar.button(button_t::whiteboard)->is_selected());

    features[8] = test::feature_bits(service::feature_state_t::supported_bit);
    bar.set_session_features(features);
    EXPECT_FALSE(bar.button_shown(button_t::whiteboard));
    EXPECT_THROW(bar.set_session_features(std::vector<service::feature_state_t>(8)),
                 base::invalid_argument_exception_t);
}

TEST_F(main_bar_test_t, connecting_state_greys_the_file_manager_buttons) {
    main_bar_t& bar = make();
    bar.set_session_state(0);
    EXPECT_FALSE(gtk_widget_get_sensitive(widget_gtk(*bar.button(button_t::file_transfer))));
    EXPECT_EQ(bar.entry_picture(), picture(bar_picture_t::connecting));
    bar.set_session_state(3);
    EXPECT_EQ(bar.entry_picture(), picture(bar_picture_t::playback));
    EXPECT_EQ(bar.session_state(), 3u);
}

TEST_F(main_bar_test_t, chat_blink_runs_on_off_on_off_on_and_restarts) {
    main_bar_t& bar = make();
    auto run = [&] {
        std::vector<bool> seen{bar.badge_visible()};
        while (bar.chat_blink_step())
            seen.push_back(bar.badge_visible());
        return seen;
    };
    bar.start_chat_blink();
    bar.chat_blink_step();
    bar.chat_blink_step();
    // Started again mid-way: from the beginning.
    bar.start_chat_blink();
    EXPECT_EQ(run(), (std::vector<bool>{true, false, true, false, true}));
    EXPECT_TRUE(bar.badge_visible());
    bar.stop_chat_blink();
}

TEST_F(main_bar_test_t, chat_click_mid_blink_ends_it_hidden_at_the_next_step) {
    main_bar_t& bar = make();
    bar.show_panel(panel_session, 0);
    bar.start_chat_blink();
    click(widget_gtk(*bar.button(button_t::chat)));
    // The blink timer runs meanwhile: the click moved the counter past the
    // end (10), or a tick after it already ended the blink (0).
    ASSERT_TRUE(test::pump_until(
        [&] { return bar.chat_blink_counter() == 10 || bar.chat_blink_counter() == 0; }));
    EXPECT_FALSE(bar.badge_visible());
    if (bar.chat_blink_counter() == 10) {
        EXPECT_FALSE(bar.chat_blink_step());
    }
    EXPECT_FALSE(bar.badge_visible());
    bar.stop_chat_blink();
    EXPECT_TRUE(test::pump_until([&] { return count_prefix("show_chat") == 1; }))
        << "the click opens the session's chat";

    // A recording played back: the chat button does nothing.
    doubles_.session.playback = true;
    bar.set_chat_attention(true);
    click(widget_gtk(*bar.button(button_t::chat)));
    test::pump(20);
    EXPECT_TRUE(bar.badge_visible());
    EXPECT_EQ(count_prefix("show_chat"), 1u);
}

struct plain_menu_t : i_bar_menu_t {
    plain_menu_t() : menu(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
        GtkWidget* item = gtk_menu_item_new_with_label("entry");
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    ~plain_menu_t() override {
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
    void popup(GtkWidget* anchor) override {
        ++refreshed;
        gtk_menu_popup_at_widget(GTK_MENU(menu), anchor, GDK_GRAVITY_SOUTH_WEST,
                                 GDK_GRAVITY_NORTH_WEST, nullptr);
    }
    GtkWidget* menu_widget() override { return menu; }
    GtkWidget* menu;
    int refreshed = 0;
};

TEST_F(main_bar_test_t, menu_buttons_refresh_and_pop_up_their_menus_and_tell_the_observer) {
    main_bar_t& bar = make();
    bar.show_panel(panel_session, 0);
    plain_menu_t menu;
    bar.set_menu(bar_menu_t::display, &menu);
    click(widget_gtk(*bar.button(button_t::display)));
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(menu.menu); }));
    EXPECT_EQ(menu.refreshed, 1);
    EXPECT_TRUE(logged("popup_shown"));
    EXPECT_TRUE(bar.button(button_t::display)->is_selected());
    gtk_menu_popdown(GTK_MENU(menu.menu));
    ASSERT_TRUE(test::pump_until([&] { return logged("popup_hidden"); }));
    EXPECT_FALSE(bar.button(button_t::display)->is_selected());
    bar.set_menu(bar_menu_t::display, nullptr);
}

// ---- status images ----

TEST_F(main_bar_test_t, clipboard_progress_shows_the_bar_once_and_returns_the_image) {
    main_bar_t& bar = make();
    bar.show_panel(panel_session, 0);
    bar.set_clipboard_progress(50);
    EXPECT_TRUE(gtk_widget_get_visible(bar.progress_bar()));
    EXPECT_FALSE(gtk_widget_get_visible(bar.clipboard_box()));
    gtk_widget_show(bar.clipboard_box());  // a second 50 must not toggle again
    bar.set_clipboard_progress(50);
    EXPECT_TRUE(gtk_widget_get_visible(bar.clipboard_box()));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar.progress_bar())),
                     double(50 * 0.01f));
    bar.set_clipboard_progress(100);
    EXPECT_FALSE(gtk_widget_get_visible(bar.progress_bar()));
    EXPECT_TRUE(gtk_widget_get_visible(bar.clipboard_box()));
    bar.set_clipboard_progress(0);
    EXPECT_TRUE(gtk_widget_get_visible(bar.progress_bar()));
    EXPECT_TRUE(bar.clipboard_progress_shown());
}

TEST_F(main_bar_test_t, clipboard_double_click_runs_the_handler) {
    main_bar_t& bar = make();
    bar.show_panel(panel_session, 0);
    bar.set_clipboard_files(true);
    // GDK makes the double press from two presses close in time, which a
    // loaded machine cannot promise: the press events are given directly.
    auto press = [&](GdkEventType type) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(bar.clipboard_box())));
        event->button.button = 1;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(
                                        gtk_widget_get_display(bar.clipboard_box()))));
        const bool consumed = gtk_widget_event(bar.clipboard_box(), event);
        gdk_event_free(event);
        return consumed;
    };
    int runs = 0;
    // Without a handler a double press does nothing.
    press(GDK_2BUTTON_PRESS);
    bar.set_clipboard_files_handler(base::closure_t([&] { ++runs; }));
    EXPECT_FALSE(press(GDK_BUTTON_PRESS));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(press(GDK_2BUTTON_PRESS));
    EXPECT_EQ(runs, 1);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(bar.clipboard_box()),
                 "The clipboard contains files. Double-click to begin transfer.");
}

TEST_F(main_bar_test_t, security_tooltip_joins_route_and_cipher) {
    main_bar_t& bar = make();
    bar.set_route(false);
    EXPECT_EQ(bar.security_tooltip(), "No direct connection.\nUsing the server network.");
    EXPECT_EQ(bar.security_picture(), picture(bar_picture_t::ready));

    const char fingerprint[] = {0x0a, char(0xff)};
    bar.set_cipher(base::string_t("AES"), base::string_t::from_bytes(fingerprint, 2));
    EXPECT_EQ(bar.security_tooltip(),
              "No direct connection.\nUsing the server network.\r\rSecure connection.\n"
              "Encryption: AES\nFingerprint: 0aff");
    EXPECT_EQ(bar.security_picture(), picture(bar_picture_t::relayed));
    bar.set_route(true);
    EXPECT_EQ(bar.security_picture(), picture(bar_picture_t::lock));
}

TEST_F(main_bar_test_t, privacy_image_tooltip_follows_the_state) {
    main_bar_t& bar = make();
    bar.set_privacy(true);
    EXPECT_TRUE(gtk_widget_get_sensitive(bar.privacy_image()));
    EXPECT_STREQ(gtk_widget_get_tooltip_markup(bar.privacy_image()),
                 "Privacy Mode on remote screen activated");
    bar.set_privacy(false);
    EXPECT_FALSE(gtk_widget_get_sensitive(bar.privacy_image()));
}

}  // namespace
}  // namespace ui::main

namespace ui::main {
namespace {

TEST_F(main_bar_test_t, own_menus_pop_up_from_their_buttons_and_follow_the_state) {
    main_bar_t& bar = make();
    doubles_.session.os_kind = 6;
    bar.show_panel(panel_session, 0);
    click(widget_gtk(*bar.button(button_t::keyboard)));
    GtkWidget* menu = bar.keyboard_menu().menu_widget();
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(menu); }));
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(*bar.keyboard_menu().key_entries()[0])));
    EXPECT_TRUE(logged("popup_shown"));
    gtk_menu_popdown(GTK_MENU(menu));
    ASSERT_TRUE(test::pump_until([&] { return logged("popup_hidden"); }));

    // Connecting greys full-screen and resolution adapting.
    bar.set_session_state(0);
    EXPECT_FALSE(gtk_widget_get_sensitive(widget_gtk(*bar.display_menu().fullscreen)));
    bar.set_session_state(1);
    EXPECT_TRUE(gtk_widget_get_sensitive(widget_gtk(*bar.display_menu().adapt)));
}

}  // namespace
}  // namespace ui::main

// ---- address-book header ----

namespace ui::main {
namespace {

TEST_F(main_bar_test_t, header_follows_its_watched_settings_and_keeps_bad_values_out) {
    main_bar_t& bar = make();
    bar.show_panel(panel_address_book, 0);
    EXPECT_EQ(bar.items_per_page_text(), "10");
    EXPECT_EQ(bar.view_picture(), picture(bar_picture_t::view_grid));

    set("qx.abook.items_per_page", "25");
    EXPECT_EQ(bar.items_per_page_text(), "25");
    set("qx.abook.view_type", "1");
    EXPECT_EQ(bar.view_picture(), picture(bar_picture_t::view_list));
    {
        test::trace_capture_t trace;
        // Too large for the view type: logged, the picture kept, nothing
        // thrown through the store's notification.
        set("qx.abook.view_type", "70000");
        EXPECT_TRUE(trace.contains("uint16_t")) << trace.contents();
    }
    EXPECT_EQ(bar.view_picture(), picture(bar_picture_t::view_list));
    set("qx.abook.view_type", "3");
    EXPECT_EQ(bar.view_picture(), picture(bar_picture_t::view_list));
    set("qx.abook.items_per_page", "many");
    EXPECT_EQ(bar.items_per_page_text(), "25");
}

TEST_F(main_bar_test_t, header_paging_buttons) {
    main_bar_t& bar = make();
    bar.show_panel(panel_address_book, 0);
    auto states = [&] {
        std::vector<bool> out;
        for (int i = 0; i < 4; ++i)
            out.push_back(gtk_widget_get_sensitive(widget_gtk(*bar.page_button(i))));
        return out;
    };
    struct row_t {
        uint32_t position;
        std::vector<bool> sensitive;
    } rows[] = {
        {0, {false, false, true, true}},   {1, {true, true, true, true}},
        {2, {true, true, false, false}},   {3, {false, false, false, false}},
        {7, {false, false, false, false}},  // unknown: unchanged
    };
    for (const row_t& row : rows) {
        bar.set_paging(row.position);
        EXPECT_EQ(states(), row.sensitive) << row.position;
    }
    bar.set_paging(1);
    const char* const calls[] = {"first_page", "previous_page", "next_page", "last_page"};
    for (int i = 0; i < 4; ++i) {
        click(widget_gtk(*bar.page_button(i)));
        ASSERT_TRUE(test::pump_until([&] { return logged(calls[i]); })) << calls[i];
    }
    bar.set_page_text(base::string_t("2/5"));
    EXPECT_EQ(bar.page_text(), "2/5");
}

TEST_F(main_bar_test_t, header_filter_and_add_entry_reach_the_delegate) {
    main_bar_t& bar = make();
    bar.show_panel(panel_address_book, 0);
    bar.set_filter_text(base::string_t("smith"));
    EXPECT_TRUE(logged("filter(smith)"));
    doubles_.log.clear();
    // The same text again: no change, no filtering.
    bar.set_filter_text(base::string_t("smith"));
    EXPECT_TRUE(doubles_.log.empty());
    EXPECT_EQ(bar.filter_text(), "smith");

    click(widget_gtk(bar.add_entry_button()));
    ASSERT_TRUE(test::pump_until([&] { return logged("add_address_book_entry"); }));
    bar.set_address_book_name(base::string_t("Team"));
    EXPECT_EQ(bar.chooser_button().text(), "Team");
    bar.set_header_sensitive(false);
    EXPECT_FALSE(gtk_widget_is_sensitive(bar.filter_entry()));
}

}  // namespace
}  // namespace ui::main

namespace ui::main {
namespace {

TEST_F(main_bar_test_t, vpn_button_tells_why_vpn_is_unavailable) {
    main_bar_t& bar = make();
    GtkWidget* vpn = widget_gtk(*bar.button(button_t::vpn));
    bar.set_vpn_available(false);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(vpn),
                 "Please make sure the TUN/TAP driver is loaded and the service is running as "
                 "root to enable VPN.");
    bar.set_vpn_available(true);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(vpn), "VPN");
    // Switched off later: the button is left as it is.
    set("qx.features.vpn", "false");
    bar.set_vpn_available(false);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(vpn), "VPN");
}

TEST_F(main_bar_test_t, only_a_successful_online_look_up_reaches_the_dropdown) {
    main_bar_t& bar = make();
    doubles_.log.clear();
    bar.set_online_states(result_t::make_category(6, 104), {{1, 1}});
    bar.set_online_states(result_success, {{1, 1}, {2, 0}});
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"online_states(2)"}));
}

}  // namespace
}  // namespace ui::main
