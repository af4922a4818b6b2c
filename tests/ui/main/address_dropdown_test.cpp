// The bar's address suggestions, driven through the bar's own entry as a
// user types: the recent sessions matching the text, a chosen suggestion
// connecting, the "Address Book" and "Close Session" rows, Escape, a bar
// whose link let go of the suggestions, the suggested clients' online
// states from the front end's watch, and the clients the front end's
// discovery link lists.
#include "ui/main/address_dropdown.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/abook/discovery_link.h"
#include "frontend/abook/roster_model.h"
#include "ipc/account_manager_packets.h"
#include "ipc/discovery_ipc.h"
#include "tests/ui/ui_fixture.h"
#include "ui/account/online_status_watch.h"
#include "ui/gui_app.h"
#include "ui/main/abook_panel_entry.h"
#include "ui/main/main_bar.h"

namespace ui::main {
namespace {

class recording_frontend_t : public i_frontend_t {
public:
    std::vector<std::string> calls;
    void connect(const base::string_t& address, uint32_t kind, const base::string_t*, uint32_t,
                 const std::vector<uint8_t>&, const base::string_t&,
                 const base::string_t&) override {
        calls.push_back("connect " + std::string(address.c_str()) + " " + std::to_string(kind));
    }
    bool has_session() const override { return false; }
    void launch_frontend(const base::string_t& address, uint32_t mode) override {
        calls.push_back("launch " + std::string(address.c_str()) + " " + std::to_string(mode));
    }
    bool vpn_available() const override { return false; }
};

class recording_panels_t : public i_panel_switch_t {
public:
    std::vector<uint32_t> shown;
    void show_panel(uint32_t kind, uint32_t) override { shown.push_back(kind); }
    void close_panel(uint32_t) override {}
    bool has_session_tab() const override { return false; }
};

class address_dropdown_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        roster_ = std::make_unique<abook::roster_model_t>(nullptr, config_.store());
        roster_->add_session(base::string_t("123400001"), 123400001);
        roster_->add_session(base::string_t("555000111"), 555000111);
        roster_->add_session(base::string_t("123456789"), 123456789);
        main_bar_parts_t parts;
        parts.frontend = &frontend_;
        parts.panels = &panels_;
        bar_ = std::make_unique<main_bar_t>(*app_, parts);
        bar_->build(true);
        discovery_ = std::make_unique<abook::discovery_link_t>(
            app_->executor(), [this](const prot::packet_t& p) { sent_.push_back(p.type_code()); },
            &config_.store());
        discovered_ = std::make_unique<discovery_link_peers_t>(*discovery_);
        link_.attach_bar(*app_, *bar_);
        link_.set_panels(&panels_);
        link_.set_frontend(&frontend_);
        link_.suggest_addresses(abook_widget_context_t{*app_, nullptr, false}, roster_.get(),
                                discovered_.get(), [this] { ++closed_; });
        window_ = test::show_in_window(widget_gtk(*bar_), 1100, 60);
        bar_->show_panel(panel_connect, 0);
        test::pump();
        // The keyboard stays with the bar's window, as a window manager
        // keeps it, not with whatever window the pointer is over.
        test::focus_widget(bar_->entry_field());
    }
    void TearDown() override {
        link_.detach();
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        bar_.reset();
        discovered_.reset();
        discovery_.reset();
        roster_.reset();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    address_popup_t& popup() { return link_.dropdown()->popup(); }
    // A click into the bar's entry opens the suggestions.
    void open() {
        test::xtest_click(bar_->entry_field(), 1);
        ASSERT_TRUE(test::pump_until([&] { return popup().is_shown(); }));
    }
    void type(const char* digits) {
        for (const char* p = digits; *p != 0; ++p)
            test::xtest_key(XK_0 + (*p - '0'));
    }
    std::vector<uint32_t> ids() {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < popup().row_count(); ++i)
            out.push_back(popup().row(i).client_id());
        return out;
    }
    int height() {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(popup().window()), &w, &h);
        return h;
    }

    // What the service reports reaches the link on the channel's thread.
    void from_channel(const std::function<void()>& report) {
        std::thread channel(report);
        channel.join();
    }

    std::unique_ptr<abook::roster_model_t> roster_;
    std::unique_ptr<abook::discovery_link_t> discovery_;
    std::unique_ptr<discovery_link_peers_t> discovered_;
    // Type codes the link sent to the service.
    std::vector<uint8_t> sent_;
    recording_frontend_t frontend_;
    recording_panels_t panels_;
    abook_window_link_t link_;
    std::unique_ptr<main_bar_t> bar_;
    GtkWidget* window_ = nullptr;
    int closed_ = 0;
};

TEST_F(address_dropdown_test_t, typing_suggests_recent_sessions_and_a_choice_connects) {
    open();
    EXPECT_EQ(popup().row_count(), 0u);
    type("123");
    // The newest session first, the one not matching left out.
    ASSERT_TRUE(test::pump_until([&] { return ids().size() == 2; })) << ids().size();
    EXPECT_EQ(ids(), (std::vector<uint32_t>{123456789u, 123400001u}));
    EXPECT_EQ(height(), 2 * address_popup_t::row_height + 30);
    test::pump(50);
    test::write_screenshot(popup().window(), "bar-address-suggestions");
    // Each key narrows the same popup.
    type("45");
    ASSERT_TRUE(test::pump_until([&] { return ids().size() == 1; }));
    EXPECT_EQ(ids(), (std::vector<uint32_t>{123456789u}));

    test::xtest_click(popup().row(0).content_box(), 1);
    ASSERT_TRUE(test::pump_until([&] { return !frontend_.calls.empty(); }));
    EXPECT_EQ(frontend_.calls, (std::vector<std::string>{"connect 123456789 125"}));
    EXPECT_STREQ(bar_->entry_text().c_str(), "123456789");
    EXPECT_TRUE(test::pump_until([&] { return !popup().is_shown(); }));
}

TEST_F(address_dropdown_test_t, fixed_rows_and_escape) {
    // The "Address Book" row opens the tab; the bar hides the popup.
    open();
    ASSERT_NE(popup().address_book_row(), nullptr);
    test::xtest_click(popup().address_book_row(), 1);
    ASSERT_TRUE(test::pump_until([&] { return !panels_.shown.empty(); }));
    EXPECT_EQ(panels_.shown, (std::vector<uint32_t>{panel_address_book}));
    EXPECT_TRUE(test::pump_until([&] { return !popup().is_shown(); }));

    // Escape hides the popup and keeps the typed text; no connect.
    open();
    type("55");
    ASSERT_TRUE(test::pump_until([&] { return ids().size() == 1; }));
    test::xtest_key(XK_Escape);
    ASSERT_TRUE(test::pump_until([&] { return !popup().is_shown(); }));
    EXPECT_STREQ(bar_->entry_text().c_str(), "55");
    EXPECT_TRUE(frontend_.calls.empty());

    // "Close Session" only while the bar shows a session.
    const struct {
        uint32_t panel;
        bool close_row;
    } cases[] = {{panel_session, true}, {panel_connect, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        bar_->show_panel(c.panel, 0);
        test::pump();
        bar_->set_entry_text(base::string_t());
        open();
        EXPECT_EQ(gtk_widget_get_visible(popup().close_row()), c.close_row);
        EXPECT_EQ(height(), c.close_row ? 60 : 30);
        popup().hide();
    }
    bar_->show_panel(panel_session, 0);
    test::pump();
    open();
    test::xtest_click(popup().close_row(), 1);
    ASSERT_TRUE(test::pump_until([&] { return closed_ == 1; }));
    EXPECT_TRUE(test::pump_until([&] { return !popup().is_shown(); }));
}

TEST_F(address_dropdown_test_t, a_detached_link_leaves_the_bar_without_suggestions) {
    open();
    link_.detach();
    EXPECT_EQ(link_.dropdown(), nullptr);
    // The bar no longer reaches the dropdown that went: typing and
    // connecting reach only the front end.
    test::xtest_click(bar_->entry_field(), 1);
    type("123");
    test::xtest_key(XK_Return);
    ASSERT_TRUE(test::pump_until([&] { return !frontend_.calls.empty(); }));
    EXPECT_EQ(frontend_.calls, (std::vector<std::string>{"connect 123 125"}));
}

// The service's side of the watch: the lists asked for (0x26: tag and
// IDs), and answers (0x27) delivered from a thread of their own, as the
// channel's reader does.
class service_side_t {
public:
    using ask_t = std::pair<uint64_t, std::vector<uint32_t>>;
    explicit service_side_t(base::config_store_t& store)
        : watch(store, [this](const prot::packet_t& packet) {
              const auto& ask = dynamic_cast<const ipc::ipc_pkt_26_t&>(packet);
              std::lock_guard hold(lock_);
              asks_.push_back({ask.param, ask.client_ids});
          }) {}
    std::vector<ask_t> asks() const {
        std::lock_guard hold(lock_);
        return asks_;
    }
    void answer(std::vector<ipc::online_state_t> states, bool ok = true) {
        ipc::ipc_pkt_27_t packet;
        packet.result = ok ? result_success : result_relay_offline;
        packet.states = std::move(states);
        std::thread reader([&] { watch.on_states(packet); });
        reader.join();
    }
    account::online_status_watch_t watch;

private:
    mutable std::mutex lock_;
    std::vector<ask_t> asks_;
};

TEST_F(address_dropdown_test_t, suggestions_show_the_online_states_of_their_clients) {
    ASSERT_TRUE(config_.store().set_text(
        7, base::string_t(account::online_status_watch_t::switch_key), base::string_t("1")));
    service_side_t service(config_.store());
    // The address book's own list is on the watch too: its answers reach
    // the suggestions as well.
    struct other_t : account::online_status_observer_t {
        void on_online_states(result_t, const account::online_states_t&) override {}
    } book;
    service.watch.add_observer(&book);
    link_.dropdown()->follow_online_states(&service.watch, &app_->executor());
    // The dropdown's tag: the watch numbers its observers from 1.
    const uint64_t tag = 2;
    auto states = [&] {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < popup().row_count(); ++i)
            out.push_back(popup().row(i).online_state());
        return out;
    };
    using ids_t = std::vector<uint32_t>;

    open();
    type("123");
    ASSERT_TRUE(test::pump_until([&] { return ids().size() == 2; }));
    // Asked for the rows' clients, once per change of the rows.
    ASSERT_TRUE(test::pump_until([&] { return !service.asks().empty(); }));
    EXPECT_EQ(service.asks().back(), (service_side_t::ask_t{tag, ids_t{123456789u, 123400001u}}));

    const struct {
        const char* what;
        std::vector<ipc::online_state_t> answer;
        bool ok;
        std::vector<uint32_t> shown;
    } answers[] = {
        {"an answer for both", {{123456789u, 2}, {555000111u, 2}, {123400001u, 1}}, true, {2, 1}},
        {"the book's list, one of them in it", {{555000111u, 1}, {123400001u, 2}}, true, {2, 2}},
        {"a failed answer changes nothing", {{123456789u, 1}}, false, {2, 2}},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.what);
        service.answer(a.answer, a.ok);
        EXPECT_TRUE(test::pump_until([&] { return states() == a.shown; })) << states().size();
        test::pump(30);
        EXPECT_EQ(states(), a.shown);
    }

    // A narrower text asks for the client left, which keeps its state.
    const size_t asked = service.asks().size();
    type("45");
    ASSERT_TRUE(test::pump_until([&] { return ids().size() == 1; }));
    EXPECT_EQ(service.asks().size(), asked + 1);
    EXPECT_EQ(service.asks().back(), (service_side_t::ask_t{tag, ids_t{123456789u}}));
    EXPECT_EQ(states(), (std::vector<uint32_t>{2}));
    // Wider again: the client left out shows no state from before it was.
    test::xtest_key(XK_BackSpace);
    test::xtest_key(XK_BackSpace);
    ASSERT_TRUE(test::pump_until([&] { return ids().size() == 2; }));
    test::pump(30);
    EXPECT_EQ(states()[0], 2u);
    EXPECT_NE(states()[1], 2u);
    EXPECT_EQ(service.asks().back(), (service_side_t::ask_t{tag, ids_t{123456789u, 123400001u}}));

    // Hidden: the service polls for nothing; gone: the tag is forgotten.
    link_.dropdown()->hide();
    EXPECT_EQ(service.asks().back(), (service_side_t::ask_t{tag, ids_t{}}));
    EXPECT_TRUE(link_.dropdown()->watched_clients().empty());
    // An answer still queued for the GUI thread when the dropdown goes is
    // dropped (ASan would see it reach the dropdown that went).
    service.answer({{123456789u, 1}});
    link_.detach();
    EXPECT_EQ(service.watch.tag_of(&book), 1u);
    EXPECT_EQ(service.asks().back(), (service_side_t::ask_t{tag, ids_t{}}));
    test::pump(30);
    service.watch.unwatch(&book);
}

abook::abook_entry_t discovered(uint32_t id, const char* user) {
    abook::abook_entry_t e;
    e.item.client_id = id;
    e.item.name = base::string_t(user);
    e.text1 = base::string_t("lan-host");
    return e;
}

// The service's discovery reports, on the channel's thread, reach the
// suggestions after the recent sessions; a stop empties them, the feature
// switch hides them, and a discovered suggestion connects to its client.
TEST_F(address_dropdown_test_t, discovered_clients_follow_the_link_into_the_suggestions) {
    using ids_t = std::vector<uint32_t>;
    from_channel([&] { discovery_->on_state(ipc::discovery_running); });
    // Running: the link asks for the list.
    ASSERT_TRUE(test::pump_until([&] { return discovery_->state() == ipc::discovery_running; }));
    EXPECT_EQ(sent_, std::vector<uint8_t>{ipc::discovery_ipc_list_request_t::type_code});
    from_channel([&] {
        discovery_->on_peer_list({discovered(123777777u, "ann"), discovered(900000001u, "bo")});
        discovery_->on_peer(discovered(123000555u, "cy"));
    });
    ASSERT_TRUE(test::pump_until([&] { return discovered_->discovered_peers().size() == 3; }));

    open();
    type("123");
    // Recent sessions first (newest first), then the matching discovered
    // clients in the list's client-ID order.
    ASSERT_TRUE(test::pump_until([&] { return ids().size() == 4; })) << ids().size();
    EXPECT_EQ(ids(), (ids_t{123456789u, 123400001u, 123000555u, 123777777u}));
    EXPECT_EQ(height(), 4 * address_popup_t::row_height + 30);
    test::pump(50);
    test::write_screenshot(popup().window(), "bar-address-suggestions-discovered");
    type("7");
    ASSERT_TRUE(test::pump_until([&] { return ids() == ids_t{123777777u}; })) << ids().size();
    test::xtest_click(popup().row(0).content_box(), 1);
    ASSERT_TRUE(test::pump_until([&] { return !frontend_.calls.empty(); }));
    EXPECT_EQ(frontend_.calls, (std::vector<std::string>{"connect 123777777 125"}));

    // A changed client replaces its row; discovery stopping empties the
    // list, and the next fill suggests none of them.
    const struct {
        const char* what;
        std::function<void()> report;
        const char* feature;
        ids_t shown;
    } cases[] = {
        {"one client changed", [&] { discovery_->on_peer(discovered(123777777u, "ann2")); }, "true",
         ids_t{123456789u, 123400001u, 123000555u, 123777777u}},
        {"feature off", [] {}, "false", ids_t{123456789u, 123400001u}},
        {"discovery stopped", [&] { discovery_->on_state(ipc::discovery_stopped); }, "true",
         ids_t{123456789u, 123400001u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(config_.store().set_text(7, base::string_t("qx.features.discovery"),
                                             base::string_t(c.feature)));
        from_channel(c.report);
        test::pump(30);
        popup().hide();
        bar_->set_entry_text(base::string_t());
        open();
        type("123");
        EXPECT_TRUE(test::pump_until([&] { return ids() == c.shown; })) << ids().size();
        popup().hide();
    }
    EXPECT_EQ(discovery_->peers().count(), 0u);
}

}  // namespace
}  // namespace ui::main
