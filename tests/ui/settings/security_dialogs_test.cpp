// The security page's dialogs end to end on the page: a password set in the
// dialog lands as a digest in service.conf only (system.conf keeps a mark),
// the typed bytes are wiped when the dialog goes, and an enrolled
// two-factor key is stored only after a code of that key, with late
// answers kept away from a destroyed dialog; the QR code a screenshot
// shows decodes to the dialog's URI.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "service/admission/access_password.h"
#include "service/admission/profile_store.h"
#include "service/admission/two_factor.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/security_page.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

// Answers only when told; records cancellations.
struct manual_time_t : ui::server_time_source_t {
    std::vector<ui::server_time_listener_t*> pending;
    std::vector<ui::server_time_listener_t*> cancelled;
    void request_server_time(ui::server_time_listener_t* listener) override {
        pending.push_back(listener);
    }
    void cancel_server_time(ui::server_time_listener_t* listener) override {
        cancelled.push_back(listener);
        std::erase(pending, listener);
    }
    void answer_all(uint64_t time_ms) {
        std::vector<ui::server_time_listener_t*> now;
        now.swap(pending);
        for (ui::server_time_listener_t* l : now)
            l->on_server_time(time_ms);
    }
};

class security_dialogs_test_t : public settings_page_test_t {
protected:
    security_page_t& open_page() {
        open_store();
        make_panel(&time_);
        return show_page<security_page_t>(page_security);
    }
    void type(GtkWidget* entry, const char* text) { gtk_entry_set_text(GTK_ENTRY(entry), text); }
    // Sets `password` on the page's current profile through the dialog.
    void set_password(security_page_t& page, const char* password) {
        panel_->request_password_dialog(true);
        panel_->select_page(page_set_password);
        set_password_dialog_t* dialog = page.password_dialog();
        ASSERT_NE(dialog, nullptr);
        type(dialog->password_entry(), password);
        type(dialog->confirm_entry(), password);
        ASSERT_TRUE(gtk_widget_get_sensitive(dialog->ok_button()));
        gtk_button_clicked(GTK_BUTTON(dialog->ok_button()));
    }

    manual_time_t time_;
};

TEST_F(security_dialogs_test_t, dialog_password_goes_to_service_conf_only) {
    security_page_t& page = open_page();
    // "Unattended Access" is the profile the command-line tool fills.
    page.on_profile_chosen(base::string_t("Unattended Access"));
    set_password(page, "Kx9#vQ2!mZ7p");
    EXPECT_EQ(panel_->dialog(), nullptr);
    EXPECT_TRUE(page.current_profile().has_password_hash());
    EXPECT_EQ(value("qx.security.pwd"), "1");
    const std::string system = read_file("system.conf");
    const std::string service_conf = read_file("service.conf");
    EXPECT_EQ(system.find(page.current_profile().password_hash().c_str()), std::string::npos);
    EXPECT_NE(service_conf.find(page.current_profile().password_hash().c_str()), std::string::npos);
    EXPECT_EQ(system.find("Kx9#vQ2!mZ7p"), std::string::npos);
    EXPECT_EQ(service_conf.find("Kx9#vQ2!mZ7p"), std::string::npos);
    service::permission_profile_store_t store(&config_->store());
    EXPECT_TRUE(store.verify_password(base::string_t("Kx9#vQ2!mZ7p")));
    EXPECT_TRUE(service::password_matches(
        base::string_t("Kx9#vQ2!mZ7p"), base::string_t(value("qx.vexnet.pwd_hash").c_str()),
        base::string_t(value("qx.vexnet.pwd_salt").c_str()), "qx.vexnet.pwd_hash"));

    // The same password for another profile is refused in the dialog.
    page.on_profile_chosen(base::string_t("Default"));
    panel_->request_password_dialog(true);
    panel_->select_page(page_set_password);
    set_password_dialog_t* dialog = page.password_dialog();
    ASSERT_NE(dialog, nullptr);
    type(dialog->password_entry(), "Kx9#vQ2!mZ7p");
    type(dialog->confirm_entry(), "Kx9#vQ2!mZ7p");
    EXPECT_EQ(int(dialog->rating()), int(password_rating_t::in_use));
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog->ok_button()));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(dialog->strength_label())),
                 "There is a profile already using this password.");
    type(dialog->confirm_entry(), "Kx9#vQ2!mZ7q");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(dialog->strength_label())),
                 "Passwords do not match.");
    // Choosing a profile in the dialog changes the page's at once.
    gtk_combo_box_set_active(GTK_COMBO_BOX(dialog->profile_choice()), 2);
    EXPECT_NE(page.current_profile().name(), base::string_t("_default"));
    gtk_button_clicked(GTK_BUTTON(dialog->cancel_button()));
    EXPECT_EQ(panel_->dialog(), nullptr);
    test::pump(100);
    test::write_screenshot(window_, "security_after_password");
}

TEST_F(security_dialogs_test_t, typed_passwords_are_wiped_when_the_dialog_goes) {
    security_page_t& page = open_page();
    panel_->request_password_dialog(true);
    panel_->select_page(page_set_password);
    set_password_dialog_t* dialog = page.password_dialog();
    ASSERT_NE(dialog, nullptr);
    type(dialog->password_entry(), "Secret#Bytes99");
    type(dialog->confirm_entry(), "Secret#Bytes99");
    test::pump();
    expect_golden(window_, "security_password_dialog");
    GtkEntryBuffer* buffers[] = {gtk_entry_get_buffer(GTK_ENTRY(dialog->password_entry())),
                                 gtk_entry_get_buffer(GTK_ENTRY(dialog->confirm_entry()))};
    const char* bytes[2];
    for (int i = 0; i < 2; ++i) {
        g_object_ref(buffers[i]);
        bytes[i] = gtk_entry_buffer_get_text(buffers[i]);
        ASSERT_STREQ(bytes[i], "Secret#Bytes99");
    }
    // Cancelling, then leaving the page, drops the dialog.
    gtk_button_clicked(GTK_BUTTON(dialog->cancel_button()));
    page.on_show();
    EXPECT_EQ(page.password_dialog(), nullptr);
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 14; ++k)
            EXPECT_TRUE(bytes[i][k] == '\0' || bytes[i][k] == '*') << i << " " << k;
        g_object_unref(buffers[i]);
    }
}

TEST_F(security_dialogs_test_t, two_factor_needs_a_password_and_a_code_of_the_key) {
    security_page_t& page = open_page();
    GtkWidget* tf = page.widget("two_factor");
    EXPECT_FALSE(gtk_widget_get_sensitive(tf));  // no password yet
    set_password(page, "Kx9#vQ2!mZ7p");
    ASSERT_TRUE(gtk_widget_get_sensitive(tf));
    gtk_button_clicked(GTK_BUTTON(tf));
    two_factor_setup_dialog_t* dialog = page.two_factor_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->secret_text().length(), 24);
    EXPECT_EQ(
        std::string(dialog->uri().c_str()).find(dialog->secret_text().c_str()) != std::string::npos,
        true);
    EXPECT_EQ(dialog->label(), base::string_t("-"));

    const uint64_t now_ms = base::now_us() / 1000;
    const base::string_list_t codes = service::totp_codes(dialog->key(), now_ms * 1000);
    std::string code;
    for (const base::string_t& c : codes)
        code = c.c_str();  // the next step's: still accepted
    std::string wrong = code;
    wrong[0] = wrong[0] == '9' ? '0' : char(wrong[0] + 1);

    gtk_entry_set_text(GTK_ENTRY(dialog->code_entry()), wrong.c_str());
    time_.answer_all(now_ms);
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog->enable_button()));
    gtk_entry_set_text(GTK_ENTRY(dialog->code_entry()), code.c_str());
    time_.answer_all(now_ms);
    EXPECT_TRUE(gtk_widget_get_sensitive(dialog->enable_button()));
    test::pump();
    test::write_screenshot(window_, "security_two_factor_dialog");
    const base::shared_buffer_t key = base::shared_buffer_t::clone(dialog->key());
    gtk_button_clicked(GTK_BUTTON(dialog->enable_button()));
    EXPECT_EQ(panel_->dialog(), nullptr);
    EXPECT_TRUE(service::two_factor_enabled(config_->store()));
    const base::shared_buffer_t stored = service::load_two_factor_key(config_->store());
    EXPECT_TRUE(stored == key);
    EXPECT_NE(read_file("service.conf").find("qx.vexnet.two_factor_key="), std::string::npos);
    EXPECT_EQ(read_file("system.conf").find("two_factor_key"), std::string::npos);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tf)));

    // Unchecking removes the key; removing the last password does too.
    gtk_button_clicked(GTK_BUTTON(tf));
    EXPECT_FALSE(service::two_factor_enabled(config_->store()));
}

TEST_F(security_dialogs_test_t, late_answers_never_reach_a_dropped_dialog) {
    security_page_t& page = open_page();
    set_password(page, "Kx9#vQ2!mZ7p");
    gtk_button_clicked(GTK_BUTTON(page.widget("two_factor")));
    two_factor_setup_dialog_t* dialog = page.two_factor_dialog();
    ASSERT_NE(dialog, nullptr);
    gtk_entry_set_text(GTK_ENTRY(dialog->code_entry()), "123456");
    ASSERT_EQ(time_.pending.size(), 1u);
    ui::server_time_listener_t* listener = dialog;
    // Cancel: nothing stored, the dialog goes when the page is left.
    gtk_button_clicked(GTK_BUTTON(dialog->cancel_button()));
    EXPECT_FALSE(service::two_factor_enabled(config_->store()));
    page.on_show();
    EXPECT_EQ(page.two_factor_dialog(), nullptr);
    EXPECT_TRUE(time_.pending.empty());
    EXPECT_EQ(time_.cancelled, std::vector<ui::server_time_listener_t*>{listener});
}

TEST_F(security_dialogs_test_t, qr_code_on_screen_decodes_to_the_uri) {
    if (system("command -v zbarimg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zbarimg is not installed";
    preset("system.conf", "qx.vexnet.alias=desk-b\n");
    security_page_t& page = open_page();
    set_password(page, "Kx9#vQ2!mZ7p");
    gtk_button_clicked(GTK_BUTTON(page.widget("two_factor")));
    two_factor_setup_dialog_t* dialog = page.two_factor_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->qr_image(), nullptr);
    test::pump(100);
    test::write_screenshot(window_, "security_two_factor_qr");
    const std::string shot = std::string(QX_UI_SCREENSHOT_DIR) + "/security_two_factor_qr.png";
    FILE* pipe = popen(("zbarimg -q --raw '" + shot + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read);
    std::string uri = line;
    while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r'))
        uri.pop_back();
    EXPECT_EQ(uri, dialog->uri().c_str());
    EXPECT_EQ(uri.find("otpauth://totp/Quenlix:desk-b?secret="), 0u);
    EXPECT_NE(uri.find(dialog->secret_text().c_str()), std::string::npos);
}

}  // namespace
}  // namespace settings
