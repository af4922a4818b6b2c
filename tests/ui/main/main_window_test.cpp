#include "ui/main/main_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/recording_usage.h"

#include "app/config/config_store.h"
#include "frontend/view/gl_surface.h"
#include "tests/ui/main/helpers/bar_doubles.h"
#include "tests/ui/message_table.h"
#include "tests/ui/session/chat_doubles.h"
#include "tests/ui/session/helpers/scripted_session.h"
#include "tests/ui/session/helpers/solid_picture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/label.h"
#include "ui/message_tile.h"
#include "ui/session/chat_companion.h"
#include "ui/session/chat_model.h"
#include "ui/session/whiteboard_companion.h"

namespace ui::main {
namespace {

// The page's delegate: present or not is all the main window asks.
class quiet_delegate_t final : public ::session::i_session_window_delegate_t {
public:
    ::session::peer_info_t peer_info() override { return {}; }
    void select_monitor(int32_t) override {}
    void select_whiteboard_tool(uint32_t tool) override {
        board.push_back("tool " + std::to_string(tool));
    }
    void set_whiteboard_colour(const base::color_t& c) override {
        board.push_back("colour " + std::to_string(c.r) + " " + std::to_string(c.g) + " " +
                        std::to_string(c.b) + " " + std::to_string(c.a));
    }
    void dialog_visibility_changed(bool) override {}
    void start_clipboard_file_transfer() override {}
    void request_switch_sides() override {}
    void request_elevation() override {}
    void request_elevation_with(const base::string_t&, const base::string_t&) override {}
    void restart_remote(uint32_t) override {}
    void choose_terminal_session(const base::string_t&, const base::string_t&) override {}
    bool keyboard_grab_wanted() override { return false; }
    input::i_session_input* input() override { return nullptr; }
    // The page's whiteboard calls, GUI thread.
    std::vector<std::string> board;
};

// A message source whose messages arrive while the test runs: observers
// hear them on the thread that delivers them. Reports and dismissals are
// logged in order.
class arriving_messages_t : public ::test::message_table_t {
public:
    void add_observer(channel_observer_t* observer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        observers_.push_back(observer);
    }
    void remove_observer(channel_observer_t* observer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                         observers_.end());
    }
    // Stores the message and tells the observers from another thread.
    void arrive(const inapp_message_t& message) {
        put(message.channel, message);
        std::thread([this, message] {
            std::lock_guard<std::mutex> lock(mutex_);
            for (channel_observer_t* o : observers_)
                o->on_message(message);
        }).join();
    }
    void disable(uint32_t channel) {
        ::test::message_table_t::dismiss_channel(channel);
        std::lock_guard<std::mutex> lock(mutex_);
        for (channel_observer_t* o : observers_)
            o->on_channel_disabled(channel);
    }
    size_t observers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return observers_.size();
    }
    void dismiss_channel(uint32_t channel) override {
        log.push_back("dismiss " + std::to_string(channel));
        ::test::message_table_t::dismiss_channel(channel);
    }
    void report_interaction(uint8_t event, const inapp_message_t& message) override {
        log.push_back("report " + std::to_string(event) + " " + message.id.c_str());
    }
    std::vector<std::string> log;

private:
    std::mutex mutex_;
    std::vector<channel_observer_t*> observers_;
};

// A message complete enough to show: both texts and their colours.
inapp_message_t shown_message(const char* id, uint32_t channel) {
    inapp_message_t m;
    m.id = base::string_t(id);
    m.channel = channel;
    m.title = base::string_t("Title");
    m.text = base::string_t("Text");
    m.extra_color = 0xff3a86ff;
    m.title_color = 0xffe0e0e0;
    m.text_color = 0xffffffff;
    m.expiry = ~uint64_t(0) - 1;  // never
    return m;
}

// A session status that stays in one state.
struct fixed_status_t final : ::session::session_status_t {
    explicit fixed_status_t(::session::session_state_t s) : state_value(s) {}
    ::session::session_snapshot_t snapshot() const override { return {}; }
    int64_t duration_us() const override { return 0; }
    ::session::session_state_t state() const override { return state_value; }
    ::session::peer_info_t peer() const override { return {}; }
    uint32_t route() const override { return 1; }
    bool connecting() const override { return false; }
    ::session::session_state_t state_value;
};

class main_window_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        window_.reset();
        test::pump();
        gui_app_test_t::TearDown();
    }

    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t(key),
                                             base::string_t(value)))
            << key;
    }

    main_window_t& make(main_window_flags_t flags = {}) {
        main_window_parts_t parts;
        parts.frontend = &frontend_;
        parts.session_controls = [this](::session::i_session_controller_t& controller) {
            auto controls = std::make_unique<test::recording_session_t>(log_);
            controls->active = true;
            made_.push_back(controls.get());
            session_controls_t out;
            out.controls = std::move(controls);
            out.address = base::string_t(&controller == &second_ ? "987654321" : "123456789");
            if (auto it = statuses_.find(&controller); it != statuses_.end())
                out.status = it->second;
            return out;
        };
        parts.panels = &panels_;
        parts.companions = companions_;
        parts.messages = messages_;
        parts.window_closed = [this] { log_.push_back("window_closed"); };
        parts.start_settings = [this](uint32_t page) {
            log_.push_back("start_settings(" + std::to_string(page) + ")");
            return true;
        };
        window_ = std::make_unique<main_window_t>(*app_, parts);
        label_create(page_, base::string_t("New session page"));
        window_->set_new_session_page(page_);
        window_->build(flags);
        test::pump();
        return *window_;
    }

    // A session's page in the session tab, its delegate set.
    ui::session::session_window_t& open_session(int32_t mode) {
        auto page = window_->create_session_window(first_);
        EXPECT_TRUE(page);
        page->set_delegate(&delegate_);
        window_->add_page(*page, mode, base::string_t("123456789"));
        test::pump();
        return *window_->active_session();
    }

    int32_t current_kind() {
        int32_t kind = -1;
        EXPECT_TRUE(window_->current_panel_kind(kind));
        return kind;
    }

    test::bar_log_t log_;
    test::recording_frontend_t frontend_{log_};
    std::vector<test::recording_session_t*> made_;
    test::call_log_t calls_;
    // The status each controller's page shows; none unless set before the
    // page is made.
    std::map<const void*, std::shared_ptr<::session::session_status_t>> statuses_;
    test::scripted_controller_t first_{calls_};
    test::scripted_controller_t second_{calls_};
    quiet_delegate_t delegate_;
    main_panel_factory_t panels_;
    const ui::session::session_companions_t* companions_ = nullptr;
    arriving_messages_t source_;
    message_source_t* messages_ = nullptr;
    label_t page_;
    std::unique_ptr<main_window_t> window_;
};

TEST_F(main_window_test_t, size_and_bar_follow_the_connect_feature_and_the_flags) {
    struct row_t {
        const char* connect;
        main_window_flags_t flags;
        int width, height;
        bool visible;
    };
    const row_t rows[] = {
        {"false", {}, 500, 700, true},
        {"true", {}, 1200, 800, true},
        {"false", {true, false, false}, 1200, 800, true},
        {"false", {false, false, true}, 1200, 800, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::string(row.connect) + " " + std::to_string(row.flags.for_settings));
        set("qx.features.connect", row.connect);
        main_window_t& w = make(row.flags);
        int width = 0, height = 0;
        gtk_window_get_default_size(GTK_WINDOW(w.window()), &width, &height);
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
        EXPECT_EQ(w.connect_feature(), std::string(row.connect) == "true");
        EXPECT_EQ(bool(gtk_widget_get_visible(w.window())), row.visible);
        EXPECT_EQ(current_kind(), int32_t(panel_connect));
        window_.reset();
        test::pump();
    }
}

// On a 1,200-pixel screen the window with the New Session and Address
// Book tabs stays inside it, and the header's right end (the page-size
// button) is in the window: the filter and the add button give way first.
TEST_F(main_window_test_t, the_address_book_header_fits_a_1200_pixel_screen) {
    main_panel_factory_t::entry_t book;
    book.title_key = base::string_t("qx.abook.title");
    book.make = [] {
        auto panel = std::make_unique<label_t>();
        label_create(*panel, base::string_t("Book"));
        return std::unique_ptr<widget_t>(std::move(panel));
    };
    panels_.add(panel_address_book, book);
    main_window_t& w = make();
    for (uint32_t kind : {panel_address_book, panel_connect}) {
        SCOPED_TRACE(kind);
        w.show_panel(kind, 0);
        test::pump();
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(w.window(), &minimum, &natural);
        EXPECT_LE(minimum, 1200);
    }
    w.show_panel(panel_address_book, 0);
    gtk_window_resize(GTK_WINDOW(w.window()), 1200, 800);
    GtkWidget* items = widget_gtk(w.bar().items_button());
    int x = -1, y = -1;
    ASSERT_TRUE(test::pump_until([&] {
        return gtk_widget_get_mapped(items) && gtk_widget_get_allocated_width(w.window()) == 1200 &&
               gtk_widget_translate_coordinates(items, w.window(), 0, 0, &x, &y) && x > 0;
    }));
    EXPECT_LE(x + gtk_widget_get_allocated_width(items), 1200);
    test::write_screenshot(w.window(), "main-window-abook-header-1200");
}

TEST_F(main_window_test_t, settings_start_shows_the_window_only_with_the_panel) {
    set("qx.features.connect", "false");
    main_window_t& w = make({true, false, false});
    // No settings panel is built into this program: the window still shows.
    EXPECT_TRUE(gtk_widget_get_visible(w.window()));
    EXPECT_EQ(current_kind(), int32_t(panel_connect));
}

TEST_F(main_window_test_t, settings_without_the_connect_feature_open_their_own_process) {
    set("qx.features.connect", "false");
    main_window_t& w = make();
    w.show_panel(panel_settings, 3);
    EXPECT_EQ(log_, (test::bar_log_t{"start_settings(3)"}));
    EXPECT_EQ(w.tabs().page_count(), 1u);
}

TEST_F(main_window_test_t, a_kind_without_a_panel_changes_no_tab) {
    main_window_t& w = make();
    w.show_panel(panel_welcome, 0);
    w.show_panel(panel_address_book, 0);
    EXPECT_EQ(w.tabs().page_count(), 1u);
    EXPECT_EQ(current_kind(), int32_t(panel_connect));
}

TEST_F(main_window_test_t, panels_get_one_tab_per_kind_built_once) {
    int made = 0, shown = 0;
    main_panel_factory_t::entry_t welcome;
    welcome.title_key = base::string_t("qx.welcome.title");
    welcome.make = [&made] {
        ++made;
        auto panel = std::make_unique<label_t>();
        label_create(*panel, base::string_t("Welcome panel"));
        return std::unique_ptr<widget_t>(std::move(panel));
    };
    welcome.shown = [&shown](uint32_t) { ++shown; };
    panels_.add(panel_welcome, welcome);
    main_window_t& w = make();
    w.show_panel(panel_welcome, 0);
    w.show_panel(panel_connect, 0);
    w.show_panel(panel_welcome, 0);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(w.tabs().page_count(), 2u);
    EXPECT_EQ(current_kind(), int32_t(panel_welcome));
    // Closing it and showing it again brings the same panel back.
    w.close_panel(panel_welcome);
    EXPECT_EQ(w.tabs().page_count(), 1u);
    w.show_panel(panel_welcome, 0);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(current_kind(), int32_t(panel_welcome));
}

// Every panel shown records its own name; the about page records itself
// before the settings panel it opens.
TEST_F(main_window_test_t, each_shown_panel_records_its_own_usage_event) {
    ::test::recording_usage_t usage;
    app_->install_usage(&usage);
    main_panel_factory_t::entry_t welcome;
    welcome.title_key = base::string_t("qx.welcome.title");
    welcome.make = [] {
        auto panel = std::make_unique<label_t>();
        label_create(*panel, base::string_t("Welcome panel"));
        return std::unique_ptr<widget_t>(std::move(panel));
    };
    panels_.add(panel_welcome, welcome);
    main_panel_factory_t::entry_t settings = welcome;
    settings.title_key = base::string_t("qx.cfg.title");
    panels_.add(panel_settings, settings);
    main_window_t& w = make();
    const size_t before = usage.events().size();
    w.show_panel(panel_welcome, 0);
    w.show_panel(panel_connect, 0);
    w.show_about();
    test::pump();
    const std::vector<std::string> all = usage.events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()),
              (std::vector<std::string>{"515 welcome_panel ", "515 connect_panel ",
                                        "515 about_panel detail=sp_about", "515 settings_panel "}));
    app_->install_usage(nullptr);
}

TEST_F(main_window_test_t, invalid_address_dialog_goes_on_any_answer) {
    main_window_t& w = make();
    w.show_invalid_address();
    ASSERT_TRUE(test::pump_until([&] { return w.dialog_shown(); }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w.dialog())), "Invalid Destination Address");
    gtk_dialog_response(GTK_DIALOG(w.dialog()), GTK_RESPONSE_OK);
    EXPECT_FALSE(w.dialog_shown());
}

TEST_F(main_window_test_t, in_app_message_action_runs_once_and_the_bar_comes_back) {
    main_window_t& w = make();
    int actions = 0;
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        w.show_in_app_message(base::string_t("Title"), base::string_t("Body"),
                              [&actions] { ++actions; });
        ASSERT_TRUE(test::pump_until([&] { return w.dialog_shown(); }));
        EXPECT_FALSE(gtk_widget_get_sensitive(widget_gtk(w.bar())));
        gtk_dialog_response(GTK_DIALOG(w.dialog()), answer);
        EXPECT_FALSE(w.dialog_shown());
        EXPECT_TRUE(gtk_widget_get_sensitive(widget_gtk(w.bar())));
    }
    EXPECT_EQ(actions, 1);
}

TEST_F(main_window_test_t, first_session_page_replaces_the_new_session_tab) {
    main_window_t& w = make();
    ui::session::session_window_t& page = open_session(0);
    EXPECT_TRUE(w.has_session_tab());
    EXPECT_FALSE(w.tabs().has_page(int32_t(panel_connect)));
    EXPECT_EQ(current_kind(), int32_t(panel_session));
    EXPECT_TRUE(w.is_active_session(&page));
    EXPECT_FALSE(w.is_active_session(nullptr));
    EXPECT_FALSE(w.bar().file_manager_mode());
}

// A bar menu over the page suspends the session's input until it closes.
TEST_F(main_window_test_t, a_bar_menu_suspends_the_sessions_input_while_it_is_open) {
    main_window_t& w = make();
    ui::session::session_window_t& page = open_session(0);
    EXPECT_FALSE(page.input_suspended());
    w.popup_shown();
    EXPECT_TRUE(page.input_suspended());
    w.popup_hidden();
    EXPECT_FALSE(page.input_suspended());
    w.suspend_session_input();
    EXPECT_TRUE(page.input_suspended());
    w.resume_session_input();
    EXPECT_FALSE(page.input_suspended());
}

// The main window loses the keyboard to another toplevel (the chat
// window, any other program): the session's view keeps drawing every frame
// that arrives, as the X screen shows.
TEST_F(main_window_test_t, the_session_view_keeps_drawing_while_another_window_has_the_focus) {
    main_window_t& w = make();
    ui::session::session_window_t& page = open_session(0);
    ASSERT_TRUE(test::pump_until([&] { return page.remote_view().configured(); }));
    test::focus_widget(page.drawing_area());
    ASSERT_TRUE(page.remote_view().request_rebind());
    auto surface = std::make_shared<codec::gl_surface_t>(
        &app_->executor(), &page.remote_view(), &page.remote_view(), codec::view_mode_actual);
    ASSERT_TRUE(page.remote_view().context()) << "no GL context";
    const base::size_t picture{128, 96};
    ASSERT_TRUE(surface->set_view_port_count(1));
    ASSERT_TRUE(surface->set_view_port(0, picture));
    page.set_frame_view(surface);
    surface->layout();
    const auto draw = [&](uint32_t rgb) {
        return test::draw_solid(*surface, page.remote_view(), page.drawing_area(), picture, rgb);
    };
    ASSERT_TRUE(draw(0x2080c0)) << std::hex << test::screen_centre(page.drawing_area());

    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 60, 40);
    gtk_widget_show(other);
    gdk_window_focus(gtk_widget_get_window(other), GDK_CURRENT_TIME);
    ASSERT_TRUE(test::pump_until([&] {
        return gtk_window_has_toplevel_focus(GTK_WINDOW(other)) &&
               !gtk_window_has_toplevel_focus(GTK_WINDOW(w.window()));
    }));
    const uint32_t unfocused[] = {0xc04020, 0x40c060};
    for (uint32_t rgb : unfocused)
        EXPECT_TRUE(draw(rgb)) << std::hex << rgb << " shows "
                               << test::screen_centre(page.drawing_area());
    gtk_widget_destroy(other);
    page.set_frame_view(nullptr);
}

TEST_F(main_window_test_t, file_manager_first_marks_the_bar_and_keeps_the_view_unfocused) {
    main_window_t& w = make();
    ui::session::session_window_t& page = open_session(-2);
    EXPECT_TRUE(w.bar().file_manager_mode());
    EXPECT_FALSE(gtk_widget_has_focus(page.drawing_area()));
    int32_t kind = 0, value = 0;
    EXPECT_TRUE(w.key_focus(kind, value));
    EXPECT_EQ(kind, int32_t(panel_session));
    EXPECT_EQ(value, -2);
}

TEST_F(main_window_test_t, show_connect_panel_closes_the_session_tab_by_force) {
    main_window_t& w = make();
    open_session(0);
    gtk_entry_set_text(GTK_ENTRY(w.bar().entry_field()), "123456789");
    w.show_panel(panel_connect, 0);
    test::pump();
    EXPECT_FALSE(w.has_session_tab());
    EXPECT_EQ(current_kind(), int32_t(panel_connect));
    EXPECT_EQ(std::string(w.bar().entry_text().c_str()), "");
    // Forced: the page was not asked (no close reached the controller).
    EXPECT_EQ(calls_.count("close 1 1"), 0u);
}

TEST_F(main_window_test_t, same_session_switches_views_and_another_goes_to_a_new_front_end) {
    main_window_t& w = make();
    ui::session::session_window_t& page = open_session(0);
    const uint32_t tabs = w.tabs().page_count();

    // The same session opens its file manager: the tab stays.
    w.add_page(page, -2, base::string_t("123456789"));
    test::pump();
    EXPECT_TRUE(w.bar().file_manager_mode());
    EXPECT_TRUE(w.is_active_session(&page));

    // A second session: a front end of its own, with its address (never
    // its title), and this process lets it go.
    auto other = w.create_session_window(second_);
    w.add_page(*other, 0, base::string_t("Bob's desktop"));
    test::pump();
    EXPECT_EQ(w.tabs().page_count(), tabs);
    EXPECT_TRUE(w.is_active_session(&page));
    EXPECT_NE(std::find(log_.begin(), log_.end(), "launch(987654321,0)"), log_.end());
    // Closed without leaving for New Session, which would close the first
    // session's tab with it.
    EXPECT_EQ(calls_.count("close 0 1"), 1u);
    EXPECT_EQ(calls_.count("close 1 1"), 0u);
    w.remove_session_window(*other);
}

// Session History opens the recordings tab; back on the session's tab the
// bar shows the session's controls again.
TEST_F(main_window_test_t, the_session_bar_comes_back_after_another_tab) {
    main_panel_factory_t::entry_t recordings;
    recordings.title_key = base::string_t("qx.playback_panel.short_title");
    recordings.make = [] {
        auto panel = std::make_unique<label_t>();
        label_create(*panel, base::string_t("Recordings panel"));
        return std::unique_ptr<widget_t>(std::move(panel));
    };
    panels_.add(panel_recordings, recordings);
    main_window_t& w = make();
    ui::session::session_window_t& page = open_session(0);
    w.bar().show_session_mode();
    ASSERT_TRUE(w.bar().session_mode());
    w.show_panel(panel_recordings, 0);
    test::pump();
    EXPECT_EQ(current_kind(), int32_t(panel_recordings));
    EXPECT_FALSE(w.bar().session_mode());
    ASSERT_TRUE(w.tabs().select_id(int32_t(panel_session)));
    test::pump();
    EXPECT_TRUE(w.bar().session_mode());
    EXPECT_TRUE(w.is_active_session(&page));
}

// Retry after an end: the session made again takes the old one's tab in
// this window; neither a second front end nor a dead tab is left.
TEST_F(main_window_test_t, a_reconnected_session_takes_the_tab_of_the_one_it_replaces) {
    statuses_[&first_] = std::make_shared<fixed_status_t>(::session::session_ended);
    statuses_[&second_] = std::make_shared<fixed_status_t>(::session::session_established);
    main_window_t& w = make();
    ui::session::session_window_t& old_page = open_session(0);
    const uint32_t tabs = w.tabs().page_count();
    old_page.release_view();
    auto again = w.create_session_window(second_);
    w.add_page(*again, 0, base::string_t("123456789"));
    test::pump();
    EXPECT_TRUE(w.is_active_session(again.get()));
    EXPECT_EQ(w.tabs().page_count(), tabs);
    EXPECT_EQ(current_kind(), int32_t(panel_session));
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& l) { return l.rfind("launch(", 0) == 0; }),
              0);
    // Neither session was told to close by the window.
    EXPECT_EQ(calls_.count("close 0 1"), 0u);
    EXPECT_EQ(calls_.count("close 1 1"), 0u);
    // The bar follows the new session: the old one's end is not shown.
    w.refresh(&second_);
    test::pump();
    ASSERT_EQ(w.bar().session_state(), 1u);
    w.refresh(nullptr);
    test::pump();
    EXPECT_EQ(w.bar().session_state(), 1u);
    // The old page going later leaves the new one in place.
    w.remove_session_window(old_page);
    test::pump();
    EXPECT_TRUE(w.is_active_session(again.get()));
    EXPECT_TRUE(w.has_session_tab());
    w.remove_session_window(*again);
}

TEST_F(main_window_test_t, a_click_on_the_logo_starts_an_empty_front_end_and_elsewhere_not) {
    main_window_t& w = make();
    test::pump();
    GtkWidget* logo = widget_gtk(w.tabs().brand());
    ASSERT_TRUE(gtk_widget_get_mapped(logo));
    // Beside the logo, in the strip's empty middle: nothing starts.
    GtkAllocation a{};
    gtk_widget_get_allocation(logo, &a);
    test::xtest_move(logo, a.width + 40, a.height / 2);
    test::xtest_button(1, true);
    test::xtest_button(1, false);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "launch(,0)"), 0);
    // A right click on the logo does nothing either; a left one starts
    // one front end without an address.
    test::xtest_click(logo, 3);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "launch(,0)"), 0);
    test::xtest_click(logo, 1);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "launch(,0)"), 1);
}

TEST_F(main_window_test_t, defaults_without_a_session_or_after_the_delegate_went) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "no session" : "delegate cleared");
        main_window_t& w = make();
        if (round == 1) {
            ui::session::session_window_t& page = open_session(0);
            page.set_delegate(nullptr);
        }
        EXPECT_FALSE(w.has_active_session());
        EXPECT_EQ(w.quality_preset(), 1u);
        EXPECT_EQ(w.view_mode(), 1u);
        EXPECT_EQ(w.audio_state().bits(), 0u);
        EXPECT_EQ(w.privacy_state().bits(), 8u);
        EXPECT_EQ(w.input_state().bits(), 8u);
        EXPECT_FALSE(w.set_audio_playback(true));
        EXPECT_FALSE(w.is_recording());
        w.set_quality_preset(2);
        w.send_key_stroke(42);
        EXPECT_TRUE(log_.empty()) << log_.front();
        window_.reset();
        test::pump();
        made_.clear();
    }
}

TEST_F(main_window_test_t, forwarders_reach_the_active_session) {
    main_window_t& w = make();
    open_session(0);
    ASSERT_EQ(made_.size(), 1u);
    made_[0]->quality = 2;
    made_[0]->view = 0;
    EXPECT_TRUE(w.has_active_session());
    EXPECT_EQ(w.quality_preset(), 2u);
    EXPECT_EQ(w.view_mode(), 0u);
    log_.clear();
    w.set_quality_preset(0);
    EXPECT_TRUE(w.set_audio_playback(false));
    w.toggle_recording();
    w.toggle_recording();
    w.send_key_stroke(42);
    EXPECT_EQ(log_, (test::bar_log_t{"set_quality_preset(0)", "set_audio(0)", "toggle_recording",
                                     "toggle_recording", "send_key(42,1)", "send_key(42,0)"}));
    EXPECT_FALSE(w.is_recording());
}

TEST_F(main_window_test_t, full_screen_strip_follows_the_pointer_except_for_the_file_manager) {
    main_window_t& w = make();
    open_session(0);
    w.force_fullscreen(true);
    test::pump();
    ASSERT_TRUE(w.is_fullscreen());
    EXPECT_TRUE(w.strip_visible());
    const int strip = gtk_widget_get_allocated_height(widget_gtk(w.tabs())) -
                      gtk_widget_get_allocated_height(w.active_session()->widget());
    w.on_pointer_moved(strip + 25);
    EXPECT_FALSE(w.strip_visible());
    w.on_pointer_moved(strip + 25);
    EXPECT_FALSE(w.strip_visible());
    w.on_pointer_moved(2.0);
    EXPECT_TRUE(w.strip_visible());

    // The file manager keeps the strip.
    w.add_page(*w.active_session(), -2, base::string_t());
    test::pump();
    w.on_pointer_moved(strip + 25);
    EXPECT_TRUE(w.strip_visible());

    // Any panel leaves full screen with the strip shown.
    w.pointer_away();
    w.show_panel(7u, 0u);
    EXPECT_FALSE(w.is_fullscreen());
    EXPECT_TRUE(w.strip_visible());
}

TEST_F(main_window_test_t, set_fullscreen_while_in_full_screen_leaves_it) {
    main_window_t& w = make();
    // Without a session there is nothing to show in full screen.
    w.set_fullscreen(true);
    EXPECT_FALSE(w.is_fullscreen());
    open_session(0);
    w.set_fullscreen(true);
    EXPECT_TRUE(w.is_fullscreen());
    w.set_fullscreen(true);
    EXPECT_FALSE(w.is_fullscreen());
}

TEST_F(main_window_test_t, closing_hides_until_quit_and_then_destroys) {
    main_window_t& w = make();
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w.window())));
    gtk_main_do_event(event);
    gdk_event_free(event);
    test::pump();
    EXPECT_EQ(log_, (test::bar_log_t{"window_closed"}));
    ASSERT_NE(w.window(), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(w.window()));
    w.quit(true);
    EXPECT_EQ(w.window(), nullptr);
    EXPECT_TRUE(w.quit_requested());
}

TEST_F(main_window_test_t, session_calls_from_another_thread_wait_for_the_gui) {
    main_window_t& w = make();
    std::shared_ptr<::session::i_session_window_t> page;
    std::atomic<bool> done{false};
    std::thread ctrl([&] {
        page = w.create_session_window(first_);
        page->set_delegate(&delegate_);
        w.add_page(*page, 0, base::string_t("123456789"));
        done = true;
    });
    ASSERT_TRUE(test::pump_until([&] { return done.load(); }));
    ctrl.join();
    EXPECT_TRUE(w.has_session_tab());
    EXPECT_EQ(current_kind(), int32_t(panel_session));
}

// A controller's teardown on its own thread may hold the page after the
// tab let go of it: the page (its widgets, its GLib sources) is still taken
// apart on the GUI thread, after the holder lets go.
TEST_F(main_window_test_t, a_page_last_held_by_another_thread_goes_on_the_gui_thread) {
    // The page's chat panel tells the thread its page went on.
    struct panel_t final : ui::session::i_chat_panel_t {
        explicit panel_t(std::atomic<std::thread::id>& gone) : gone_(gone) {}
        ~panel_t() override { gone_ = std::this_thread::get_id(); }
        void start() override {}
        void set_delegate(::session::i_session_window_delegate_t*) override {}
        void show_at(int32_t, int32_t) override {}
        std::atomic<std::thread::id>& gone_;
    };
    std::atomic<std::thread::id> gone{};
    ui::session::session_companions_t companions;
    companions.chat_panel = [&](::session::i_session_controller_t&) {
        return std::make_unique<panel_t>(gone);
    };
    companions_ = &companions;
    main_window_t& w = make();
    std::shared_ptr<::session::i_session_window_t> page;
    std::atomic<int> step{0};
    std::promise<void> let_go;
    std::thread ctrl([&] {
        page = w.create_session_window(first_);
        w.add_page(*page, 0, base::string_t("123456789"));
        step = 1;
        let_go.get_future().wait();
        page.reset();
        step = 2;
    });
    ASSERT_TRUE(test::pump_until([&] { return step.load() == 1; }));
    w.remove_session_window(*page);
    test::pump();
    EXPECT_EQ(gone.load(), std::thread::id{}) << "the holder still has the page";
    let_go.set_value();
    ASSERT_TRUE(test::pump_until([&] { return step.load() == 2; }));
    ctrl.join();
    ASSERT_TRUE(test::pump_until([&] { return gone.load() != std::thread::id{}; }));
    EXPECT_EQ(gone.load(), std::this_thread::get_id());
}

TEST_F(main_window_test_t, relay_state_picks_the_status_image) {
    struct row_t {
        const char* state;
        uint32_t icon;
    };
    for (const row_t& row : {row_t{"0", 2}, row_t{"1", 0}, row_t{"2", 1}, row_t{"x", 2}}) {
        SCOPED_TRACE(row.state);
        set("qx.vexnet.relay.state", row.state);
        main_window_t& w = make();
        w.update_connection_status();
        EXPECT_EQ(w.bar().relay_state(), row.icon);
        window_.reset();
        test::pump();
    }
}

// The bar's whiteboard button shows the page's drawing strip, which hands
// the session its colour (always at alpha 119) and then its tool; the
// second click closes it: the session ends the stroke (10), then clears
// the board (11). The chat button opens the page's chat popup.
TEST_F(main_window_test_t, the_bars_whiteboard_and_chat_buttons_reach_the_pages_companions) {
    ui::session::session_companions_t companions;
    ui::session::add_whiteboard_companion(companions, *app_);
    ui::session::chat_model_t chat(*app_, nullptr);
    ui::session::test_chat::source_t peer;
    peer.peer.client_id = 7;
    chat.set_source(&peer);
    ui::session::add_chat_companion(companions, *app_, chat, nullptr);
    companions_ = &companions;
    main_window_t& w = make();
    gtk_window_resize(GTK_WINDOW(w.window()), 1000, 700);
    gtk_widget_show(w.window());
    ui::session::session_window_t& page = open_session(0);
    std::vector<service::feature_state_t> features(9);
    features[8] = test::feature_bits(service::feature_state_t::supported_bit |
                                     service::feature_state_t::allowed_bit);
    // The bar as a running session's page sets it.
    w.bar().show_panel(panel_session, 0);
    w.bar().set_session_state(1);
    w.bar().set_session_features(features);
    GtkWidget* strip = page.whiteboard_widget();
    ASSERT_TRUE(strip);
    EXPECT_FALSE(gtk_widget_get_visible(strip));
    // A click once the button holds its place in the mapped window (the
    // window may still be taking its size).
    auto click = [&](main_bar_t::button_t which) {
        GtkWidget* button = widget_gtk(*w.bar().button(which));
        ASSERT_TRUE(test::wait_placed(button, w.window()));
        test::xtest_click(button, 1);
    };

    click(main_bar_t::button_t::whiteboard);
    ASSERT_TRUE(test::pump_until([&] { return delegate_.board.size() >= 2; }));
    EXPECT_EQ(delegate_.board, (std::vector<std::string>{"colour 255 0 0 119", "tool 1"}));
    EXPECT_TRUE(gtk_widget_get_visible(strip));
    test::pump(50);
    test::write_screenshot(w.window(), "main_window_whiteboard");

    delegate_.board.clear();
    click(main_bar_t::button_t::whiteboard);
    ASSERT_TRUE(test::pump_until([&] { return delegate_.board.size() >= 2; }));
    EXPECT_EQ(delegate_.board, (std::vector<std::string>{"tool 10", "tool 11"}));
    EXPECT_FALSE(gtk_widget_get_visible(strip));
    EXPECT_FALSE(w.bar().button(main_bar_t::button_t::whiteboard)->is_selected());

    auto chat_window = [] {
        GtkWidget* found = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Quenlix Chat") == 0)
                found = GTK_WIDGET(l->data);
        g_list_free(all);
        return found;
    };
    ASSERT_TRUE(chat_window()) << "the page builds its chat when it starts";
    EXPECT_FALSE(gtk_widget_get_mapped(chat_window()));
    EXPECT_FALSE(w.has_unread_chat());
    chat.receive_text("are you there?");
    EXPECT_TRUE(w.has_unread_chat()) << "the peer's line waits unseen";
    click(main_bar_t::button_t::chat);
    EXPECT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(chat_window()); }));
    EXPECT_FALSE(w.has_unread_chat());
    window_.reset();
    test::pump();
}

TEST_F(main_window_test_t, main_window_screenshot) {
    set("qx.features.connect", "true");
    main_window_t& w = make();
    gtk_window_resize(GTK_WINDOW(w.window()), 1200, 800);
    test::pump(100);
    test::write_screenshot(w.window(), "main_window");
}

// The window pops up arriving messages of its pop-up channels: the dialog
// message centred over the page, the other in the bottom right corner;
// tile channels, incomplete messages and a window with the feature off
// show none.
TEST_F(main_window_test_t, arriving_messages_of_popup_channels_pop_up_where_their_channel_says) {
    struct row_t {
        const char* label;
        const char* motd;
        uint32_t channel;
        bool complete;
        bool shown;
        bool centred;
    };
    const row_t rows[] = {
        {"dialog message", "true", 102, true, true, true},
        {"other pop-up channel", "true", 103, true, true, false},
        {"tile channel", "true", 5, true, false, false},
        {"session channel", "true", 101, true, false, false},
        {"incomplete", "true", 102, false, false, false},
        {"feature off", "false", 102, true, false, false},
    };
    messages_ = &source_;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        set("qx.features.motd", row.motd);
        set("qx.features.connect", "true");
        main_window_t& w = make();
        EXPECT_EQ(source_.observers(), std::string(row.motd) == "true" ? 1u : 0u);
        inapp_message_t m = shown_message("m1", row.channel);
        if (!row.complete)
            m.text_color = 0;
        source_.arrive(m);
        test::pump(50);
        message_popup_t* popup = w.message_popup(row.channel);
        ASSERT_EQ(popup != nullptr, row.shown);
        if (row.shown) {
            GtkWidget* pw = widget_gtk(*popup);
            ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(pw); }));
            test::pump(50);
            EXPECT_EQ(popup->held().id, "m1");
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(popup->tile()->title_label())), "Title");
            // Both in the window's coordinates: the pop-up lies over the tabs.
            GtkWidget* tabs = widget_gtk(w.tabs());
            GtkAllocation a{}, page{};
            ASSERT_TRUE(gtk_widget_translate_coordinates(pw, w.window(), 0, 0, &a.x, &a.y));
            ASSERT_TRUE(gtk_widget_translate_coordinates(tabs, w.window(), 0, 0, &page.x, &page.y));
            a.width = gtk_widget_get_allocated_width(pw);
            a.height = gtk_widget_get_allocated_height(pw);
            page.width = gtk_widget_get_allocated_width(tabs);
            page.height = gtk_widget_get_allocated_height(tabs);
            const int right = page.x + page.width - (a.x + a.width);
            const int bottom = page.y + page.height - (a.y + a.height);
            if (row.centred) {
                EXPECT_NEAR(a.x - page.x, right, 1);
                EXPECT_NEAR(a.y - page.y, bottom, 1);
                test::write_screenshot(w.window(), "main_window_message_popup");
            } else {
                EXPECT_EQ(right, 20);
                EXPECT_EQ(bottom, 20);
                test::write_screenshot(w.window(), "main_window_message_popup_corner");
            }
        }
        window_.reset();
        EXPECT_EQ(source_.observers(), 0u);  // the window stops listening when it goes
        source_.disable(row.channel);
    }
}

// A pop-up goes when its tile closes and when its channel is dropped; a
// message already there when the window is built pops up at once, and the
// same message arriving again keeps one pop-up.
TEST_F(main_window_test_t, a_popup_goes_when_closed_or_dropped_and_comes_for_the_next_message) {
    set("qx.features.connect", "true");
    messages_ = &source_;
    inapp_message_t m = shown_message("first", 103);
    m.display_flags = message_tile_t::close_corner;
    m.delay_s = 0;
    source_.put(103, m);
    main_window_t& w = make();
    message_popup_t* popup = w.message_popup(103);
    ASSERT_NE(popup, nullptr);
    source_.arrive(m);
    test::pump(50);
    EXPECT_EQ(w.message_popup(103), popup);

    GtkWidget* tile = widget_gtk(*popup->tile());
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(tile); }));
    test::pump(50);
    ASSERT_TRUE(test::pump_until([&] { return popup->tile()->countdown() == 0; }));
    test::xtest_move(tile, gtk_widget_get_allocated_width(tile) - 12, 12);
    test::xtest_button(1, true);
    test::xtest_button(1, false);
    ASSERT_TRUE(test::pump_until([&] { return w.message_popup(103) == nullptr; }));
    // The program's own channels are not dismissed by a close.
    EXPECT_EQ(source_.log, std::vector<std::string>{"report 2 first"});

    source_.arrive(shown_message("second", 103));
    ASSERT_TRUE(test::pump_until([&] { return w.message_popup(103) != nullptr; }));
    EXPECT_EQ(w.message_popup(103)->held().id, "second");
    source_.disable(103);
    ASSERT_TRUE(test::pump_until([&] { return w.message_popup(103) == nullptr; }));

    // Quitting takes a shown pop-up down with the window; a message that
    // arrives afterwards finds no window to pop up in.
    source_.arrive(shown_message("third", 103));
    ASSERT_TRUE(test::pump_until([&] { return w.message_popup(103) != nullptr; }));
    w.quit(true);
    EXPECT_EQ(w.message_popup(103), nullptr);
    source_.arrive(shown_message("fourth", 103));
    test::pump(50);
    EXPECT_EQ(w.message_popup(103), nullptr);
}

}  // namespace
}  // namespace ui::main
