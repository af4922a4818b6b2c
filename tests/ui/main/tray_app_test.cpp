// The tray role's object in-process: its icon follows whose desktop
// session is active, its commands start front ends, and Quit stops the
// service once and ends the main loop.
#include "app/roles/tray_role.h"

#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "ipc/account_manager_packets.h"
#include "tests/support/fixed_session.h"
#include "tests/ui/ui_fixture.h"
#include "ui/executor.h"
#include "ui/gui_app.h"

namespace app {
namespace {

class tray_app_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        options_.uid = uint32_t(getuid());
        options_.send = [this](const prot::packet_t& packet) {
            const auto* command = dynamic_cast<const ipc::ipc_pkt_12_t*>(&packet);
            sent_.push_back(command ? "0x12 " + std::to_string(command->command) : "other");
            return true;
        };
        options_.launch_frontend = [this] {
            ++frontends_;
            return true;
        };
        options_.start = [this] { ++starts_; };
    }
    bool icon_visible(tray_app_t& tray) {
        return gtk_status_icon_get_visible(tray.icon().status_icon());
    }

    tray_app_options_t options_;
    std::vector<std::string> sent_;
    int frontends_ = 0;
    int starts_ = 0;
};

TEST_F(tray_app_test_t, the_icon_shows_only_while_this_users_session_is_active) {
    const int64_t own = int64_t(getuid());
    const struct {
        const char* name;
        int64_t active_user;
        bool shown;
    } cases[] = {
        {"own session", own, true},
        {"another user's session", own + 1, false},
        {"no session", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::fixed_session_t session(7, c.active_user);
        tray_app_t tray(*app_, options_);
        tray.start();
        EXPECT_EQ(tray.icon_shown(), c.shown);
        EXPECT_EQ(icon_visible(tray), c.shown);
        EXPECT_EQ(starts_, 1);
        starts_ = 0;
    }

    // A switch of the active session, heard on another thread.
    test::fixed_session_t session(7, own + 1);
    tray_app_t tray(*app_, options_);
    tray.start();
    EXPECT_FALSE(icon_visible(tray));
    std::thread([&] { session.switch_to(8, own); }).join();
    EXPECT_TRUE(test::pump_until([&] { return icon_visible(tray); }));
    session.switch_to(9, own + 1);
    EXPECT_FALSE(icon_visible(tray));
}

TEST_F(tray_app_test_t, new_session_starts_one_front_end_and_quit_stops_the_service_once) {
    test::fixed_session_t session(7, int64_t(getuid()));
    tray_app_t tray(*app_, options_);
    tray.start();
    tray.icon().activate();
    EXPECT_EQ(frontends_, 1);
    tray.on_new_session();
    EXPECT_EQ(frontends_, 2);

    // Quit ends the main loop it runs in, and only once.
    (void)app_->executor().post(
        [&] {
            tray.on_quit();
            tray.on_quit();
        },
        nullptr);
    ui::gui_run_main_loop();
    EXPECT_TRUE(tray.quitting());
    EXPECT_FALSE(icon_visible(tray));
    EXPECT_EQ(sent_, std::vector<std::string>{"0x12 0"});
    // Nothing starts once quitting, and a session switch shows nothing.
    tray.on_new_session();
    EXPECT_EQ(frontends_, 2);
    session.switch_to(8, int64_t(getuid()));
    EXPECT_FALSE(icon_visible(tray));
}

TEST_F(tray_app_test_t, a_custom_icon_is_shown_in_place_of_the_built_in_one) {
    test::fixed_session_t session(7, int64_t(getuid()));
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 20, 18);
    gdk_pixbuf_fill(picture, 0x00ff00ff);
    gchar* data = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(picture, &data, &size, "png", nullptr, nullptr));
    g_object_unref(picture);
    options_.custom_icon = base::shared_buffer_t::from_bytes(data, uint32_t(size));
    g_free(data);
    tray_app_t tray(*app_, options_);
    tray.start();
    ASSERT_NE(tray.icon().pixbuf(), nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(tray.icon().pixbuf()), 20);
    EXPECT_EQ(gdk_pixbuf_get_height(tray.icon().pixbuf()), 18);
}

}  // namespace
}  // namespace app
