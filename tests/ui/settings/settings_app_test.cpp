// The settings roles' application object: the user's window with its host
// (root starts the machine's window, a user asks the service with 0x2a),
// the machine's window without one, the start routine on "ctrl" before the
// loop, the layer files followed, and the loop ending with the window.
#include "app/roles/settings_role.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/admin_settings.h"
#include "app/config/config.h"
#include "app/frontend/gui_account.h"
#include "app/launcher.h"
#include "ipc/ipc_packets.h"
#include "prot/packet.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/account/account_manager.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/security_page.h"
#include "ui/settings/settings_window.h"
#include "ui/settings/wol_page.h"

namespace settings {
namespace {

using argv_t = std::vector<std::string>;

class recorder_t : public app::spawner_t {
public:
    int32_t spawn(const app::launch_command_t& command, void (*)(void*, int32_t), void*) override {
        commands.push_back(command.argv);
        return getpid();
    }
    std::vector<argv_t> commands;
};

// Packets the role would have sent its service, as type and first body byte.
struct sent_t {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> packets;
    std::vector<std::pair<uint32_t, uint32_t>> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
};

class settings_app_test_t : public settings_test_t {
protected:
    // The store alone: the role object is the GUI application here.
    void open_config() {
        app::config_paths_t paths;
        paths.system_conf = base::string_t(dir_.file("system.conf").c_str());
        paths.user_conf = base::string_t(dir_.file("user.conf").c_str());
        paths.service_conf = base::string_t(dir_.file("service.conf").c_str());
        config_ = std::make_unique<app::config_t>(
            6, app::config_load_system | app::config_load_user | app::config_load_service, paths);
    }

    app::settings_app_options_t options(bool global, uint32_t uid) {
        app::settings_app_options_t o;
        o.global = global;
        o.installed = true;
        o.uid = uid;
        o.launcher = &launcher_;
        o.send = [this](const prot::packet_t& packet) {
            const auto* request = dynamic_cast<const ipc::ipc_pkt_2a_t*>(&packet);
            std::lock_guard<std::mutex> lock(sent_.mutex);
            sent_.packets.emplace_back(packet.type_code(), request ? request->value : 0u);
            return true;
        };
        o.start = [this] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            start_thread_ = name;
        };
        o.files = {{6, dir_.file("system.conf")}};
        return o;
    }

    recorder_t launched_;
    app::process_launcher_t launcher_{nullptr, "/opt/qx/quenlix", &launched_};
    sent_t sent_;
    std::string start_thread_;
};

TEST_F(settings_app_test_t, unlock_goes_to_the_launcher_as_root_and_to_the_service_otherwise) {
    open_config();
    struct case_t {
        const char* name;
        uint32_t uid;
        std::vector<argv_t> launched;
        std::vector<std::pair<uint32_t, uint32_t>> sent;
    };
    const case_t cases[] = {
        {"root", 0, {{"/opt/qx/quenlix", "--admin-settings:access"}}, {}},
        {"a user", 1000, {}, {{0x2a, 17}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        launched_.commands.clear();
        sent_.packets.clear();
        app::settings_app_t app(config_->store(), options(false, c.uid));
        app.show(page_security);
        ASSERT_NE(app.window(), nullptr);
        ASSERT_NE(app.host(), nullptr);
        EXPECT_TRUE(app.started());
        EXPECT_EQ(start_thread_, "ctrl") << "the start routine runs on the pool's thread";
        EXPECT_FALSE(app.window()->panel().global());
        EXPECT_EQ(app.window()->panel().current_page_id(), uint32_t(page_security));
        // An installed system is read-only for a user: the page offers Unlock.
        auto* page = dynamic_cast<security_page_t*>(
            app.window()->panel().frame().find_page(page_security).get());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->read_only(), c.uid != 0);
        EXPECT_TRUE(app.host()->unlock(page_security));
        EXPECT_EQ(launched_.commands, c.launched);
        EXPECT_EQ(sent_.copy(), c.sent);
    }
}

TEST_F(settings_app_test_t, machine_window_has_no_host_and_opens_at_the_request) {
    open_config();
    app::settings_app_t app(config_->store(), options(true, 0));
    app.show(page_set_password);
    EXPECT_EQ(app.host(), nullptr);
    ASSERT_NE(app.window(), nullptr);
    EXPECT_TRUE(app.window()->panel().global());
    EXPECT_EQ(app.window()->panel().current_page_id(), uint32_t(page_security));
    EXPECT_NE(app.window()->panel().dialog(), nullptr) << "the set-password dialog";
}

TEST_F(settings_app_test_t, another_process_write_reaches_the_window) {
    preset("system.conf", "qx.security.interactive_access=1\n");
    open_config();
    app::settings_app_t app(config_->store(), options(false, 0));
    app.show(page_security);
    auto* page = dynamic_cast<security_page_t*>(
        app.window()->panel().frame().find_page(page_security).get());
    ASSERT_NE(page, nullptr);
    GtkWidget* never = page->widget("access_never");
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(never)));
    test::write_file(dir_.file("system.conf.new"), "qx.security.interactive_access=2\n");
    ASSERT_EQ(rename(dir_.file("system.conf.new").c_str(), dir_.file("system.conf").c_str()), 0);
    EXPECT_TRUE(test::wait_until([&] {
        test::pump();
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(never));
    }));
}

// The Wake-on-LAN page edits the account manager's wake list: the role
// hands the manager its editor before the window is built and opens the
// manager's channel on the GUI thread after the start routine, in the
// window's language. Without the hand-over the page offers no list.
TEST_F(settings_app_test_t, the_wake_page_lists_the_account_managers_wake_list) {
    preset("system.conf", "qx.wol.mode=2\nqx.wol.group_sync=7;#1f\n");
    open_config();
    struct case_t {
        const char* name;
        bool with_account;
        bool list;
        std::vector<std::string> rows;
    };
    const case_t cases[] = {
        {"an account manager", true, true, {"7", "31"}},
        {"none", false, false, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        app::settings_app_options_t o = options(false, 1000);
        std::string opened_after, language;
        bool on_gui = false;
        app::settings_app_t* made = nullptr;
        if (c.with_account)
            o.open_account = [&](app::gui_account_t&, const base::string_t& lang) {
                opened_after = start_thread_;
                language = lang.c_str();
                on_gui = made && made->is_gui_thread();
                return false;  // no service in this test
            };
        app::settings_app_t app(config_->store(), o);
        made = &app;
        app.show(page_wol);
        auto* page =
            dynamic_cast<wol_page_t*>(app.window()->panel().frame().find_page(page_wol).get());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(gtk_widget_get_sensitive(page->list_row()), c.list);
        EXPECT_EQ(page->rows(), c.rows);
        EXPECT_EQ(app.account() != nullptr, c.with_account);
        if (!c.with_account)
            continue;
        EXPECT_NE(app.account()->manager().wol_group_sync(), nullptr);
        EXPECT_EQ(opened_after, "ctrl") << "after the start routine";
        EXPECT_TRUE(on_gui);
        EXPECT_EQ(language, std::string(app.language().c_str()));
    }
}

TEST_F(settings_app_test_t, the_loop_ends_when_the_window_goes) {
    open_config();
    app::settings_app_t app(config_->store(), options(false, 1000));
    // Closed from another thread once the loop runs.
    std::thread closer;
    struct context_t {
        app::settings_app_t* app;
        std::thread* closer;
    } context{&app, &closer};
    g_idle_add(
        +[](gpointer c) -> gboolean {
            auto* ctx = static_cast<context_t*>(c);
            *ctx->closer = std::thread([app = ctx->app] { app->window()->close(); });
            return G_SOURCE_REMOVE;
        },
        &context);
    EXPECT_EQ(app.run(page_security), 0) << "returns once the window has gone";
    closer.join();
    EXPECT_TRUE(gtk_widget_in_destruction(app.window()->window()) ||
                !gtk_widget_get_realized(app.window()->window()));
}

}  // namespace
}  // namespace settings
