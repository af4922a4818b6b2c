// The session status popover over a recording session: identity colours,
// permission rows (supported and allowed, the clipboard-files fallback,
// empty and short lists), the system information asked for on each
// showing and delivered from the GUI thread or another one, the
// unavailable forms, peer texts shown literally, and the delayed hide.
#include "ui/panels/status_popover.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/label.h"

namespace ui::panels {
namespace {

using popover_t = session_status_popover_t;

class recording_listener_t final : public i_status_popover_listener_t {
public:
    void request_system_information(i_system_info_receiver_t* receiver) override {
        ++requests;
        last_receiver = receiver;
        if (answer)
            receiver->update_system_info(&*answer, flags);
    }
    bool system_information_allowed() override { return allowed; }
    uint64_t capabilities() override { return caps; }

    uint32_t requests = 0;
    i_system_info_receiver_t* last_receiver = nullptr;
    std::optional<prot::sysinfo_record_t> answer;  // given at once when set
    uint32_t flags = 0;
    bool allowed = true;
    uint64_t caps = uint64_t(1) << popover_t::clipboard_files_capability;
};

prot::sysinfo_record_t sample_record() {
    prot::sysinfo_record_t r;
    r.texts = {"Board X1", "pc-17", "alice", "", "Linux 6.1", "2.4.0", ""};
    r.bit_width = 64;
    r.memory = uint64_t(16) << 30;
    r.processors = {{"CPU A", 4, {}}, {"CPU B", 2, {}}};
    r.monitors = {{"Dell U2415", 1920, 1200}};
    r.adapters = {{"eth0", "00:11:22:33:44:55", "10.0.0.5", "255.255.255.0", "10.0.0.1", "10.0.0.1",
                   "10.0.0.1"}};
    return r;
}

std::string text_of(label_t& label) { return gtk_label_get_text(label_gtk(label)); }

// The label's colour attribute in lower case ("" when none was set).
std::string colour_of(label_t& label) {
    std::string attr = label.foreground_attr.c_str();
    std::transform(attr.begin(), attr.end(), attr.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return attr;
}

bool has_colour(label_t& label, const char* colour) {
    return colour_of(label).find(colour) != std::string::npos;
}

class status_popover_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        popover_ = new popover_t(*app_);
        popover_->build();
        anchor_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        anchor_ = gtk_button_new_with_label("status");
        gtk_container_add(GTK_CONTAINER(anchor_window_), anchor_);
        gtk_window_move(GTK_WINDOW(anchor_window_), 40, 30);
        gtk_widget_show_all(anchor_window_);
        test::pump_until([this] { return gtk_widget_get_mapped(anchor_); });
        test::pump();
    }
    void TearDown() override {
        popover_.reset();
        if (anchor_window_)
            gtk_widget_destroy(anchor_window_);
        test::gui_app_test_t::TearDown();
    }

    int window_height() {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(widget_gtk(*popover_)), &w, &h);
        return h;
    }
    bool section_visible() { return gtk_widget_get_visible(widget_gtk(popover_->system_info())); }
    std::string version() { return text_of(popover_->status_row(popover_t::version_row).name()); }

    base::ref_ptr_t<popover_t> popover_;
    GtkWidget* anchor_window_ = nullptr;
    GtkWidget* anchor_ = nullptr;
    recording_listener_t listener_;
};

constexpr uint32_t allowed = popover_t::allowed_bit | popover_t::supported_bit;
constexpr uint32_t allowed_unsupported = popover_t::allowed_bit;
constexpr uint32_t forbidden = popover_t::supported_bit;

TEST_F(status_popover_test_t, identity_colours_and_permission_rows) {
    struct case_t {
        const char* name;
        bool verified;
        bool files_capability;
        std::vector<uint32_t> permissions;  // indexed by permission number
        const char* identity_text;
        const char* colour;
        std::vector<bool> on;  // by permission_row_t
        const char* input_text;
    };
    const std::vector<uint32_t> all_allowed(13, allowed);
    std::vector<uint32_t> input_unsupported = all_allowed;
    input_unsupported[0] = allowed_unsupported;
    // Clipboard allowed, clipboard files (12) forbidden.
    std::vector<uint32_t> files_forbidden = all_allowed;
    files_forbidden[12] = forbidden;
    const std::vector<bool> every(popover_t::permission_rows, true);
    std::vector<bool> no_input = every;
    no_input[popover_t::input_row] = false;
    std::vector<bool> no_files = every;
    no_files[popover_t::clipboard_files_row] = false;
    const case_t cases[] = {
        {"unverified", false, true, all_allowed, "Identity not verified", "#ec1c24", every,
         "Keyboard and mouse is allowed"},
        {"verified", true, true, all_allowed, "Identity verified", "#2e973e", every,
         "Keyboard and mouse is allowed"},
        {"allowed but not supported", true, true, input_unsupported, "Identity verified", "#2e973e",
         no_input, "Keyboard and mouse is not allowed"},
        {"own clipboard-files permission", true, true, files_forbidden, "Identity verified",
         "#2e973e", no_files, "Keyboard and mouse is allowed"},
        {"no capability 38: the clipboard's state", true, false, files_forbidden,
         "Identity verified", "#2e973e", every, "Keyboard and mouse is allowed"},
    };
    popover_->set_listener(&listener_);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        listener_.caps =
            c.files_capability ? uint64_t(1) << popover_t::clipboard_files_capability : 0;
        popover_->set_identity({c.verified, 123456789, base::string_t("office")}, c.permissions);
        info_row_t& identity = popover_->status_row(popover_t::identity_row);
        EXPECT_EQ(text_of(identity.name()), c.identity_text);
        EXPECT_EQ(text_of(popover_->status_row(popover_t::client_id_row).name()), "123456789");
        EXPECT_EQ(text_of(popover_->status_row(popover_t::alias_row).name()), "office");
        for (label_t* label : {&identity.name(), &identity.value(),
                               &popover_->status_row(popover_t::time_row).name(),
                               &popover_->status_row(popover_t::time_row).value()})
            EXPECT_TRUE(has_colour(*label, c.colour)) << colour_of(*label);
        for (uint32_t row = 0; row < popover_t::permission_rows; ++row) {
            EXPECT_EQ(popover_->permission_on(row), c.on[row]) << "row " << row;
            EXPECT_TRUE(
                has_colour(popover_->permission_row(row).name(), c.on[row] ? "#000000" : "#999999"))
                << "row " << row;
        }
        EXPECT_EQ(text_of(popover_->permission_row(popover_t::input_row).name()), c.input_text);
    }
}

TEST_F(status_popover_test_t, empty_and_short_permission_lists_change_no_row_past_their_end) {
    popover_->set_listener(&listener_);
    popover_->set_identity({true, 1, base::string_t("a")}, std::vector<uint32_t>(13, allowed));
    const std::string vpn_before = text_of(popover_->permission_row(popover_t::vpn_row).name());

    // Empty: every row as it was.
    popover_->set_identity({true, 1, base::string_t("a")}, {});
    for (uint32_t row = 0; row < popover_t::permission_rows; ++row)
        EXPECT_TRUE(popover_->permission_on(row)) << row;

    // Three words (input, audio, clipboard): the rows reading them change,
    // the first row past the end stops the update.
    popover_->set_identity({true, 1, base::string_t("a")}, {forbidden, forbidden, forbidden});
    EXPECT_FALSE(popover_->permission_on(popover_t::input_row));
    EXPECT_FALSE(popover_->permission_on(popover_t::clipboard_row));
    EXPECT_TRUE(popover_->permission_on(popover_t::clipboard_files_row));
    EXPECT_TRUE(popover_->permission_on(popover_t::vpn_row));
    EXPECT_EQ(text_of(popover_->permission_row(popover_t::vpn_row).name()), vpn_before);
}

TEST_F(status_popover_test_t, showing_asks_for_system_information_only_with_a_listener) {
    popover_->set_system_info_supported(true);
    // No listener: shown, nothing asked, no section.
    popover_->show_below(anchor_);
    EXPECT_TRUE(popover_->is_shown());
    EXPECT_EQ(listener_.requests, 0u);
    EXPECT_FALSE(section_visible());
    popover_->hide();

    // With one: each showing asks once; an answer given at once stays.
    listener_.answer = sample_record();
    popover_->set_listener(&listener_);
    popover_->show_below(anchor_);
    EXPECT_EQ(listener_.requests, 1u);
    EXPECT_EQ(listener_.last_receiver, static_cast<i_system_info_receiver_t*>(popover_.get()));
    EXPECT_TRUE(section_visible());
    EXPECT_EQ(popover_->system_info().row_count(), 20u);
    EXPECT_EQ(version(), "2.4.0");
    test::pump_until([this] { return window_height() == system_info_view_t::available_height; });
    EXPECT_EQ(window_height(), system_info_view_t::available_height);

    // Directly under the anchor, left edges aligned.
    test::pump();
    int ax = 0, ay = 0, px = 0, py = 0;
    gdk_window_get_origin(gtk_widget_get_window(anchor_), &ax, &ay);
    GtkAllocation a;
    gtk_widget_get_allocation(anchor_, &a);
    gtk_window_get_position(GTK_WINDOW(widget_gtk(*popover_)), &px, &py);
    EXPECT_EQ(px, ax + a.x);
    EXPECT_EQ(py, ay + a.y + a.height);
    test::expect_golden_screenshot(widget_gtk(*popover_), QX_UI_PANELS_GOLDEN_DIR,
                                   "status_popover");

    // Shown again without an answer: the section is empty until one comes.
    listener_.answer.reset();
    popover_->hide();
    popover_->show_below(anchor_);
    EXPECT_EQ(listener_.requests, 2u);
    EXPECT_FALSE(section_visible());

    // After the session went, a late answer changes nothing.
    popover_->set_listener(nullptr);
    const prot::sysinfo_record_t late = sample_record();
    popover_->update_system_info(&late, 0);
    EXPECT_FALSE(section_visible());
}

TEST_F(status_popover_test_t, unavailable_information_shows_n_a_and_the_small_window) {
    struct case_t {
        const char* name;
        bool supported;
        bool allowed;
        uint32_t flags;
        bool shown;
    };
    const case_t cases[] = {
        {"available", true, true, 0, true},
        {"fill failed (bit 0)", true, true, 1, false},
        {"feature off (bit 1)", true, true, 2, false},
        {"higher bits only", true, true, 4, true},
        {"not allowed", true, false, 0, false},
        {"not supported", false, true, 0, false},
    };
    popover_->set_listener(&listener_);
    const prot::sysinfo_record_t record = sample_record();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        popover_->set_system_info_supported(c.supported);
        listener_.allowed = c.allowed;
        popover_->show_below(anchor_);
        popover_->update_system_info(&record, c.flags);
        EXPECT_EQ(section_visible(), c.shown);
        EXPECT_EQ(version(), c.shown ? "2.4.0" : "n/a");
        const int height =
            c.shown ? system_info_view_t::available_height : system_info_view_t::unavailable_height;
        EXPECT_TRUE(test::pump_until([&] { return window_height() == height; }, 2000))
            << window_height();
        popover_->hide();
    }
    // An empty version is n/a, a version of spaces an empty text.
    popover_->set_system_info_supported(true);
    listener_.allowed = true;
    prot::sysinfo_record_t empty_version = record;
    empty_version.texts[prot::sysinfo_record_t::version] = "";
    popover_->update_system_info(&empty_version, 0);
    EXPECT_EQ(version(), "n/a");
    empty_version.texts[prot::sysinfo_record_t::version] = "   ";
    popover_->update_system_info(&empty_version, 0);
    EXPECT_EQ(version(), "");
}

// Until the peer answers, the status and permission rows are in view at
// the small height, also after an answer had made the window tall; the
// answer then makes it tall again.
TEST_F(status_popover_test_t, before_the_answer_the_status_rows_are_in_view) {
    popover_->set_listener(&listener_);
    popover_->set_system_info_supported(true);
    listener_.allowed = true;
    const prot::sysinfo_record_t record = sample_record();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        popover_->show_below(anchor_);
        EXPECT_TRUE(test::pump_until(
            [&] { return window_height() == system_info_view_t::unavailable_height; }, 2000))
            << window_height();
        popover_->update_system_info(&record, 0);
        EXPECT_TRUE(test::pump_until(
            [&] { return window_height() == system_info_view_t::available_height; }, 2000))
            << window_height();
        popover_->hide();
    }
}

// Below the anchor and left-aligned with it, except where that would run
// past the screen's right edge: then it ends at that edge, also once the
// answer's rows have made it wider.
TEST_F(status_popover_test_t, the_window_stays_on_the_screen_near_its_right_edge) {
    popover_->set_listener(&listener_);
    popover_->set_system_info_supported(true);
    prot::sysinfo_record_t wide = sample_record();
    wide.texts[prot::sysinfo_record_t::computer_name] = std::string(200, 'W').c_str();
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    GtkWidget* window = widget_gtk(*popover_);
    const auto origin = [&] {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        return std::make_pair(x, y);
    };
    const auto anchor_origin = [&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(anchor_), &x, &y);
        GtkAllocation a;
        gtk_widget_get_allocation(anchor_, &a);
        return std::make_pair(x + a.x, y + a.y + a.height);
    };
    struct case_t {
        const char* name;
        int anchor_x;
        bool at_right_edge;
    };
    const case_t cases[] = {{"left", 40, false}, {"right", screen.width - 120, true}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        gtk_window_move(GTK_WINDOW(anchor_window_), c.anchor_x, 30);
        ASSERT_TRUE(test::pump_until([&] { return anchor_origin().first >= c.anchor_x; }));
        popover_->show_below(anchor_);
        test::pump();
        for (const bool answered : {false, true}) {
            SCOPED_TRACE(answered ? "answered" : "asked");
            if (answered) {
                popover_->update_system_info(&wide, 0);
                ASSERT_TRUE(test::pump_until(
                    [&] { return window_height() == system_info_view_t::available_height; }));
            }
            int x = 0, y = 0, w = 0;
            // The window manager's size and place settle one after the other.
            const bool placed = test::pump_until([&] {
                std::tie(x, y) = origin();
                w = gtk_widget_get_allocated_width(window);
                return c.at_right_edge ? x + w == screen.x + screen.width
                                       : x == anchor_origin().first;
            });
            EXPECT_TRUE(placed) << x << "+" << w;
            EXPECT_GE(w, popover_t::width);
            EXPECT_LE(w, screen.width);
            EXPECT_EQ(y, anchor_origin().second);
        }
        popover_->hide();
    }
}

TEST_F(status_popover_test_t, an_answer_from_the_session_thread_waits_until_it_is_shown) {
    popover_->set_listener(&listener_);
    popover_->set_system_info_supported(true);
    popover_->show_below(anchor_);
    std::atomic<bool> returned{false};
    std::thread session([&] {
        const prot::sysinfo_record_t record = sample_record();  // gone after the call
        popover_->update_system_info(&record, 0);
        returned = true;
    });
    EXPECT_TRUE(test::pump_until([&] { return returned.load(); }));
    session.join();
    EXPECT_TRUE(section_visible());
    EXPECT_EQ(popover_->system_info().row_count(), 20u);

    // The session ending with a request open hides the popover.
    std::thread ending([&] { popover_->hide(); });
    ending.join();
    EXPECT_TRUE(test::pump_until([&] { return !popover_->is_shown(); }));
}

TEST_F(status_popover_test_t, peer_texts_are_shown_literally_and_cut) {
    popover_->set_listener(&listener_);
    popover_->set_identity({false, 7, base::string_t("<b>&amp; x")}, {});
    EXPECT_EQ(text_of(popover_->status_row(popover_t::alias_row).name()), "<b>&amp; x");
    const std::string huge(1 << 20, 'n');
    popover_->set_identity({false, 7, base::string_t(huge.c_str())}, {});
    const std::string shown = text_of(popover_->status_row(popover_t::alias_row).name());
    EXPECT_EQ(shown, std::string(max_peer_text, 'n') + "\xE2\x80\xA6");
    // Wrapped in its column: the popup keeps the width of a short alias.
    popover_->show_below(anchor_);
    ASSERT_TRUE(test::pump_until([&] { return popover_->is_shown(); }));
    test::pump();
    EXPECT_LE(gtk_widget_get_allocated_width(widget_gtk(*popover_)), 1000);
}

TEST_F(status_popover_test_t, leaving_hides_after_the_delay_unless_the_pointer_comes_back) {
    popover_->show_below(anchor_);
    GtkWidget* window = widget_gtk(*popover_);
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(window); }));
    const auto crossing = [&](GdkEventType type, GdkNotifyType detail) {
        GdkEvent* event = gdk_event_new(type);
        event->crossing.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->crossing.detail = detail;
        gtk_widget_event(window, event);
        gdk_event_free(event);
    };
    // Into a child of the window: not leaving.
    crossing(GDK_LEAVE_NOTIFY, GDK_NOTIFY_INFERIOR);
    EXPECT_FALSE(popover_->hide_pending());
    // Out and back in before the delay: stays.
    crossing(GDK_LEAVE_NOTIFY, GDK_NOTIFY_NONLINEAR);
    EXPECT_TRUE(popover_->hide_pending());
    EXPECT_TRUE(popover_->is_shown());
    crossing(GDK_ENTER_NOTIFY, GDK_NOTIFY_NONLINEAR);
    EXPECT_FALSE(popover_->hide_pending());
    test::pump(popover_t::hide_delay_ms + 200);
    EXPECT_TRUE(popover_->is_shown());
    // Out for good: hidden.
    crossing(GDK_LEAVE_NOTIFY, GDK_NOTIFY_NONLINEAR);
    EXPECT_TRUE(test::pump_until([&] { return !popover_->is_shown(); }));
    EXPECT_FALSE(popover_->hide_pending());
}

TEST_F(status_popover_test_t, privacy_and_session_time_texts) {
    popover_->set_privacy(true);
    info_row_t& privacy = popover_->status_row(popover_t::privacy_row);
    EXPECT_EQ(text_of(privacy.name()), "Privacy Mode on remote screen activated");
    EXPECT_TRUE(has_colour(privacy.name(), "#2e973e"));
    popover_->set_privacy(false);
    EXPECT_EQ(text_of(privacy.name()), "Privacy Mode on remote screen deactivated");
    EXPECT_TRUE(has_colour(privacy.name(), "#000000"));
    popover_->set_remote_time(base::string_t("00 : 05 : 17"));
    EXPECT_EQ(text_of(popover_->status_row(popover_t::time_row).name()),
              "Session time: 00 : 05 : 17");
}

}  // namespace
}  // namespace ui::panels
