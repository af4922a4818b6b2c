// The session page's file manager as the viewer gets it: the page's
// companion maker builds the window over a session's file channel (joined
// to a peer's tray over two temporary folders), its feature states and its
// per-peer start folders. The page's file-manager view shows it, a
// download through it arrives, the peer's refusal of file transfer
// replaces its side with the notice, and the session going leaves the
// window standing without its file systems.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frontend/session_files.h"
#include "frontend/session/session_features.h"
#include "frontend/session/session_preferences.h"
#include "frontend/session/session_settings.h"
#include "frontend/session/session_status.h"
#include "tests/session/file_transfer/channel_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/file_manager/pane_support.h"
#include "tests/ui/session/helpers/scripted_session.h"
#include "tests/ui/ui_fixture.h"
#include "ui/file_manager/file_manager_window.h"
#include "ui/gui_app.h"
#include "ui/session/session_bar.h"
#include "ui/session/session_window.h"

namespace file_manager {
namespace {

using names_t = std::vector<std::string>;

class still_status_t final : public ::session::session_status_t {
public:
    ::session::session_snapshot_t snapshot() const override { return {}; }
    int64_t duration_us() const override { return 0; }
    ::session::session_state_t state() const override { return ::session::session_established; }
    ::session::peer_info_t peer() const override { return {}; }
    uint32_t route() const override { return 1; }
    bool connecting() const override { return false; }
};

class session_files_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        test::write_file(b_.file("notes.txt"), "from the peer");
        ::mkdir(a_.file("here").c_str(), 0755);
        pair_ = std::make_unique<test::pair_t>(a_.path(), b_.path());
        settings_ = std::make_unique<::session::session_settings_t>(app_->config());
        settings_->set_client_id(77);
        preferences_ =
            std::make_unique<::session::session_preferences_t>(*settings_, app_->config());
        ASSERT_TRUE(preferences_->set_browser_start_path(false, a_.file("here").c_str()));
        ASSERT_TRUE(preferences_->set_browser_start_path(true, b_.path().c_str()));
        set_file_transfer(0x9);

        app::session_files_t files;
        files.channel = pair_->viewer.get();
        files.features = &features_;
        files.preferences = preferences_.get();
        files.peer = [] {
            ::session::peer_info_t peer;
            peer.client_id = 77;
            peer.alias = "laptop";
            return peer;
        };
        companions_.file_manager = [this, files](const ::session::session_status_t*) {
            auto panel = app::make_session_file_manager(*app_, files);
            made_ = panel ? app::file_manager_window_of(*panel) : nullptr;
            return panel;
        };
        ui::session::session_window_parts_t parts;
        parts.controller = &controller_;
        parts.companions = &companions_;
        page_ = std::make_unique<ui::session::session_window_t>(*app_, parts);
        page_->build_display_area(base::string_t("laptop"));
        top_ = test::show_in_window(page_->widget(), 1200, 700);
    }
    void TearDown() override {
        page_.reset();
        if (top_)
            gtk_widget_destroy(top_);
        test::pump(20);
        pair_.reset();
        test::gui_app_test_t::TearDown();
    }
    void set_file_transfer(uint32_t bits) {
        service::feature_state_t state;
        state.assign_bits(bits);
        features_.set_feature_state(::session::feature_file_manager, state);
    }
    static bool shows(file_browser_view_t& pane, const std::string& name) {
        const names_t shown = pane.shown_names();
        return std::find(shown.begin(), shown.end(), name) != shown.end();
    }

    test::temp_dir_t a_, b_;
    std::unique_ptr<test::pair_t> pair_;
    ::session::session_features_t features_{::session::road_connect, false};
    std::unique_ptr<::session::session_settings_t> settings_;
    std::unique_ptr<::session::session_preferences_t> preferences_;
    test::call_log_t log_;
    test::scripted_controller_t controller_{log_};
    ui::session::session_companions_t companions_;
    std::unique_ptr<ui::session::session_window_t> page_;
    file_manager_window_t* made_ = nullptr;
    GtkWidget* top_ = nullptr;
};

TEST_F(session_files_test_t, the_page_opens_the_file_manager_over_the_sessions_file_systems) {
    still_status_t status;
    page_->show_file_manager(&status);
    ASSERT_TRUE(test::pump_until([&] { return made_ != nullptr; }));
    file_manager_window_t& w = *made_;
    EXPECT_EQ(page_->view(), ::session::view_file_manager);
    EXPECT_TRUE(gtk_widget_get_visible(page_->file_manager_widget()));
    // Opened once: the view shown again keeps the same window.
    page_->show_file_manager(&status);
    test::pump(20);
    EXPECT_EQ(made_, &w);

    // Each side opens in the peer's stored start folder, the peer named
    // by its alias.
    ASSERT_TRUE(test::pump_until([&] { return shows(w.remote_pane(), "notes.txt"); }, 20000));
    EXPECT_EQ(w.local_pane().current_path(), a_.file("here"));
    EXPECT_NE(w.party_text(false).find("laptop"), std::string::npos);

    // A download through the window lands in this side's folder.
    test::select_rows(w.remote_pane(), {"notes.txt"});
    gtk_button_clicked(GTK_BUTTON(w.download_button()));
    ASSERT_TRUE(test::pump_until(
        [&] { return test::read_file(a_.file("here/notes.txt")) == "from the peer"; }, 30000));
    EXPECT_TRUE(test::pump_until([&] { return w.items().size() == 1; }, 20000));

    // The peer stops allowing file transfer: its side becomes the notice
    // and Upload goes insensitive; allowed again, both come back.
    set_file_transfer(0x8);
    ASSERT_TRUE(test::pump_until([&] { return w.side_notice_shown(); }));
    EXPECT_FALSE(gtk_widget_get_sensitive(w.upload_button()));
    set_file_transfer(0x9);
    ASSERT_TRUE(test::pump_until([&] { return !w.side_notice_shown(); }));
    EXPECT_TRUE(gtk_widget_get_sensitive(w.upload_button()));

    // The session goes: the window stays, and later feature reports
    // reach it no more.
    page_->set_delegate(nullptr);
    test::pump(20);
    set_file_transfer(0x8);
    test::pump(50);
    EXPECT_FALSE(w.side_notice_shown());
    EXPECT_EQ(features_.observer_count(), 0u);
}

}  // namespace
}  // namespace file_manager
