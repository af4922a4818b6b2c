// The wake-up dialog over a recording wake service: which events report
// which result, when continuous waking starts, and that Cancel ends the
// request at once while destruction ends whatever is left.
#include "ui/panels/wake_dialog.h"

#include <gtk/gtk.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/button.h"
#include "ui/gui_app.h"

namespace ui::panels {
namespace {

using ::session::wake_event_t;

class recording_service_t final : public ::session::i_wake_service_t {
public:
    void wake_once(uint32_t id, ::session::i_wake_listener_t*) override {
        calls.push_back("once " + std::to_string(id));
    }
    void start_waking(uint32_t id, ::session::i_wake_listener_t*) override {
        calls.push_back("start " + std::to_string(id));
    }
    void stop_waking(uint32_t id) override { calls.push_back("stop " + std::to_string(id)); }
    void remove_wake_listener(::session::i_wake_listener_t*) override { calls.push_back("remove"); }
    std::vector<std::string> calls;
};

class wake_dialog_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        dialog_.reset();
        test::gui_app_test_t::TearDown();
    }
    wake_dialog_t& make(bool start) {
        dialog_ = new wake_dialog_t(*app_, service_, 77, start);
        dialog_->set_result_handler([this](uint32_t r) { results_.push_back(r); });
        return *dialog_;
    }

    recording_service_t service_;
    base::ref_ptr_t<wake_dialog_t> dialog_;
    std::vector<uint32_t> results_;
};

TEST_F(wake_dialog_test_t, events_report_results_and_may_switch_to_continuous_waking) {
    struct case_t {
        const char* name;
        bool start;
        std::vector<wake_event_t> events;
        std::vector<uint32_t> results;
        std::vector<std::string> calls;  // after construction's request
    };
    const case_t cases[] = {
        {"awake", false, {{0x01, 77}}, {1}, {}},
        {"awake for another client", false, {{0x01, 78}, {0x00, 78}, {0x10, 78}}, {}, {}},
        {"plain failure", false, {{0x00, 77}}, {0}, {}},
        {"bit 4 starts once", false, {{0x10, 77}, {0x10, 77}}, {}, {"start 77"}},
        {"awake wins over bit 4", false, {{0x11, 77}}, {1}, {}},
        {"started: bit 4 ignored", true, {{0x10, 77}, {0x10, 77}, {0x00, 77}}, {0}, {}},
        {"started: awake", true, {{0x01, 77}}, {1}, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        service_.calls.clear();
        results_.clear();
        wake_dialog_t& dialog = make(c.start);
        EXPECT_EQ(service_.calls, std::vector<std::string>{c.start ? "start 77" : "once 77"});
        service_.calls.clear();
        for (const wake_event_t& event : c.events)
            dialog.on_wake_event(event);
        EXPECT_EQ(results_, c.results);
        EXPECT_EQ(service_.calls, c.calls);
        // Destruction leaves the service and stops continuous waking.
        service_.calls.clear();
        const bool continuous = c.start || !c.calls.empty();
        dialog_.reset();
        const std::vector<std::string> ending = continuous
                                                    ? std::vector<std::string>{"remove", "stop 77"}
                                                    : std::vector<std::string>{"remove"};
        EXPECT_EQ(service_.calls, ending);
    }
}

TEST_F(wake_dialog_test_t, cancel_reports_once_and_ends_the_request_at_once) {
    wake_dialog_t& dialog = make(true);
    GtkWidget* window = test::show_in_window(widget_gtk(dialog), 600, 300);
    test::expect_golden_screenshot(window, QX_UI_PANELS_GOLDEN_DIR, "wake_dialog");
    service_.calls.clear();
    ASSERT_NE(dialog.cancel_button(), nullptr);
    test::xtest_click(widget_gtk(*dialog.cancel_button()), 1);
    EXPECT_EQ(results_, std::vector<uint32_t>{2});
    EXPECT_EQ(service_.calls, (std::vector<std::string>{"remove", "stop 77"}));
    // A late event of the cancelled request reaches nobody.
    dialog.on_wake_event({0x01, 77});
    dialog.on_wake_event({0x10, 77});
    EXPECT_EQ(results_, std::vector<uint32_t>{2});
    service_.calls.clear();
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(dialog));
    gtk_widget_destroy(window);
    dialog_.reset();
    EXPECT_TRUE(service_.calls.empty());
}

TEST_F(wake_dialog_test_t, events_may_come_from_the_service_s_thread) {
    wake_dialog_t& dialog = make(false);
    std::thread service_thread([&] {
        dialog.on_wake_event({0x10, 77});
        dialog.on_wake_event({0x01, 77});
    });
    service_thread.join();
    EXPECT_EQ(results_, std::vector<uint32_t>{1});
}

}  // namespace
}  // namespace ui::panels
