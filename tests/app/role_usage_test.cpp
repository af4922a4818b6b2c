// A GUI role's usage client over the real layered store: installed in the
// GUI application, the role's start and stop events with the user tag of
// the name shown to peers, the consent reported, the stop once, and the
// do-nothing recorder back after the role.
#include "app/roles/role_usage.h"

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "tests/support/temp_dir.h"
#include "tests/telemetry/telemetry_fakes.h"
#include "ui/gui_app.h"

namespace app {
namespace {

class role_usage_test_t : public ::testing::Test {
protected:
    void open(const std::string& user_conf) {
        ::test::write_file(dir_.file("user.conf"), user_conf);
        config_paths_t paths;
        paths.user_conf = base::string_t(dir_.file("user.conf").c_str());
        paths.system_conf = base::string_t(dir_.file("system.conf").c_str());
        config_ = std::make_unique<config_t>(6, config_load_user | config_load_system, paths);
        gui_ = std::make_unique<ui::gui_app_t>(config_->store());
    }
    ::test::temp_dir_t dir_;
    std::unique_ptr<config_t> config_;
    std::unique_ptr<ui::gui_app_t> gui_;
    telemetry::test::event_sink_t sink_;
};

TEST_F(role_usage_test_t, a_role_logs_its_start_and_stop_under_the_shown_name) {
    const uint16_t carol = telemetry::telemetry_t::user_tag_of("carol");
    open("qx.privacy.name.show=2\nqx.privacy.name=carol\nqx.telemetry.consent=0," +
         std::to_string(carol) + ",5,1\n");
    base::telemetry_t* before = &gui_->usage();
    {
        role_usage_t usage(*gui_, "Frontend");
        EXPECT_EQ(&gui_->usage(), &usage.client()) << "windows record through the client";
        usage.attach_user(&sink_);
        EXPECT_EQ(usage.client().user_tag(), carol);
        gui_->usage().log_event(0x0103, base::string_t("chat"), base::string_t());
        usage.detach();
        usage.detach();  // once only
    }
    EXPECT_EQ(&gui_->usage(), before);
    ASSERT_EQ(sink_.names(),
              (std::vector<std::string>{"consent_update", "Frontend", "chat", "Frontend"}));
    EXPECT_EQ(sink_.events[1].event.subcategory, 2) << "started";
    EXPECT_EQ(sink_.events[3].event.subcategory, 3) << "stopped";
    for (const auto& e : sink_.events) {
        EXPECT_EQ(e.event.user_tag, carol);
        EXPECT_EQ(e.consent, 1u) << "the consent travels with every event";
    }
}

TEST_F(role_usage_test_t, the_tray_checks_in_without_a_user_and_no_service_drops_all) {
    open("");
    {
        role_usage_t tray(*gui_, nullptr);
        tray.attach(&sink_, true);
        EXPECT_EQ(sink_.names(), std::vector<std::string>{"do_tel_check"});
        EXPECT_EQ(sink_.events[0].event.user_tag, 0);
    }
    EXPECT_EQ(sink_.names().size(), 1u) << "no stop event for a role without a name";

    // No service took the settings window: nothing is sent, but the
    // privacy page can still give the consent, which lands in user.conf.
    role_usage_t settings(*gui_, nullptr);
    settings.attach(nullptr, false);
    EXPECT_EQ(gui_->usage().set_consent(1), 0u);
    EXPECT_EQ(gui_->usage().consent(), 1u);
    EXPECT_NE(::test::read_file(dir_.file("user.conf")).find("qx.telemetry.consent=0,0,"),
              std::string::npos);
    settings.detach();
}

TEST_F(role_usage_test_t, with_the_feature_off_nothing_is_sent_and_no_consent_taken) {
    open("qx.features.telemetry=false\n");
    role_usage_t usage(*gui_, "Backend");
    usage.attach_user(&sink_);
    gui_->usage().log_event(0x0103, base::string_t("chat"), base::string_t());
    EXPECT_EQ(gui_->usage().set_consent(1), 0u);
    usage.detach();
    EXPECT_TRUE(sink_.events.empty());
    EXPECT_EQ(::test::read_file(dir_.file("user.conf")).find("qx.telemetry.consent"),
              std::string::npos);
}

}  // namespace
}  // namespace app
