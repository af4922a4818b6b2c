// The shared message dialog: rows and buttons per kind, which handler each
// button and Enter reach, the scam warning's countdown, its links and the
// in-app message under the card.
#include "ui/message_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frontend/uri_launch.h"
#include "app/roles/gui_start.h"
#include "tests/ui/message_table.h"
#include "tests/ui/ui_fixture.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/entry.h"
#include "ui/gui_app.h"
#include "ui/link_label.h"
#include "ui/message_tile.h"
#include "ui/slideshow.h"

namespace ui {
namespace {

using kind_t = message_dialog_kind_t;

// A window whose content is one label; the dialog covers it.
struct host_t : panel_host_base_t {
    GtkWidget* window;
    GtkWidget* root;
    GtkWidget* content;
    explicit host_t(gui_executor_t& ex) : panel_host_base_t(ex) {
        root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        content = gtk_label_new("host content");
        gtk_box_pack_start(GTK_BOX(root), content, TRUE, TRUE, 0);
        window = test::show_in_window(root, 1000, 900);
        host_attach(root, content);
    }
    ~host_t() override { gtk_widget_destroy(window); }
};

class message_dialog_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        app_->set_uri_launcher(gui_app_t::uri_launcher_t([this](const base::string_t& uri) {
            launched_.push_back(uri.c_str());
            return true;
        }));
        host_ = std::make_unique<host_t>(app_->executor());
    }
    void TearDown() override {
        host_.reset();
        test::gui_app_test_t::TearDown();
    }

    // Built, presented and drawn; the host owns it.
    message_dialog_t* show(message_dialog_args_t args) {
        args.title = base::string_t("Title");
        if (args.message.empty() && args.kind != kind_t::bare)
            args.message = base::string_t("Message");
        auto* dialog = new message_dialog_t(*app_, args);
        prepare(*dialog);
        panel_present(dialog, *host_);
        test::pump(50);
        return dialog;
    }
    virtual void prepare(message_dialog_t&) {}

    static std::vector<std::string> button_texts(const message_dialog_t& d) {
        std::vector<std::string> texts;
        for (const base::ref_ptr_t<widget_t>& b : d.buttons())
            texts.push_back(static_cast<image_button_t*>(b.get())->text().c_str());
        return texts;
    }

    std::unique_ptr<host_t> host_;
    std::vector<std::string> launched_;
};

TEST_F(message_dialog_test_t, each_kind_has_its_buttons_left_to_right) {
    struct row_t {
        kind_t kind;
        bool comment, retry;
        std::vector<std::string> buttons;
    };
    const row_t rows[] = {
        {kind_t::bare, false, false, {}},
        {kind_t::ok, false, false, {"OK"}},
        {kind_t::ok, true, true, {"Retry", "OK"}},
        {kind_t::cancel, true, true, {"Retry", "Cancel"}},
        {kind_t::bare, true, true, {"Retry"}},
        {kind_t::ok_cancel, false, false, {"OK", "Cancel"}},
        {kind_t::progress, false, false, {"Cancel"}},
        {kind_t::password, false, false, {"OK", "Cancel"}},
        {kind_t::code_entry, false, false, {"OK", "Cancel"}},
        {kind_t::restart_choice, false, false, {"OK", "Cancel"}},
        {kind_t::wake, false, false, {"Wake up", "Cancel"}},
        {kind_t::wake_retry, false, false, {"Wake up", "Retry", "Cancel"}},
        {kind_t::wake_alt, false, false, {"Wake up", "Cancel"}},
        {kind_t::waking, false, false, {"Cancel"}},
        {kind_t::warning_accept, false, false, {"Accept (10)", "Dismiss"}},
        {kind_t::ok_retry, false, false, {"OK", "Retry"}},
        // The retry flag alone adds nothing.
        {kind_t::ok, false, true, {"OK"}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << uint32_t(row.kind) << " comment "
                                        << row.comment << " retry " << row.retry);
        message_dialog_args_t args;
        args.kind = row.kind;
        args.comment = row.comment;
        args.retry = row.retry;
        message_dialog_t* d = show(args);
        EXPECT_EQ(button_texts(*d), row.buttons);
        EXPECT_FALSE(gtk_widget_get_visible(host_->content));
        EXPECT_EQ(d->has_comment(), row.comment);
        // Parts the kind lacks read as empty.
        if (row.kind != kind_t::password) {
            EXPECT_FALSE(d->remember());
        }
        EXPECT_EQ(d->user_name(), "");
        EXPECT_EQ(d->choice(), row.kind == kind_t::restart_choice ? 1u : 0u);
        host_->dismiss();
        test::pump();
    }
}

TEST_F(message_dialog_test_t, green_retry_and_the_comment_as_typed) {
    ASSERT_TRUE(config_.store().set_text(7, base::string_t("qx.ui.comment_session"),
                                         base::string_t("true")));
    message_dialog_args_t args;
    args.kind = kind_t::ok;
    args.comment = args.retry = true;
    message_dialog_t* d = show(args);
    ASSERT_NE(d->retry_button(), nullptr);
    EXPECT_EQ(d->comment(), "");        // untouched
    EXPECT_TRUE(d->comment_setting());  // preset from the setting
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(d->comment_view()));
    gtk_text_buffer_set_text(buffer, "first line\nsecond\n\tthird", -1);
    EXPECT_EQ(d->comment(), "first line\nsecond\n\tthird");
    // The Retry is green: the middle of the button is #2E973E.
    cairo_surface_t* s = test::render(widget_gtk(*d->retry_button()));
    EXPECT_EQ(test::pixel(s, 5, 5), 0x2E973Eu);
    cairo_surface_destroy(s);

    int retries = 0, oks = 0;
    d->on_retry(message_dialog_t::handler_t([&](message_dialog_t&) { ++retries; }));
    d->on_ok(message_dialog_t::handler_t([&](message_dialog_t&) { ++oks; }));
    test::xtest_click(widget_gtk(*d->retry_button()), 1);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(oks, 0);
}

TEST_F(message_dialog_test_t, password_enter_calls_ok_with_the_typed_text) {
    message_dialog_args_t args;
    args.kind = kind_t::password;
    message_dialog_t* d = show(args);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(host_->window)), d->entry().field());
    EXPECT_EQ(gtk_entry_get_visibility(GTK_ENTRY(d->entry().field())), FALSE);
    ASSERT_NE(d->remember_box(), nullptr);
    test::xtest_click(widget_gtk(*d->remember_box()), 1);
    test::pump(20);
    EXPECT_TRUE(d->remember()) << gtk_widget_get_allocated_width(widget_gtk(*d->remember_box()));

    int calls = 0;
    std::string seen;
    bool remembered = false;
    d->on_ok(message_dialog_t::handler_t([&](message_dialog_t& self) {
        ++calls;
        seen = self.entry_text().c_str();
        remembered = self.remember();
    }));
    test::focus_widget(d->entry().field());
    for (unsigned long key : std::vector<unsigned long>{GDK_KEY_s, GDK_KEY_3, GDK_KEY_c, GDK_KEY_r})
        test::xtest_key(key);
    int position = 4;
    gtk_editable_insert_text(GTK_EDITABLE(d->entry().field()), "<t", -1, &position);
    test::xtest_key(GDK_KEY_Return);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "s3cr<t");
    EXPECT_TRUE(remembered);

    d->set_remember_enabled(false);
    EXPECT_FALSE(d->remember_box()->is_enabled());
}

TEST_F(message_dialog_test_t, code_entry_has_a_visible_entry_and_no_remember_box) {
    message_dialog_args_t args;
    args.kind = kind_t::code_entry;
    args.heading = base::string_t("Code <b>&amp;");
    message_dialog_t* d = show(args);
    EXPECT_EQ(d->remember_box(), nullptr);
    EXPECT_FALSE(d->remember());
    EXPECT_EQ(gtk_entry_get_visibility(GTK_ENTRY(d->entry().field())), TRUE);
    d->set_remember_enabled(true);  // nothing to enable
}

TEST_F(message_dialog_test_t, second_option_enables_the_credentials) {
    message_dialog_args_t args;
    args.kind = kind_t::elevation_choice;
    message_dialog_t* d = show(args);
    ASSERT_TRUE(d->user_entry() && d->password_entry());
    EXPECT_FALSE(gtk_widget_is_sensitive(d->user_entry()->field()));
    EXPECT_FALSE(gtk_widget_is_sensitive(d->password_entry()->field()));
    EXPECT_EQ(d->choice(), 1u);

    test::xtest_click(widget_gtk(*d->second_option()), 1);
    EXPECT_EQ(d->choice(), 2u);
    EXPECT_TRUE(gtk_widget_is_sensitive(d->user_entry()->field()));
    EXPECT_TRUE(gtk_widget_is_sensitive(d->password_entry()->field()));

    int oks = 0;
    d->on_ok(message_dialog_t::handler_t([&](message_dialog_t&) { ++oks; }));
    for (entry_t* e : {d->user_entry(), d->password_entry()}) {
        test::focus_widget(e->field());
        test::xtest_key(GDK_KEY_Return);
    }
    EXPECT_EQ(oks, 2);

    test::xtest_click(widget_gtk(*d->first_option()), 1);
    EXPECT_EQ(d->choice(), 1u);
    EXPECT_FALSE(gtk_widget_is_sensitive(d->user_entry()->field()));
}

TEST_F(message_dialog_test_t, terminal_entry_waits_for_the_second_option) {
    message_dialog_args_t args;
    args.kind = kind_t::terminal_choice;
    message_dialog_t* d = show(args);
    EXPECT_FALSE(gtk_widget_is_sensitive(d->entry().field()));
    test::xtest_click(widget_gtk(*d->second_option()), 1);
    EXPECT_TRUE(gtk_widget_is_sensitive(d->entry().field()));
}

TEST_F(message_dialog_test_t, retry_of_wake_retry_is_the_ok_slot) {
    message_dialog_args_t args;
    args.kind = kind_t::wake_retry;
    message_dialog_t* d = show(args);
    int oks = 0, retries = 0, wakes = 0;
    d->on_ok(message_dialog_t::handler_t([&](message_dialog_t&) { ++oks; }));
    d->on_retry(message_dialog_t::handler_t([&](message_dialog_t&) { ++retries; }));
    d->on_wake(message_dialog_t::handler_t([&](message_dialog_t&) { ++wakes; }));
    test::xtest_click(widget_gtk(*d->ok_button()), 1);
    test::xtest_click(widget_gtk(*d->wake_button()), 1);
    // No Cancel handler: its button does nothing.
    test::xtest_click(widget_gtk(*d->cancel_button()), 1);
    EXPECT_EQ(oks, 1);
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(wakes, 1);
}

TEST_F(message_dialog_test_t, a_handler_that_dismisses_gives_the_host_its_content_back) {
    message_dialog_args_t args;
    args.kind = kind_t::ok_cancel;
    message_dialog_t* d = show(args);
    d->on_cancel(message_dialog_t::handler_t([](message_dialog_t& self) { self.dismiss(); }));
    test::xtest_click(widget_gtk(*d->cancel_button()), 1);
    test::pump(20);
    EXPECT_TRUE(gtk_widget_get_visible(host_->content));
    EXPECT_EQ(host_->shown_panel(), nullptr);
}

class warning_test_t : public message_dialog_test_t {
protected:
    void prepare(message_dialog_t& d) override {
        first_text_ = d.ok_button()->text().c_str();
        // No tick while a loaded run still shows the dialog; the test
        // starts the short steps itself.
        d.set_tick_interval_ms(600000);
    }
    std::string first_text_;
};

TEST_F(warning_test_t, accept_counts_down_and_needs_the_agreement) {
    message_dialog_args_t args;
    args.kind = kind_t::warning_accept;
    message_dialog_t* d = show(args);
    image_button_t* accept = d->ok_button();
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(d->illustration() && d->warning_link() && d->agreement_box());
    EXPECT_FALSE(accept->is_enabled());
    std::vector<std::string> texts{accept->text().c_str()};
    d->set_tick_interval_ms(40);
    ASSERT_TRUE(test::pump_until([&] {
        if (texts.back() != accept->text().c_str())
            texts.push_back(accept->text().c_str());
        if (d->countdown() == 5 && !d->agreement_box()->checked())
            d->agreement_box()->set_checked(true);  // checked halfway
        if (d->countdown() > 0) {
            EXPECT_FALSE(accept->is_enabled());
        }
        return d->countdown() <= 0;
    }));
    EXPECT_EQ(first_text_, "Accept (10)");
    EXPECT_EQ(texts.front(), "Accept (10)");
    EXPECT_EQ(texts.back(), "Accept");
    // A loaded run may take several ticks in one pass, so not every step is
    // seen; those seen count down.
    int previous = 11;
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        int n = 0;
        ASSERT_EQ(sscanf(texts[i].c_str(), "Accept (%d)", &n), 1) << texts[i];
        EXPECT_LT(n, previous) << texts[i];
        previous = n;
    }
    EXPECT_FALSE(d->countdown_running());
    // The box was set without its handler: the next toggle updates Accept.
    // A click sent while a loaded run still lays the dialog out can miss
    // the box: it is sent again until the box follows (three tries).
    const auto click_until = [&](bool checked) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            test::xtest_click(widget_gtk(*d->agreement_box()), 1);
            if (test::pump_until([&] { return d->agreement_box()->checked() == checked; }, 1500))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(click_until(false));
    EXPECT_FALSE(accept->is_enabled());
    EXPECT_TRUE(click_until(true));
    EXPECT_TRUE(accept->is_enabled());
    // The two pictures alternate in the icon column.
    EXPECT_EQ(d->illustration()->count(), 2u);
    EXPECT_TRUE(d->illustration()->timer_running());
}

TEST_F(warning_test_t, empty_message_still_builds_the_agreement) {
    message_dialog_t d(*app_, [] {
        message_dialog_args_t a;
        a.kind = kind_t::warning_accept;
        return a;
    }());
    EXPECT_NE(d.agreement_box(), nullptr);
    EXPECT_NE(d.warning_link(), nullptr);
    EXPECT_NE(d.illustration(), nullptr);
    EXPECT_FALSE(d.ok_button()->is_enabled());
}

TEST_F(warning_test_t, dismissed_mid_countdown_no_tick_runs_afterwards) {
    message_dialog_args_t args;
    args.kind = kind_t::warning_accept;
    message_dialog_t* d = show(args);
    d->set_tick_interval_ms(40);
    ASSERT_TRUE(test::pump_until([&] { return d->countdown() <= 8; }));
    d->on_cancel(message_dialog_t::handler_t([](message_dialog_t& self) { self.dismiss(); }));
    test::xtest_click(widget_gtk(*d->cancel_button()), 1);
    test::pump(150);  // several intervals: a late tick would touch freed memory
    EXPECT_EQ(host_->shown_panel(), nullptr);
}

TEST_F(message_dialog_test_t, one_real_second_per_step) {
    message_dialog_args_t args;
    args.kind = kind_t::warning_accept;
    // A loaded machine only makes the first step later: the bound is from
    // below.
    const gint64 start = g_get_monotonic_time();
    message_dialog_t* d = show(args);
    ASSERT_TRUE(test::pump_until([&] { return d->countdown() <= 9; }, 30000));
    EXPECT_GE(g_get_monotonic_time() - start, 950 * 1000) << "a step takes a real second";
    EXPECT_EQ(std::string(d->ok_button()->text().c_str()),
              "Accept (" + std::to_string(d->countdown()) + ")");
}

TEST_F(message_dialog_test_t, help_picture_opens_web_links_only) {
    struct row_t {
        const char* link;
        bool opened;
    };
    for (const row_t& row : {row_t{"https://example.com/help", true},
                             row_t{"file:///etc/passwd", false}, row_t{"javascript:x", false}}) {
        SCOPED_TRACE(row.link);
        launched_.clear();
        message_dialog_args_t args;
        args.kind = kind_t::ok;
        args.subtext = base::string_t("More about it");
        args.help_link = base::string_t(row.link);
        message_dialog_t* d = show(args);
        test::xtest_click(widget_gtk(d->help_picture()), 1);
        EXPECT_EQ(launched_.size(), row.opened ? 1u : 0u);
        if (row.opened && !launched_.empty()) {
            EXPECT_EQ(launched_[0], row.link);
        }
        host_->dismiss();
        test::pump();
    }
}

TEST_F(message_dialog_test_t, warning_link_is_tracked) {
    message_dialog_args_t args;
    args.kind = kind_t::warning_accept;
    message_dialog_t* d = show(args);
    test::xtest_click(widget_gtk(d->warning_link()->event_box()), 1);
    ASSERT_EQ(launched_.size(), 1u);
    const std::string& link = launched_[0];  // the language depends on LANG
    EXPECT_EQ(link.rfind("https://www.quenlix.com/", 0), 0u) << link;
    const std::string tail = "/scam-warning?utm_medium=app&utm_source=qxlinux";
    ASSERT_GE(link.size(), tail.size());
    EXPECT_EQ(link.substr(link.size() - tail.size()), tail);
}

// Relative luminance of 0xRRGGBB, for contrast ratios as WCAG defines them.
double luminance(uint32_t rgb) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double c = double((rgb >> (16 - 8 * i)) & 0xff) / 255.0;
        sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

// The scam link is what a wary user should follow: its strokes, as drawn,
// stand out from the card at least as far as body text must (4.5:1). A
// hairline face in grey never got darker than #909090 on #fafafa.
TEST_F(warning_test_t, warning_link_is_drawn_readable) {
    message_dialog_args_t args;
    args.kind = kind_t::warning_accept;
    message_dialog_t* d = show(args);
    GtkWidget* link = widget_gtk(d->warning_link()->event_box());
    int left = 0, top = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(link, host_->root, 0, 0, &left, &top));
    cairo_surface_t* shot = test::render(host_->root);
    const int w = gtk_widget_get_allocated_width(link), h = gtk_widget_get_allocated_height(link);
    const uint32_t background = test::pixel(shot, left + w - 1, top + h / 2);
    double darkest = 1.0;
    for (int y = top; y < top + h; ++y)
        for (int x = left; x < left + w; ++x)
            darkest = std::min(darkest, luminance(test::pixel(shot, x, y)));
    cairo_surface_destroy(shot);
    EXPECT_GE((luminance(background) + 0.05) / (darkest + 0.05), 4.5);
}

// Clicks on the dialog's message tile, in order.
class clicked_table_t : public ::test::message_table_t {
public:
    std::vector<std::string> log;
    void dismiss_channel(uint32_t channel) override {
        log.push_back("dismiss " + std::to_string(channel));
    }
    void report_interaction(uint8_t event, const inapp_message_t& message) override {
        log.push_back("report " + std::to_string(event) + " " + message.id.c_str());
    }
};

// The dialog's message is a tile of channel 102 that its own buttons
// close: the message's close corner is left off, so a click on the top
// right corner opens the link like any other click and nothing dismisses
// the message.
TEST_F(message_dialog_test_t, in_app_message_is_a_tile_under_the_card) {
    clicked_table_t store;
    inapp_message_t message;
    message.id = base::string_t("m102");
    message.channel = 102;
    message.title = base::string_t("News");
    message.text = base::string_t("A new version");
    message.link = base::string_t("https://example.com/news");
    message.display_flags = message_tile_t::close_corner;
    message.width = 500;
    message.height = 120;
    store.put(102, message);
    message_dialog_args_t args;
    args.kind = kind_t::ok;
    message_dialog_t* d = show(args);
    d->attach_message(store);
    test::pump(50);
    message_tile_t* tile = d->message_tile();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->message().title, "News");
    EXPECT_FALSE(tile->closable());
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tile->title_label())), "News");
    GtkWidget* tile_widget = widget_gtk(*tile);
    ASSERT_TRUE(
        test::pump_until([&] { return gtk_widget_get_allocated_width(tile_widget) == 500; }));
    EXPECT_EQ(gtk_widget_get_allocated_height(tile_widget), 120);
    test::write_screenshot(host_->window, "message_dialog_in_app_tile");

    test::xtest_move(tile_widget, 500 - 12, 12);
    test::xtest_button(1, true);
    test::xtest_button(1, false);
    ASSERT_TRUE(test::pump_until([&] { return store.log.size() >= 1; }));
    test::pump(20);
    EXPECT_EQ(store.log, std::vector<std::string>{"report 1 m102"});
    EXPECT_EQ(launched_, std::vector<std::string>{"https://example.com/news"});
    EXPECT_TRUE(gtk_widget_get_visible(tile_widget));

    // A second attach replaces the tile; without a message it stays empty.
    ::test::message_table_t empty;
    d->attach_message(empty);
    test::pump(20);
    ASSERT_NE(d->message_tile(), nullptr);
    EXPECT_NE(d->message_tile(), tile);
    EXPECT_EQ(d->message_tile()->message().title, "");
    EXPECT_FALSE(gtk_widget_get_visible(d->message_tile()->title_label()));
    host_.reset();  // the dialog goes before the sources
}

// The role's start-up: web links go through the desktop launcher, which
// refuses what is not a link to open.
TEST_F(message_dialog_test_t, role_start_up_opens_links_through_the_launcher) {
    struct opener_t : app::uri_opener_t {
        std::vector<std::string> opened;
        void open(const base::string_t& uri) override { opened.push_back(uri.c_str()); }
    } opener;
    app::uri_opener_t* previous = app::set_uri_opener(&opener);
    app::gui_role_start_t start(*app_);
    EXPECT_TRUE(app_->launch_uri(base::string_t("https://example.com/")));
    EXPECT_FALSE(app_->launch_uri(base::string_t("javascript:alert(1)")));
    app::set_uri_opener(previous);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/"});
}

}  // namespace
}  // namespace ui
