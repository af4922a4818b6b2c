// The about page: the fingerprint grouping and the build year as plain
// rules, then the page itself: the fingerprint the service stored, the
// version lines and where its links go.
#include "ui/settings/about_page.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

TEST(about_rules_test, fingerprint_groups_of_four) {
    struct case_t {
        const char* format;
        const char* fingerprint;
        const char* expected;
    };
    const case_t cases[] = {
        {"Fingerprint: %s", "", "Fingerprint: \n"},
        {"Fingerprint: %s", "0123456789", "Fingerprint: \n0123 4567 89"},
        {"Fingerprint: %s", "abcd", "Fingerprint: \nabcd"},
        {"Fingerprint: %s", "abcdefgh", "Fingerprint: \nabcd efgh"},
        {"Fingerprint: %s", "a", "Fingerprint: \na"},
        {"Fingerabdruck", "12345", "Fingerabdruck\n1234 5"},
        {"%s", "123456789", "\n1234 5678 9"},
        {"s", "", "s\n"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(fingerprint_text(c.format, c.fingerprint), c.expected) << c.fingerprint;
}

TEST(about_rules_test, build_year_of_a_stamp) {
    EXPECT_EQ(build_year(20250219112508ull), 2025u);
    EXPECT_EQ(build_year(19991231235959ull), 1999u);
    EXPECT_EQ(build_year(0), 0u);
    EXPECT_EQ(build_year(2025021911250ull), 0u);
    EXPECT_EQ(build_year(202502191125080ull), 0u);
}

class about_page_test_t : public settings_page_test_t {
protected:
    about_page_t& open_page(bool main_window = false) {
        open_store();
        app_->set_uri_launcher([this](const base::string_t& uri) {
            opened_.push_back(uri.c_str());
            return true;
        });
        make_panel();
        if (main_window)
            panel_->set_show_panel([this](uint32_t id) { panels_.push_back(id); });
        settings_paths_t paths;
        paths.user_dir = base::string_t("/home/someone/.local/share/quenlix");
        paths.connection_trace = base::string_t("/etc/quenlix/connection_trace.txt");
        panel_->set_paths(paths);
        return show_page<about_page_t>(page_about);
    }
    std::string label(const char* name) {
        GtkWidget* w = dynamic_cast<about_page_t&>(*page_).widget(name);
        EXPECT_NE(w, nullptr) << name;
        return w ? gtk_label_get_text(GTK_LABEL(w)) : "";
    }

    std::vector<std::string> opened_;
    std::vector<uint32_t> panels_;
};

TEST_F(about_page_test_t, shows_the_stored_fingerprint_and_opens_its_links) {
    preset("system.conf", "qx.vexnet.fpr=A1B2C3D4E5F6A7B8C9\n");
    about_page_t& page = open_page();
    EXPECT_EQ(label("fingerprint"), "Fingerprint: \nA1B2 C3D4 E5F6 A7B8 C9");
    EXPECT_EQ(label("version_line").rfind("Version: ", 0), 0u);
    EXPECT_EQ(label("commit_line").rfind("Commit:", 0), 0u);
    // The build's own version, commit and year change with every build:
    // fixed texts of the same form stand in for the picture.
    const std::pair<const char*, const char*> fixed[] = {
        {"version_line", "Version: 6.4.2"},
        {"commit_line", "Commit: 0123abcd"},
        {"notice_line", "Copyright \u00a9 2026 Quenlix"}};
    for (const auto& [name, text] : fixed)
        gtk_label_set_text(GTK_LABEL(page.widget(name)), text);
    test::pump(100);
    expect_golden(window_, "about_page");
    const char* const links[] = {"privacy_link", "help_link", "send_link", "trace_link"};
    page.set_uid(0);
    for (const char* name : links)
        gtk_button_clicked(GTK_BUTTON(page.widget(name)));
    EXPECT_TRUE(opened_.empty());  // nothing is opened as root
    page.set_uid(65534);
    for (const char* name : links)
        gtk_button_clicked(GTK_BUTTON(page.widget(name)));
    ASSERT_EQ(opened_.size(), 4u);
    EXPECT_EQ(opened_[0].rfind("https://www.quenlix.com/privacy", 0), 0u);
    EXPECT_EQ(opened_[1].rfind("https://support.quenlix.com/", 0), 0u);
    EXPECT_EQ(opened_[2], "file:///home/someone/.local/share/quenlix");
    EXPECT_EQ(opened_[3], "file:///etc/quenlix/connection_trace.txt");
}

// In the main window the notices link shows the notices tab, as root too
// (nothing is opened outside the program); the settings process, which has
// no main window, shows no such link.
TEST_F(about_page_test_t, the_notices_link_leads_to_the_main_windows_tab) {
    about_page_t& page = open_page(true);
    GtkWidget* components = page.widget("components_link");
    ASSERT_NE(components, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(components));
    page.set_uid(0);
    gtk_button_clicked(GTK_BUTTON(components));
    EXPECT_EQ(panels_, std::vector<uint32_t>{about_page_t::notices_panel});
    EXPECT_TRUE(opened_.empty());
}

TEST_F(about_page_test_t, without_a_main_window_there_is_no_notices_link) {
    about_page_t& page = open_page(false);
    EXPECT_EQ(page.widget("components_link"), nullptr);
}

}  // namespace
}  // namespace settings
