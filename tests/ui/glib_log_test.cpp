// GLib and GTK messages in the trace log.
#include "ui/glib_log.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "app/roles/gui_start.h"
#include "base/log/log.h"
#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

// While the routing lives, the messages these tests provoke reach the
// trace log instead of the fixture's warning count.
class glib_log_test_t : public test::gui_test_t {
protected:
    void SetUp() override {
        test::gui_test_t::SetUp();
        saved_level_ = base::log_max_level();
        base::log_set_max_level(base::log_debug);
    }
    void TearDown() override {
        base::log_set_max_level(saved_level_);
        test::gui_test_t::TearDown();
    }
    uint32_t saved_level_ = 0;
};

// The trace line that holds `needle`, "" when none.
std::string line_with(const std::string& text, const std::string& needle) {
    const size_t at = text.find(needle);
    if (at == std::string::npos)
        return std::string();
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST_F(glib_log_test_t, messages_reach_the_trace_at_their_levels) {
    test::trace_capture_t trace;
    {
        glib_log_routing_t routing;
        const uint32_t before = test::gui_warning_count();
        // A GTK critical provoked with a bad argument.
        gtk_widget_show(nullptr);
        g_log("Gtk", G_LOG_LEVEL_WARNING, "warned %d", 1);
        g_log("GLib", G_LOG_LEVEL_INFO, "informed");
        g_log("GLib-GObject", G_LOG_LEVEL_DEBUG, "debugged");
        g_log(nullptr, G_LOG_LEVEL_MESSAGE, "a message");
        g_log("Gtk", G_LOG_LEVEL_WARNING, "%s", "odd %s%n%x text");
        EXPECT_EQ(test::gui_warning_count(), before);  // none went past the routing
    }
    const std::string text = trace.contents();
    struct row_t {
        const char* needle;
        const char* level;
    };
    for (const row_t& row : {row_t{"GTK_IS_WIDGET", "error"}, row_t{"warned 1", "warning"},
                             row_t{"informed", "info"}, row_t{"debugged", "debug"},
                             row_t{"a message", "info"}, row_t{"odd %s%n%x text", "warning"}}) {
        SCOPED_TRACE(row.needle);
        const std::string line = line_with(text, row.needle);
        ASSERT_FALSE(line.empty()) << text;
        EXPECT_NE(line.find(row.level), std::string::npos) << line;
    }
    EXPECT_NE(line_with(text, "warned 1").find("Gtk"), std::string::npos);  // the domain
}

TEST_F(glib_log_test_t, flagged_levels_are_written_and_unknown_ones_are_not) {
    test::trace_capture_t trace;
    // 6: error with the fatal flag, the form a g_error arrives in.
    glib_log_handler("GLib", G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL, "fatal one", nullptr);
    glib_log_handler("GLib", G_LOG_LEVEL_WARNING | G_LOG_FLAG_RECURSION, "recursed", nullptr);
    glib_log_handler("GLib", 1u << 12, "user level", nullptr);
    glib_log_handler(nullptr, G_LOG_LEVEL_CRITICAL, nullptr, nullptr);
    const std::string text = trace.contents();
    EXPECT_NE(line_with(text, "fatal one").find("error"), std::string::npos) << text;
    EXPECT_NE(line_with(text, "recursed").find("warning"), std::string::npos) << text;
    EXPECT_EQ(text.find("user level"), std::string::npos);
}

TEST_F(glib_log_test_t, a_gui_role_routes_while_it_runs) {
    test::test_config_t config;
    gui_app_t app(config.store());
    test::trace_capture_t trace;
    {
        app::gui_role_start_t start(app);
        g_log("Gtk", G_LOG_LEVEL_WARNING, "while running");
    }
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "after the role");
    EXPECT_TRUE(trace.contains("while running"));
    EXPECT_FALSE(trace.contains("after the role"));
}

}  // namespace
}  // namespace ui
