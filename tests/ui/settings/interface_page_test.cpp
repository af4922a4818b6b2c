// The general page over real layer files, driven through XTest where a
// user clicks: the language choice with its restart rule, the alias row
// with and without a main window, the five checks with their locks and
// the feature switches that leave rows out.
#include "ui/settings/interface_page.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

struct restart_host_t : recording_host_t {
    int restarts = 0;
    void restart() override { ++restarts; }
};

class interface_page_test_t : public settings_page_test_t {
protected:
    interface_page_t& open_page(bool main_window = true, bool installed = true) {
        open_store();
        panel_ = std::make_unique<settings_panel_t>(*app_, &host_, nullptr, nullptr);
        if (main_window)
            panel_->set_show_panel([this](uint32_t id) { panels_.push_back(id); });
        panel_->set_installed(installed);
        interface_page_t& page = show_page<interface_page_t>(page_interface);
        // The pointer enters the window before the first click, as a
        // user's would.
        test::xtest_move(window_, 5, 5);
        return page;
    }
    static bool checked(GtkWidget* w) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }
    void lock(const char* lines) {
        config_->store().add_table_layer(app::config_layer_locked, lines, strlen(lines));
    }
    // The language entry by its shown name, as a user picks it.
    void choose(interface_page_t& page, const char* name) {
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(page.language()));
        GtkTreeIter it;
        int index = 0;
        for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
             ok = gtk_tree_model_iter_next(model, &it), ++index) {
            gchar* text = nullptr;
            gtk_tree_model_get(model, &it, 0, &text, -1);
            const bool match = text && strcmp(text, name) == 0;
            g_free(text);
            if (match) {
                gtk_combo_box_set_active(GTK_COMBO_BOX(page.language()), index);
                return;
            }
        }
        ADD_FAILURE() << "no language " << name;
    }
    std::string active_language(interface_page_t& page) {
        gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(page.language()));
        std::string out = text ? text : "<none>";
        g_free(text);
        return out;
    }

    restart_host_t host_;
    std::vector<uint32_t> panels_;
};

TEST_F(interface_page_test_t, language_choices_write_and_drive_the_restart_button) {
    struct step_t {
        const char* choose;
        const char* lang_auto;  // stored afterwards
        const char* lang;
        bool restart;
    };
    struct case_t {
        const char* preset;
        const char* shown;
        std::vector<step_t> steps;
    };
    const case_t cases[] = {
        {"", "Autoselect", {{"Deutsch", "false", "de", true}, {"Autoselect", "true", "de", false}}},
        {"qx.ui.lang.auto=false\nqx.ui.lang=fr\n",
         "Français",
         {{"Italiano", "false", "it", true}, {"Français", "false", "fr", false}}},
        // A code of no language: nothing active, nothing written until chosen.
        {"qx.ui.lang.auto=false\nqx.ui.lang=xx\n", "<none>", {{"English", "false", "en", true}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.preset);
        preset("user.conf", c.preset);
        interface_page_t& page = open_page();
        const std::string at_open = read_file("user.conf");
        EXPECT_EQ(active_language(page), c.shown);
        EXPECT_FALSE(gtk_widget_get_sensitive(page.restart_button()));
        test::pump(50);
        EXPECT_EQ(read_file("user.conf"), at_open);  // showing writes nothing
        for (const step_t& s : c.steps) {
            SCOPED_TRACE(s.choose);
            choose(page, s.choose);
            EXPECT_EQ(value("qx.ui.lang.auto"), s.lang_auto);
            EXPECT_EQ(value("qx.ui.lang"), s.lang);
            EXPECT_EQ(gtk_widget_get_sensitive(page.restart_button()), s.restart);
        }
        if (gtk_widget_get_sensitive(page.restart_button())) {
            test::xtest_click(page.restart_button(), 1);
            EXPECT_EQ(host_.restarts, 1);
            host_.restarts = 0;
        }
        close_page();
    }
}

TEST_F(interface_page_test_t, a_locked_language_disables_its_section) {
    open_store();
    lock("qx.ui.lang=de\n");
    panel_ = std::make_unique<settings_panel_t>(*app_, &host_, nullptr, nullptr);
    interface_page_t& page = show_page<interface_page_t>(page_interface);
    EXPECT_FALSE(gtk_widget_get_sensitive(page.language_section()));
    EXPECT_FALSE(gtk_widget_is_sensitive(page.language()));
    test::pump(100);
    expect_golden(window_, "interface_language_locked");
}

TEST_F(interface_page_test_t, alias_row_by_alias_installation_and_main_window) {
    struct case_t {
        const char* name;
        const char* alias;
        bool main_window, installed;
        bool button_visible, button_sensitive, label_visible;
    };
    const case_t cases[] = {
        {"registered alias", "me@example", true, true, false, false, true},
        {"none, installed", "", true, true, true, true, false},
        {"none, portable", "", true, false, true, false, false},
        {"none, no main window", "", false, true, false, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        preset("system.conf", std::string("qx.vexnet.alias=") + c.alias + "\n");
        interface_page_t& page = open_page(c.main_window, c.installed);
        EXPECT_EQ(gtk_widget_get_visible(page.choose_alias()), c.button_visible);
        EXPECT_EQ(gtk_widget_get_sensitive(page.choose_alias()), c.button_sensitive);
        EXPECT_EQ(gtk_widget_get_visible(page.alias_label()), c.label_visible);
        if (c.label_visible) {
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page.alias_label())), c.alias);
        }
        if (c.button_visible && c.button_sensitive) {
            test::xtest_click(page.choose_alias(), 1);
            EXPECT_EQ(panels_, std::vector<uint32_t>{4});
            panels_.clear();
        }
        close_page();
    }
}

TEST_F(interface_page_test_t, an_alias_registered_meanwhile_replaces_the_button) {
    interface_page_t& page = open_page();
    test::pump(100);
    expect_golden(window_, "interface_defaults");
    EXPECT_TRUE(gtk_widget_get_visible(page.choose_alias()));
    std::thread([this] { set(6, "qx.vexnet.alias", "new@alias"); }).join();
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_visible(page.alias_label()); }));
    EXPECT_FALSE(gtk_widget_get_visible(page.choose_alias()));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page.alias_label())), "new@alias");
}

TEST_F(interface_page_test_t, checks_write_at_once_through_clicks) {
    interface_page_t& page = open_page();
    const struct {
        GtkWidget* check;
        const char* key;
        bool before;
    } rows[] = {
        {page.alias_or_id(), "qx.ui.alias_or_id", false},
        {page.comment_session(), "qx.ui.comment_session", true},
        {page.abook_on_startup(), "qx.ui.abook_on_startup", false},
        {page.to_top_on_chat(), "qx.ui.to_top_on_chat", false},
        {page.show_connect_group(), "qx.ui.show_connect_group", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        ASSERT_NE(r.check, nullptr);
        EXPECT_EQ(checked(r.check), r.before);
        test::xtest_click(r.check, 1);
        EXPECT_EQ(value(r.key), r.before ? "false" : "true");
        EXPECT_NE(
            read_file("user.conf").find(std::string(r.key) + "=" + (r.before ? "false" : "true")),
            std::string::npos);
    }
    // A change by another process, as the store reports it.
    set(7, "qx.ui.to_top_on_chat", "f");
    EXPECT_FALSE(checked(page.to_top_on_chat()));
}

TEST_F(interface_page_test_t, feature_switches_and_locks) {
    struct case_t {
        const char* conf;
        const char* locked;
        bool alias_section, abook, connect_group;
        bool comment_sensitive, abook_sensitive;
    };
    const case_t cases[] = {
        {"qx.features.accept=false\n", "", false, true, true, true, true},
        {"qx.features.connect=false\n", "", true, false, false, true, true},
        {"qx.features.address_book=false\n", "", true, false, true, true, true},
        {"", "qx.ui.comment_session=false\n", true, true, true, false, true},
        {"", "qx.ui.abook_on_startup=true\n", true, true, true, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.conf) + c.locked);
        preset("user.conf", c.conf);
        open_store();
        if (*c.locked)
            lock(c.locked);
        panel_ = std::make_unique<settings_panel_t>(*app_, &host_, nullptr, nullptr);
        interface_page_t& page = show_page<interface_page_t>(page_interface);
        EXPECT_EQ(page.alias_section() != nullptr, c.alias_section);
        EXPECT_EQ(page.abook_on_startup() != nullptr, c.abook);
        EXPECT_EQ(page.show_connect_group() != nullptr, c.connect_group);
        EXPECT_EQ(gtk_widget_get_sensitive(page.comment_session()), c.comment_sensitive);
        gchar* tip = gtk_widget_get_tooltip_text(page.comment_session());
        EXPECT_EQ(tip != nullptr, !c.comment_sensitive);
        g_free(tip);
        if (page.abook_on_startup()) {
            EXPECT_EQ(gtk_widget_get_sensitive(page.abook_on_startup()), c.abook_sensitive);
        }
        close_page();
    }
}

TEST_F(interface_page_test_t, address_book_switched_off_later_unchecks_without_writing) {
    preset("user.conf", "qx.ui.abook_on_startup=true\n");
    interface_page_t& page = open_page();
    EXPECT_TRUE(checked(page.abook_on_startup()));
    set(7, "qx.features.address_book", "false");
    page.show_values();  // the switch itself is not watched
    EXPECT_FALSE(checked(page.abook_on_startup()));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.abook_on_startup()));
    EXPECT_EQ(value("qx.ui.abook_on_startup"), "true");
}

}  // namespace
}  // namespace settings
