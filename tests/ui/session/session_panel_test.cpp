// The accept page's permission tiles, its "more..." pop-up of check buttons,
// its profile menu and its transfer view with the clipboard's file offer,
// on the test's own Xvfb: scripted backend sessions behind real accept
// items, the local user clicking through XTest.
#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "prot/transfer_packets.h"
#include "service/admission/permission_profile.h"
#include "session/file_transfer/elements.h"
#include "tests/ui/session/helpers/scripted_backend.h"
#include "tests/ui/ui_fixture.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/file_op_item.h"
#include "ui/gui_app.h"
#include "ui/popup_menu.h"
#include "ui/session/accept_window.h"
#include "ui/session/session_panel.h"

// After gtest: Xlib's macros would break its headers.
#include <gdk/gdkx.h>

namespace ui::session {
namespace {

using test::scripted_backend_session_t;
using item_ref_t = base::ref_ptr_t<service::accept_item_t>;
using tile_t = session_panel_t::tile_t;

constexpr uint32_t desktop_channels = 0x3D;
constexpr uint32_t file_transfer_channels = 0x0A;
constexpr uint32_t user_layer = 7;

// Every permission granted and changeable, switching allowed.
service::permission_profile_t open_profile() {
    service::permission_profile_t p;
    for (uint32_t i = 0; i < service::permission_count; ++i) {
        p.set_permission(i, true);
        p.set_changeable(i, true);
    }
    p.set_can_switch_profile(true);
    return p;
}

std::vector<uint32_t> all_free() {
    return std::vector<uint32_t>(service::permission_count, service::permission_free);
}

class session_panel_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        // An item's chat model belongs to the app's GUI thread: the last
        // item goes before the app does.
        item_.reset();
        window_.reset();
        test::gui_app_test_t::TearDown();
    }
    void set_features(bool file_manager, bool tcp, bool vpn) {
        auto& store = config_.store();
        ASSERT_TRUE(store.set_text(user_layer, "qx.features.file_manager",
                                   file_manager ? "true" : "false"));
        ASSERT_TRUE(store.set_text(user_layer, "qx.features.tcp_tun", tcp ? "true" : "false"));
        ASSERT_TRUE(store.set_text(user_layer, "qx.features.vpn", vpn ? "true" : "false"));
    }
    // A window with one page for `session`, shown at (0, 0).
    session_panel_t& open_page(scripted_backend_session_t& session, uint32_t uid = 1000) {
        window_ = std::make_unique<accept_window_t>(*app_, backend_, uid);
        window_->create();
        gtk_window_resize(GTK_WINDOW(window_->window()), 760, 520);
        gtk_window_move(GTK_WINDOW(window_->window()), 0, 0);
        item_ = window_->add_session(session);
        EXPECT_TRUE(item_);
        test::pump(50);
        EXPECT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(window_->window()); }));
        return *window_->panel(0);
    }
    void click_tile(session_panel_t& panel, tile_t which) {
        GtkWidget* w = widget_gtk(panel.tile(which));
        ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(w); }));
        test::xtest_click(w, 1);
        test::pump(30);
    }
    // Opens the pop-up by pointing at "more..." as the user would, then
    // clicks the row.
    void click_check(session_panel_t& panel, uint32_t index) {
        if (!panel.more_popup_shown()) {
            ASSERT_NE(panel.more_link(), nullptr);
            test::xtest_move(panel.more_link(), 3, 3);
            ASSERT_TRUE(test::pump_until([&] { return panel.more_popup_shown(); }));
        }
        GtkWidget* w = widget_gtk(*panel.permission_check(index));
        ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(w); }));
        test::xtest_click(w, 1);
        test::pump(30);
    }

    test::recording_backend_app_t backend_;
    std::unique_ptr<accept_window_t> window_;
    item_ref_t item_;
};

TEST_F(session_panel_test_t, layout_follows_the_request_and_the_feature_switches) {
    using place_t = std::pair<int, int>;  // column, row
    const struct {
        const char* name;
        uint32_t channels;
        bool file_manager, tcp, vpn;
        std::map<tile_t, place_t> tiles;
        bool more_link;
        std::vector<uint32_t> rows;  // the pop-up's rows in order
    } cases[] = {
        {"desktop, all on",
         desktop_channels,
         true,
         true,
         true,
         {{tile_t::tile_control, {0, 0}},
          {tile_t::tile_clipboard, {1, 0}},
          {tile_t::tile_sound, {2, 0}},
          {tile_t::tile_file_manager, {3, 0}},
          {tile_t::tile_whiteboard, {4, 0}},
          {tile_t::tile_record, {0, 1}},
          {tile_t::tile_privacy, {1, 1}}},
         true,
         {1, 0, 13, 11, 3, 6, 2, 12, 14, 15, 8, 5, 9, 10, 7}},
        {"desktop, file manager off",
         desktop_channels,
         false,
         true,
         true,
         {{tile_t::tile_control, {0, 0}},
          {tile_t::tile_clipboard, {1, 0}},
          {tile_t::tile_sound, {2, 0}},
          {tile_t::tile_whiteboard, {3, 0}},
          {tile_t::tile_record, {0, 1}},
          {tile_t::tile_privacy, {1, 1}}},
         true,
         {1, 0, 13, 11, 3, 6, 2, 14, 15, 8, 9, 10, 7}},
        {"file transfer, all on",
         file_transfer_channels,
         true,
         true,
         true,
         {{tile_t::tile_file_manager, {0, 0}},
          {tile_t::tile_tcp_tunnel, {1, 0}},
          {tile_t::tile_vpn, {2, 0}}},
         true,
         {14, 5, 9, 10}},
        {"file transfer, VPN off",
         file_transfer_channels,
         true,
         true,
         false,
         {{tile_t::tile_file_manager, {0, 0}}, {tile_t::tile_tcp_tunnel, {1, 0}}},
         true,
         {14, 5, 9}},
        {"file transfer, file manager off",
         file_transfer_channels,
         false,
         true,
         true,
         {},
         false,
         {14, 9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_features(c.file_manager, c.tcp, c.vpn);
        scripted_backend_session_t session(5, "5", "ann", c.channels);
        session_panel_t& panel = open_page(session);
        for (uint32_t t = 0; t < session_panel_t::tile_count; ++t) {
            SCOPED_TRACE(t);
            GtkWidget* w = widget_gtk(panel.tile(tile_t(t)));
            const auto want = c.tiles.find(tile_t(t));
            const bool in_grid = gtk_widget_get_parent(w) == panel.permission_grid();
            ASSERT_EQ(in_grid, want != c.tiles.end());
            if (!in_grid)
                continue;
            int column = -1, row = -1;
            gtk_container_child_get(GTK_CONTAINER(panel.permission_grid()), w, "left-attach",
                                    &column, "top-attach", &row, nullptr);
            EXPECT_EQ(place_t(column, row), want->second);
            EXPECT_TRUE(gtk_widget_get_mapped(w));
        }
        EXPECT_EQ(panel.more_link() != nullptr, c.more_link);
        std::vector<uint32_t> rows;
        for (uint32_t index : {1, 0, 13, 11, 3, 6, 2, 12, 14, 15, 8, 5, 9, 10, 7})
            if (panel.permission_row_packed(index))
                rows.push_back(index);
        EXPECT_EQ(rows, c.rows);
        // Every offered permission has its check button, packed or not.
        for (uint32_t i = 0; i < service::permission_count; ++i)
            EXPECT_EQ(panel.permission_check(i) != nullptr, i != 4 && i != 16) << i;
        if (c.channels == desktop_channels && c.file_manager)
            test::write_screenshot(window_->window(), "accept_permissions_desktop");
        window_.reset();
        test::pump();
    }
}

TEST_F(session_panel_test_t, tiles_and_check_buttons_switch_the_session_and_stay_in_step) {
    scripted_backend_session_t session(5, "5", "ann");
    for (bool& a : session.allowed)
        a = true;
    session_panel_t& panel = open_page(session);
    item_->report_profiles({"_default"}, open_profile(), "_default", all_free());
    test::pump(30);
    session.take();

    const std::vector<uint32_t> dependents = {13, 11, 3, 6};
    struct step_t {
        const char* name;
        bool tile;  // a tile click, else a check button of the pop-up
        uint32_t which;
        std::vector<std::string> calls;
        uint32_t permission;  // whose tile and check button are compared
        bool on;
        bool dependents_enabled;
    };
    const step_t steps[] = {
        {"sound tile off", true, tile_t::tile_sound, {"set_permission 1 0"}, 1, false, true},
        {"control unchecked greys its dependents",
         false,
         0,
         {"set_permission 0 0"},
         0,
         false,
         false},
        {"control checked again", false, 0, {"set_permission 0 1"}, 0, true, true},
        {"control tile off greys them too",
         true,
         tile_t::tile_control,
         {"set_permission 0 0"},
         0,
         false,
         false},
        {"control tile on", true, tile_t::tile_control, {"set_permission 0 1"}, 0, true, true},
        {"clipboard off takes clipboard files with it",
         false,
         2,
         {"set_permission 2 0", "set_permission 12 0"},
         2,
         false,
         true},
        {"clipboard on leaves the files off", false, 2, {"set_permission 2 1"}, 2, true, true},
        {"record from the pop-up", false, 7, {"set_permission 7 0"}, 7, false, true},
        {"whiteboard tile", true, tile_t::tile_whiteboard, {"set_permission 8 0"}, 8, false, true},
    };
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.tile)
            click_tile(panel, tile_t(s.which));
        else
            click_check(panel, s.which);
        EXPECT_EQ(session.take(), s.calls);
        EXPECT_EQ(panel.permission_check(s.permission)->checked(), s.on);
        for (uint32_t t = 0; t < session_panel_t::tile_count; ++t)
            if (session_panel_t::tile_permission(tile_t(t)) == s.permission) {
                EXPECT_EQ(panel.tile(tile_t(t)).is_selected(), s.on);
            }
        for (uint32_t d : dependents)
            EXPECT_EQ(panel.permission_check(d)->is_enabled(), s.dependents_enabled) << d;
    }
    EXPECT_FALSE(session.allowed[12]);
    test::xtest_move(panel.more_link(), 3, 3);
    ASSERT_TRUE(test::pump_until([&] { return panel.more_popup_shown(); }));
    test::xtest_move(panel.more_popup(), 20, 20);
    test::pump(100);
    test::write_screenshot(panel.more_popup(), "accept_permissions_popup");
}

TEST_F(session_panel_test_t, a_fixed_state_locks_the_control_whatever_was_clicked) {
    scripted_backend_session_t session(5, "5", "ann");
    session_panel_t& panel = open_page(session);
    item_->report_profiles({"_default"}, open_profile(), "_default", all_free());
    test::pump(30);
    click_tile(panel, tile_t::tile_control);
    EXPECT_FALSE(panel.tile(tile_t::tile_control).is_selected());
    session.take();

    // The session forces control on and sound off.
    std::vector<uint32_t> fixed = all_free();
    fixed[0] = service::permission_fixed_on;
    fixed[1] = service::permission_fixed_off;
    item_->report_permissions(open_profile(), "_default", fixed);
    test::pump(30);
    EXPECT_TRUE(panel.permission_check(0)->checked());
    EXPECT_FALSE(panel.permission_check(0)->is_enabled());
    EXPECT_TRUE(panel.tile(tile_t::tile_control).is_selected());
    EXPECT_FALSE(panel.permission_check(1)->checked());
    EXPECT_FALSE(panel.tile(tile_t::tile_sound).is_selected());
    // A free one stays the user's.
    EXPECT_TRUE(panel.permission_check(2)->is_enabled());

    click_tile(panel, tile_t::tile_control);
    click_tile(panel, tile_t::tile_sound);
    EXPECT_EQ(session.take(), std::vector<std::string>{});
    EXPECT_TRUE(panel.tile(tile_t::tile_control).is_selected());
    EXPECT_FALSE(panel.tile(tile_t::tile_sound).is_selected());
}

TEST_F(session_panel_test_t, the_popup_hides_after_two_seconds_unless_the_pointer_is_in_it) {
    scripted_backend_session_t session(5, "5", "ann");
    session_panel_t& panel = open_page(session);
    GtkWidget* elsewhere = window_->panel(0)->widget();

    // Never entered: hidden once its timer has run.
    test::xtest_move(panel.more_link(), 3, 3);
    ASSERT_TRUE(test::pump_until([&] { return panel.more_popup_shown(); }));
    EXPECT_TRUE(panel.popup_timer_pending());
    test::xtest_move(elsewhere, 5, 5);
    EXPECT_TRUE(panel.more_popup_shown());
    EXPECT_TRUE(test::pump_until([&] { return !panel.more_popup_shown(); }, 15000));

    // Entered: the timer leaves it; leaving its rectangle hides it.
    test::xtest_move(panel.more_link(), 3, 3);
    ASSERT_TRUE(test::pump_until([&] { return panel.more_popup_shown(); }));
    test::xtest_move(panel.more_popup(), 20, 20);
    ASSERT_TRUE(test::pump_until([&] { return !panel.popup_timer_pending(); }, 15000));
    test::pump(30);
    EXPECT_TRUE(panel.more_popup_shown());
    test::xtest_move(elsewhere, 5, 5);
    EXPECT_TRUE(test::pump_until([&] { return !panel.more_popup_shown(); }));
}

std::vector<std::string> entries_of(session_panel_t& panel) {
    std::vector<std::string> out;
    for (const base::string_t& e : panel.profile_menu().entries())
        out.push_back(e.c_str());
    return out;
}

TEST_F(session_panel_test_t, the_profile_menu_follows_the_session_reports) {
    const std::vector<base::string_t> ids = {"_default", "_full_access", "_custom_permissions",
                                             "_scam_protection", "_default"};
    service::permission_profile_t locked = open_profile();
    locked.set_can_switch_profile(false);
    std::vector<uint32_t> input_off = all_free();
    input_off[0] = service::permission_fixed_off;
    const struct {
        const char* name;
        bool scam;
        base::string_t first_id;
        // A second report (permissions only) when its id is not empty.
        base::string_t second_id;
        const service::permission_profile_t* second_profile;
        std::vector<std::string> entries;
        std::string button;
        bool button_enabled;
    } cases[] = {
        {"an ordinary session lists no scam profile",
         false,
         "_custom_permissions",
         "",
         nullptr,
         {"Default", "Full Access", "Custom Permissions"},
         "Custom Permissions",
         true},
        {"a suspected scam lists it and keeps the button insensitive",
         true,
         "_scam_protection",
         "",
         nullptr,
         {"Default", "Full Access", "Possible Scam Detected"},
         "Possible Scam Detected",
         false},
        {"leaving custom permissions removes them",
         false,
         "_custom_permissions",
         "_full_access",
         nullptr,
         {"Default", "Full Access"},
         "Full Access",
         true},
        {"an unknown id is added and shown unchanged",
         false,
         "_default",
         "kiosk helpers",
         nullptr,
         {"Default", "Full Access", "Kiosk", "kiosk helpers"},
         "kiosk helpers",
         true},
        {"a profile that forbids switching greys the button",
         false,
         "_default",
         "_default",
         &locked,
         {"Default", "Full Access"},
         "Default",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_backend_session_t session(5, "5", "ann", desktop_channels, c.scam);
        session_panel_t& panel = open_page(session);
        std::vector<base::string_t> reported = ids;
        if (std::string(c.second_id.c_str()) == "kiosk helpers")
            reported = {"_default", "_full_access", "Kiosk"};
        if (c.second_profile)
            reported = {"_default", "_full_access"};
        item_->report_profiles(reported, open_profile(), c.first_id, all_free());
        test::pump(30);
        if (!c.second_id.empty())
            item_->report_permissions(c.second_profile ? *c.second_profile : open_profile(),
                                      c.second_id, input_off);
        test::pump(30);
        EXPECT_EQ(entries_of(panel), c.entries);
        EXPECT_EQ(std::string(panel.profile_button().text().c_str()), c.button);
        EXPECT_EQ(panel.profile_button().is_enabled(), c.button_enabled);
        if (c.second_profile) {
            // Switching forbidden: the fixed states are not applied either.
            EXPECT_TRUE(panel.permission_check(0)->is_enabled());
        }
        window_.reset();
        test::pump();
    }
}

TEST_F(session_panel_test_t, choosing_a_profile_asks_the_session_and_waits_for_its_report) {
    scripted_backend_session_t session(5, "5", "ann");
    session_panel_t& panel = open_page(session);
    item_->report_profiles({"_default", "_full_access", "_screen_sharing"}, open_profile(),
                           "_default", all_free());
    test::pump(30);
    session.take();
    panel.profile_menu().activate(2);
    EXPECT_EQ(session.take(), std::vector<std::string>{"switch_profile _screen_sharing"});
    EXPECT_EQ(std::string(panel.profile_button().text().c_str()), "Screen Sharing");
    // The controls change only with the session's answer.
    EXPECT_TRUE(panel.tile(tile_t::tile_control).is_selected());
    service::permission_profile_t sharing = open_profile();
    sharing.set_permission(service::perm_input, false);
    item_->report_permissions(sharing, "_screen_sharing", all_free());
    test::pump(30);
    EXPECT_FALSE(panel.tile(tile_t::tile_control).is_selected());

    // Clicking the button pops the menu up under it.
    test::xtest_click(widget_gtk(panel.profile_button()), 1);
    EXPECT_TRUE(
        test::pump_until([&] { return gtk_widget_get_mapped(panel.profile_menu().menu()); }));
    gtk_menu_popdown(GTK_MENU(panel.profile_menu().menu()));
}

// A hidden window never maps its pages: the backend's thread must not
// wait for that to hand over a report.
TEST_F(session_panel_test_t, reports_from_another_thread_return_while_the_window_is_hidden) {
    scripted_backend_session_t session(5, "5", "ann");
    session_panel_t& panel = open_page(session);
    window_->hide();
    test::pump(30);
    service::permission_profile_t report = open_profile();
    report.set_permission(service::perm_audio, false);
    std::thread backend([&] {
        item_->report_profiles({"_default", "_full_access"}, report, "_full_access", all_free());
        item_->report_permissions(report, "_full_access", all_free());
    });
    backend.join();
    window_->show();
    EXPECT_TRUE(test::pump_until(
        [&] { return std::string(panel.profile_button().text().c_str()) == "Full Access"; }));
    EXPECT_FALSE(panel.tile(tile_t::tile_sound).is_selected());
}

TEST_F(session_panel_test_t, chat_and_transfer_buttons_switch_the_right_column) {
    const struct {
        const char* name;
        uint32_t uid;
        bool file_manager;
        bool chat_button, transfer_button;
    } cases[] = {
        {"ordinary user", 1000, true, true, true},
        {"file manager off", 1000, false, true, false},
        {"system account", 500, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_features(c.file_manager, true, true);
        scripted_backend_session_t session(5, "5", "ann");
        session_panel_t& panel = open_page(session, c.uid);
        EXPECT_EQ(panel.chat_button() != nullptr, c.chat_button);
        EXPECT_EQ(panel.transfer_button() != nullptr, c.transfer_button);
        EXPECT_FALSE(panel.transfer_view_shown());
        EXPECT_TRUE(gtk_widget_get_mapped(panel.chat_input()));
        if (c.transfer_button) {
            test::xtest_click(widget_gtk(*panel.transfer_button()), 1);
            EXPECT_TRUE(test::pump_until([&] { return panel.transfer_view_shown(); }));
            EXPECT_TRUE(test::pump_until(
                [&] { return gtk_widget_get_mapped(widget_gtk(panel.accept_files_button())); }));
            EXPECT_FALSE(gtk_widget_get_visible(panel.chat_input()) &&
                         gtk_widget_get_mapped(panel.chat_input()));
            test::write_screenshot(window_->window(), "accept_transfer_view");
            test::xtest_click(widget_gtk(*panel.chat_button()), 1);
            EXPECT_TRUE(test::pump_until([&] { return !panel.transfer_view_shown(); }));
            EXPECT_TRUE(
                test::pump_until([&] { return gtk_widget_get_mapped(panel.chat_input()); }));
        }
        window_.reset();
        test::pump();
    }
}

TEST_F(session_panel_test_t, a_clipboard_offer_waits_for_the_files_permission) {
    scripted_backend_session_t session(5, "5", "ann");
    for (bool& a : session.allowed)
        a = true;
    session.allowed[service::perm_clipboard_files] = false;
    session_panel_t& panel = open_page(session);
    item_->report_profiles({"_default"}, open_profile(), "_default", all_free());
    test::pump(30);
    session.take();
    panel.show_transfer_view();
    image_button_t& button = panel.accept_files_button();

    struct step_t {
        const char* name;
        enum { offer, allow_files, accept, progress, uncheck_files } action;
        bool offered;
        uint64_t handle;  // or the progress value
        bool active;
        uint64_t pending;
        std::vector<std::string> calls;
    };
    const step_t steps[] = {
        {"offer while files are not allowed", step_t::offer, true, 9, false, 9, {}},
        {"the permission alone changes nothing", step_t::allow_files, false, 0, false, 9, {}},
        {"the next notification makes it available", step_t::offer, true, 0, true, 9, {}},
        {"accepting fetches the pending offer",
         step_t::accept,
         false,
         0,
         false,
         0,
         {"start_clipboard_transfer 9"}},
        {"nothing pending: nothing to fetch", step_t::accept, false, 0, false, 0, {}},
        {"a new offer", step_t::offer, true, 5, true, 5, {}},
        {"withdrawn", step_t::offer, false, 5, false, 5, {}},
        {"offered again without a handle", step_t::offer, true, 0, true, 5, {}},
        {"unchecking clipboard files drops it",
         step_t::uncheck_files,
         false,
         0,
         false,
         0,
         {"set_permission 12 0"}},
        {"nothing pending: a bare notification stays inactive",
         step_t::offer,
         true,
         0,
         false,
         0,
         {}},
    };
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.name);
        switch (s.action) {
        case step_t::offer: item_->clipboard_files(s.offered, s.handle); break;
        case step_t::allow_files: session.allowed[service::perm_clipboard_files] = true; break;
        case step_t::accept:
            if (button.is_enabled()) {
                test::xtest_click(widget_gtk(button), 1);
                test::pump(30);
            } else {
                panel.accept_clipboard_files();
            }
            break;
        case step_t::uncheck_files:
            panel.permission_check(service::perm_clipboard_files)->set_checked(true);
            click_check(panel, service::perm_clipboard_files);
            break;
        default: break;
        }
        test::pump(10);
        EXPECT_EQ(button.is_enabled(), s.active);
        EXPECT_EQ(panel.pending_clipboard_offer(), s.pending);
        EXPECT_EQ(session.take(), s.calls);
    }
    // The fetch is listed and follows its progress.
    ASSERT_EQ(panel.transfer_rows().size(), 1u);
    EXPECT_EQ(panel.transfer_rows()[0].clipboard_handle, 9u);
    item_->transfer_progress(40, 9);
    item_->transfer_progress(70, 5);  // not listed: nothing happens
    test::pump(10);
    EXPECT_EQ(panel.transfer_rows()[0].progress, 40u);
    // Its row is a clipboard operation row at that progress.
    const file_op_item_t& row = *panel.transfer_rows()[0].item;
    EXPECT_TRUE(row.is_clipboard());
    EXPECT_DOUBLE_EQ(row.progress(), 0.4);
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(row)));
}

TEST_F(session_panel_test_t, a_transfer_reported_again_updates_its_row) {
    file_transfer::register_elements();
    scripted_backend_session_t session(5, "5", "ann");
    session_panel_t& panel = open_page(session);
    const auto report = [&](int32_t id, uint64_t done) {
        base::ref_ptr_t<file_transfer::file_transfer_t> record(
            new file_transfer::file_transfer_t(file_transfer::job_upload));
        record->set_id(id);
        record->total_bytes = 200;
        record->done_bytes = done;
        base::ref_ptr_t<prot::sess_file_response_pkt_t> event(
            new prot::sess_file_response_pkt_t(1, prot::sess_file_response_pkt_t::response_event));
        event->entry = std::make_shared<file_transfer::transfer_record_element_t>(record);
        // From a backend thread, as the session reports it.
        std::thread([&] { item_->packet(prot::packet_ref_t(event.get()), 0); }).join();
        test::pump(10);
    };
    report(3, 50);
    const file_op_item_t* first = panel.transfer_rows().at(0).item.get();
    report(3, 150);
    report(4, 0);
    ASSERT_EQ(panel.transfer_rows().size(), 2u);
    EXPECT_EQ(panel.transfer_rows()[0].id, 3);
    EXPECT_EQ(panel.transfer_rows()[0].progress, 75u);
    EXPECT_EQ(panel.transfer_rows()[1].id, 4);
    // Operation rows of the peer's transfers, the first one updated in
    // place: its second report is what it shows.
    const file_op_item_t& row = *panel.transfer_rows()[0].item;
    EXPECT_EQ(&row, first);
    EXPECT_EQ(row.transfer_id(), 3);
    EXPECT_EQ(row.shown().type, file_transfer::job_upload);
    EXPECT_EQ(row.shown().done_bytes, 150u);
    EXPECT_DOUBLE_EQ(row.progress(), 0.75);
    EXPECT_FALSE(row.is_clipboard());
    EXPECT_EQ(panel.transfer_rows()[1].item->transfer_id(), 4);
    EXPECT_TRUE(gtk_widget_is_ancestor(widget_gtk(row), panel.widget()));
    // An event without a record lists nothing.
    base::ref_ptr_t<prot::sess_file_response_pkt_t> bare(new prot::sess_file_response_pkt_t(2, 6));
    item_->packet(prot::packet_ref_t(bare.get()), 0);
    test::pump(10);
    EXPECT_EQ(panel.transfer_rows().size(), 2u);
}

// An encoded w x h PNG, for the peer's picture.
base::shared_buffer_t png_of(int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* data = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    base::shared_buffer_t out = base::shared_buffer_t::from_bytes(data, uint32_t(size));
    g_free(data);
    return out;
}

TEST_F(session_panel_test_t, the_avatar_is_the_peers_picture_or_the_default) {
    const struct {
        const char* name;
        base::shared_buffer_t picture;
        bool own;
    } cases[] = {
        {"no picture", base::shared_buffer_t(), false},
        {"a 40 x 30 picture", png_of(40, 30), true},
        {"bytes that do not decode", base::shared_buffer_t::from_bytes("GIF89a-not", 10), false},
        // Refused before the decoder allocates its rows.
        {"a side above 8192", png_of(8200, 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_backend_session_t session(5, "5", "ann");
        session.identity.picture = c.picture;
        session_panel_t& panel = open_page(session);
        EXPECT_EQ(panel.avatar_is_default(), !c.own);
        ASSERT_NE(panel.avatar(), nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(panel.avatar()), 100);
        EXPECT_EQ(gdk_pixbuf_get_height(panel.avatar()), 100);
        if (c.own)
            test::write_screenshot(window_->window(), "accept_avatar");
        window_.reset();
        test::pump();
    }
}

TEST_F(session_panel_test_t, switch_sides_tab_mark_and_minimise_follow_the_session) {
    scripted_backend_session_t session(5, "5", "ann");
    session_panel_t& panel = open_page(session);
    GtkWidget* switch_sides = widget_gtk(panel.switch_sides_button());
    EXPECT_FALSE(gtk_widget_get_visible(switch_sides));

    // Offered from the session's thread: shown, and a click asks for it.
    std::thread([&] { item_->set_flag(true); }).join();
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(switch_sides); }));
    session.take();
    // Clicked once the page has been laid out again with the button in it.
    ASSERT_TRUE(test::pump_until([&] {
        GtkAllocation box;
        gtk_widget_get_allocation(switch_sides, &box);
        return box.height >= 30 && box.y > 0;
    }));
    test::pump(50);
    test::write_screenshot(window_->window(), "accept_switch_sides");
    test::xtest_click(switch_sides, 1);
    test::pump(30);
    EXPECT_EQ(session.take(), std::vector<std::string>{"request_switch_sides"});
    item_->set_flag(false);
    EXPECT_TRUE(test::pump_until([&] { return !gtk_widget_get_visible(switch_sides); }));

    std::thread([&] { item_->set_toggle(true); }).join();
    EXPECT_TRUE(test::pump_until([&] { return panel.tab_marked(); }));
    item_->set_toggle(false);
    EXPECT_TRUE(test::pump_until([&] { return !panel.tab_marked(); }));

    // Minimised by the session: the pop-up goes with the window.
    test::xtest_move(panel.more_link(), 3, 3);
    ASSERT_TRUE(test::pump_until([&] { return panel.more_popup_shown(); }));
    std::thread([&] { item_->notify(1); }).join();
    EXPECT_TRUE(test::pump_until([&] { return !panel.more_popup_shown(); }));

    // The windows remote input must not reach, asked from another thread.
    std::vector<uint64_t> ids;
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        ids = item_->query_list();
        answered = true;
    });
    const bool in_time = test::pump_until([&] { return answered.load(); });
    asker.join();
    ASSERT_TRUE(in_time);
    ASSERT_GE(ids.size(), 5u);
    EXPECT_NE(ids[0], 0u);  // the window
    EXPECT_NE(ids[1], 0u);  // the info area
}

// The pop-up is made without a window of its own; asked for the panel's
// windows before it was ever opened, the list still names it, and opening
// it later shows that same X window.
TEST_F(session_panel_test_t, the_unopened_popup_is_among_the_panels_own_windows) {
    scripted_backend_session_t session(5, "5", "ann");
    session_panel_t& panel = open_page(session);
    ASSERT_FALSE(panel.more_popup_shown());
    std::vector<uint64_t> ids;
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        ids = item_->query_list();
        answered = true;
    });
    // The asker waits for the GUI thread, which this loop runs.
    const bool in_time = test::pump_until([&] { return answered.load(); });
    asker.join();
    ASSERT_TRUE(in_time);
    ASSERT_GE(ids.size(), 5u);
    GdkWindow* popup = gtk_widget_get_window(panel.more_popup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(ids[2], gdk_x11_window_get_xid(popup));
    EXPECT_FALSE(panel.more_popup_shown());

    test::xtest_move(panel.more_link(), 3, 3);
    ASSERT_TRUE(test::pump_until([&] { return panel.more_popup_shown(); }));
    EXPECT_EQ(gdk_x11_window_get_xid(gtk_widget_get_window(panel.more_popup())), ids[2]);
    GtkWidget* row = widget_gtk(*panel.permission_check(service::perm_audio));
    EXPECT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(row); }));
}

}  // namespace
}  // namespace ui::session
