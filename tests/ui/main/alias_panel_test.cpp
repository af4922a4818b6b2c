// The alias set-up page with a recording alias client: the form check at
// once, the look-up half a second after the last change, answers for older
// texts dropped, registration and its answers, the relay state and the
// registered alias, and no answer reaching a page that has gone.
#include "ui/main/alias_panel.h"

#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui::main {
namespace {

constexpr uint32_t vexnet_not_found_code = 5;

class alias_panel_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        alias_client_t::senders_t senders;
        senders.lookup = [this](const base::string_t& alias) { lookups_.push_back(alias.c_str()); };
        senders.registration = [this](const base::string_t& alias) {
            registrations_.push_back(alias.c_str());
        };
        client_ = std::make_unique<alias_client_t>(senders);
        set("qx.vexnet.relay.state", "2");
        set("qx.vexnet.alias", "");
    }
    void TearDown() override {
        panel_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        client_.reset();
        gui_app_test_t::TearDown();
    }

    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t(key),
                                             base::string_t(value)));
    }
    void make(const char* suggestion = "") {
        claim_alias_panel_t::options_t options;
        const std::string start = suggestion;
        options.suggestion = [start] { return base::string_t(start.c_str()); };
        options.close = [this] { ++closes_; };
        panel_ = std::make_unique<claim_alias_panel_t>(*app_, client_.get(), options);
        window_ = test::show_in_window(widget_gtk(*panel_), 900, 400);
    }
    void type(const char* text) { gtk_entry_set_text(GTK_ENTRY(panel_->entry()), text); }
    std::string status() const { return panel_->status_text().c_str(); }
    bool register_enabled() const { return gtk_widget_get_sensitive(panel_->register_button()); }
    bool entry_enabled() const { return gtk_widget_get_sensitive(panel_->entry()); }
    // The look-up for what is typed, answered as the service would.
    void answer(const char* alias, result_t result, uint32_t client_id) {
        vexnet::peer_info_t peer;
        peer.client_id = client_id;
        client_->deliver_lookup(result, peer, vexnet::address_t::from_alias(base::string_t(alias)));
        test::pump();
    }
    void wait_for_lookup(size_t count) {
        ASSERT_TRUE(test::pump_until([&] { return lookups_.size() >= count; }, 10000));
    }

    std::unique_ptr<alias_client_t> client_;
    std::unique_ptr<claim_alias_panel_t> panel_;
    GtkWidget* window_ = nullptr;
    std::vector<std::string> lookups_;
    std::vector<std::string> registrations_;
    int closes_ = 0;
};

TEST_F(alias_panel_test_t, one_look_up_half_a_second_after_the_last_change_with_the_suffix) {
    make("");
    EXPECT_FALSE(panel_->check_armed());
    type("b");
    type("bo");
    type("bob");
    EXPECT_TRUE(panel_->check_armed());
    const gint64 typed_at = g_get_monotonic_time();
    EXPECT_FALSE(register_enabled());
    wait_for_lookup(1);
    EXPECT_GE(g_get_monotonic_time() - typed_at, gint64(450) * 1000);
    test::pump(700);
    ASSERT_EQ(lookups_, std::vector<std::string>{"bob@qx"});

    // Typed with the suffix: sent as it is.
    type("ann@qx");
    wait_for_lookup(2);
    EXPECT_EQ(lookups_[1], "ann@qx");
}

TEST_F(alias_panel_test_t, the_form_is_checked_at_once_and_nothing_is_sent_for_a_bad_one) {
    make("");
    struct row_t {
        std::string text;
        std::string status;  // "" for a well-formed name
    };
    const std::vector<row_t> rows = {
        {std::string(26, 'a'), "Alias is too long"},
        {std::string(25, 'a'), ""},
        {"two words", "Invalid format for alias."},
        {"a.b_c-D9", ""},
        {"", ""},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.text);
        type(row.text.c_str());
        EXPECT_EQ(status(), row.status);
        EXPECT_EQ(panel_->tone(), row.status.empty() ? claim_alias_panel_t::tone_t::neutral
                                                     : claim_alias_panel_t::tone_t::error);
        EXPECT_EQ(panel_->check_armed(), row.status.empty() && !row.text.empty());
        EXPECT_FALSE(register_enabled());
    }
    type("x y");
    test::pump(800);
    EXPECT_TRUE(lookups_.empty());
}

TEST_F(alias_panel_test_t, answers_set_free_or_taken_and_an_older_texts_answer_is_dropped) {
    make("");
    struct row_t {
        const char* what;
        result_t result;
        uint32_t client_id;
        bool free;
    };
    const std::vector<row_t> rows = {
        {"unknown to the relay", result_t::make_vexnet(vexnet_not_found_code), 0, true},
        {"found online", result_t::make_vexnet(1), 4711, false},
        {"known but offline", result_t::make_vexnet(34), 0, false},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        type("bob");
        answer("bob@qx", row.result, row.client_id);
        EXPECT_EQ(register_enabled(), row.free);
        EXPECT_EQ(status(), row.free ? "" : "Already assigned");
    }

    type("bob");
    answer("bob@qx", result_t::make_vexnet(vexnet_not_found_code), 0);
    ASSERT_TRUE(register_enabled());
    type("bobby");
    // The answer for "bob" after the text changed changes nothing.
    answer("bob@qx", result_t::make_vexnet(1), 4711);
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(register_enabled());
}

TEST_F(alias_panel_test_t, register_sends_once_and_the_green_notice_stays) {
    make("");
    type("bob");
    // Enter while the button is disabled does nothing.
    g_signal_emit_by_name(panel_->entry(), "activate");
    EXPECT_TRUE(registrations_.empty());
    answer("bob@qx", result_t::make_vexnet(vexnet_not_found_code), 0);
    ASSERT_TRUE(register_enabled());

    test::xtest_click(panel_->register_button(), 1);
    ASSERT_TRUE(test::pump_until([&] { return !registrations_.empty(); }));
    g_signal_emit_by_name(panel_->entry(), "activate");
    EXPECT_EQ(registrations_, std::vector<std::string>{"bob@qx"});
    EXPECT_FALSE(entry_enabled());
    EXPECT_FALSE(register_enabled());

    // The service records the alias before its answer arrives.
    set("qx.vexnet.alias", "bob@qx");
    test::pump();
    std::thread([this] {
        client_->deliver_registration(result_t::make_vexnet(1), base::string_t("bob@qx"));
    }).join();
    ASSERT_TRUE(
        test::pump_until([&] { return status() == "The alias bob@qx has been registered."; }));
    EXPECT_EQ(panel_->tone(), claim_alias_panel_t::tone_t::success);
    EXPECT_FALSE(entry_enabled());
    test::write_screenshot(window_, "alias-panel-registered");

    set("qx.vexnet.relay.state", "0");
    set("qx.vexnet.alias", "other@qx");
    set("qx.vexnet.relay.state", "2");
    test::pump();
    EXPECT_EQ(status(), "The alias bob@qx has been registered.");
    // A late look-up answer changes nothing either.
    answer("bob@qx", result_t::make_vexnet(1), 4711);
    EXPECT_EQ(panel_->tone(), claim_alias_panel_t::tone_t::success);
}

TEST_F(alias_panel_test_t, a_refused_registration_gives_the_entry_back) {
    make("");
    type("bob");
    answer("bob@qx", result_t::make_vexnet(vexnet_not_found_code), 0);
    g_signal_emit_by_name(panel_->entry(), "activate");
    ASSERT_EQ(registrations_.size(), 1u);
    client_->deliver_registration(result_t::make_vexnet(35), base::string_t("bob<b>@qx"));
    test::pump();
    // The answer's alias is shown as text, never as markup.
    EXPECT_EQ(status(), "This desk already has an alias (bob<b>@qx).");
    EXPECT_EQ(panel_->tone(), claim_alias_panel_t::tone_t::error);
    EXPECT_TRUE(entry_enabled());
    EXPECT_FALSE(register_enabled());
    EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(panel_->entry()))), "bob<b>@qx");
}

TEST_F(alias_panel_test_t, the_relay_state_and_a_registered_alias_lock_the_page) {
    set("qx.vexnet.relay.state", "1");
    make("");
    EXPECT_EQ(status(),
              "No connection to the server network. Please check your internet connection.");
    type("bob");
    answer("bob@qx", result_t::make_vexnet(vexnet_not_found_code), 0);
    // Answers that still arrive show as they come.
    EXPECT_TRUE(register_enabled());
    set("qx.vexnet.relay.state", "0");
    test::pump();
    EXPECT_FALSE(register_enabled());

    set("qx.vexnet.alias", "mine@qx");
    set("qx.vexnet.relay.state", "2");
    test::pump();
    EXPECT_EQ(status(), "This desk already has an alias (mine@qx).");
    EXPECT_FALSE(entry_enabled());
    EXPECT_FALSE(register_enabled());

    set("qx.vexnet.alias", "");
    test::pump();
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(entry_enabled());
}

TEST_F(alias_panel_test_t, the_suggestion_fills_the_entry_and_close_reaches_the_window) {
    make("host@qx");
    EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(panel_->entry()))), "host");
    EXPECT_TRUE(panel_->check_armed());
    test::xtest_click(panel_->close_button(), 1);
    ASSERT_TRUE(test::pump_until([&] { return closes_ == 1; }));
}

TEST_F(alias_panel_test_t, a_page_that_went_hears_no_answer) {
    make("");
    type("bob");
    panel_.reset();
    // Answers after the page went reach nothing (ASan would see it).
    std::thread([this] {
        vexnet::peer_info_t peer;
        client_->deliver_lookup(result_t::make_vexnet(1), peer,
                                vexnet::address_t::from_alias(base::string_t("bob@qx")));
        client_->deliver_registration(result_t::make_vexnet(1), base::string_t("bob@qx"));
    }).join();
    test::pump(600);
    EXPECT_TRUE(lookups_.empty());
}

TEST(alias_taken, found_online_or_known_offline_counts_as_taken) {
    vexnet::peer_info_t peer;
    EXPECT_FALSE(alias_taken(result_t::make_vexnet(1), peer));
    peer.client_id = 7;
    EXPECT_TRUE(alias_taken(result_t::make_vexnet(1), peer));
    EXPECT_TRUE(alias_taken(result_t::make_vexnet(34), vexnet::peer_info_t()));
    EXPECT_FALSE(alias_taken(result_t::make(34), vexnet::peer_info_t()));
    EXPECT_FALSE(alias_taken(result_t::make_vexnet(5), vexnet::peer_info_t()));
    EXPECT_EQ(alias_with_suffix(base::string_t("a")), base::string_t("a@qx"));
    EXPECT_EQ(alias_with_suffix(base::string_t("a@qx")), base::string_t("a@qx"));
}

}  // namespace
}  // namespace ui::main
