// The backend's handlers around the accept window, with scripted backend
// sessions arriving on the GUI thread and on other threads.
#include "ui/session/accept_coordinator.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/admission/permission_profile.h"
#include "tests/support/wait.h"
#include "tests/ui/session/helpers/scripted_backend.h"
#include "tests/ui/ui_fixture.h"
#include "ui/button.h"
#include "ui/gui_app.h"
#include "ui/session/session_panel.h"

namespace ui::session {
namespace {

using test::scripted_backend_session_t;
using item_ref_t = base::ref_ptr_t<service::accept_item_t>;

constexpr uint32_t desktop_channels = 0x3D;
constexpr uint32_t file_transfer_channels = 0x0A;
constexpr uint32_t ordinary_uid = 1000;

class accept_coordinator_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        coordinator_.reset();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    accept_coordinator_t& make(uint32_t page_wait_ms = accept_coordinator_t::default_page_wait_ms) {
        coordinator_ =
            std::make_unique<accept_coordinator_t>(*app_, backend_, ordinary_uid, page_wait_ms);
        return *coordinator_;
    }
    size_t pages() const {
        return coordinator_->window() ? coordinator_->window()->page_count() : 0;
    }

    test::recording_backend_app_t backend_;
    std::unique_ptr<accept_coordinator_t> coordinator_;
};

TEST_F(accept_coordinator_test_t, each_session_is_refused_kept_without_a_page_or_shown) {
    const struct {
        const char* name;
        const char* accept_setting;
        bool display_supported;
        uint32_t channels;
        std::vector<std::string> calls;
        bool item;
        size_t pages;
    } cases[] = {
        {"incoming sessions off", "false", true, desktop_channels, {"end_session 5.7"}, false, 0},
        {"a setting that is no flag refuses",
         "maybe",
         true,
         desktop_channels,
         {"end_session 5.7"},
         false,
         0},
        {"a desktop without a display server",
         "true",
         false,
         desktop_channels,
         {"end_session 5.18"},
         false,
         0},
        {"files without a display server", "true", false, file_transfer_channels, {}, true, 0},
        {"a desktop shown", "true", true, desktop_channels, {}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(config_.store().set(7, "qx.features.accept", c.accept_setting));
        backend_.display_supported = c.display_supported;
        accept_coordinator_t& coordinator = make();
        scripted_backend_session_t session(3, "3", "ann", c.channels);
        const item_ref_t item = coordinator.new_session(session);
        EXPECT_EQ(bool(item), c.item);
        EXPECT_EQ(session.take(), c.calls);
        test::pump(20);
        EXPECT_EQ(pages(), c.pages);
        // No window for a session the user never sees.
        EXPECT_EQ(coordinator.window() != nullptr, c.pages != 0);
        if (c.pages) {
            EXPECT_EQ(coordinator.window()->panel(0)->current(), item);
        }
        coordinator_.reset();
        test::pump();
    }
}

TEST_F(accept_coordinator_test_t, the_backend_decides_how_the_window_shows_after_a_page) {
    const struct {
        const char* name;
        bool hide;
        bool visible;
    } cases[] = {{"shown and raised", false, true}, {"hidden by the backend", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend_.hide = c.hide;
        accept_coordinator_t& coordinator = make();
        scripted_backend_session_t session(3, "3", "ann");
        ASSERT_TRUE(coordinator.new_session(session));
        test::pump(20);
        ASSERT_NE(coordinator.window(), nullptr);
        EXPECT_TRUE(test::pump_until(
            [&] { return gtk_widget_get_visible(coordinator.window()->window()) == c.visible; }));
        coordinator_.reset();
        test::pump();
    }
}

// A session's worker must never wait for the GUI thread: the record comes
// back at once, its page later, and the profile report the session sent
// before the page existed still reaches the page.
TEST_F(accept_coordinator_test_t, a_worker_gets_its_record_at_once_and_the_page_hears_it_later) {
    const struct {
        const char* name;
        bool ends_before_the_page;
        size_t pages;
    } cases[] = {{"still running", false, 1}, {"ended before its page", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session never starts here: its page comes after the wait.
        accept_coordinator_t& coordinator = make(1);
        scripted_backend_session_t session(3, "3", "ann");
        item_ref_t item;
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            item = coordinator.new_session(session);
            if (item) {
                service::permission_profile_t profile;
                for (uint32_t i = 0; i < service::permission_count; ++i)
                    profile.set_permission(i, true);
                profile.set_can_switch_profile(true);
                item->report_profiles(
                    {"_default", "_screen_sharing"}, profile, "_screen_sharing",
                    std::vector<uint32_t>(service::permission_count, service::permission_free));
            }
            returned = true;
        });
        // The GUI thread does not run meanwhile.
        EXPECT_TRUE(test::wait_until([&] { return returned.load(); }));
        worker.join();
        ASSERT_TRUE(item);
        EXPECT_EQ(pages(), 0u);
        if (c.ends_before_the_page)
            item->clear_session();
        if (c.pages)
            EXPECT_TRUE(test::pump_until([&] { return pages() == c.pages; }));
        else
            test::pump(30);
        EXPECT_EQ(pages(), c.pages);
        if (c.pages) {
            session_panel_t& panel = *coordinator.window()->panel(0);
            EXPECT_EQ(panel.current(), item);
            EXPECT_TRUE(test::pump_until([&] {
                return std::string(panel.profile_button().text().c_str()) == "Screen Sharing";
            })) << panel.profile_button().text().c_str();
        } else {
            EXPECT_EQ(coordinator.window(), nullptr);
        }
        coordinator_.reset();
        test::pump();
    }
}

// A worker's page waits for its session's start, which runs on the GUI
// thread too: built meanwhile, the page would hold the start up. A session
// that never starts (it waits for the local user) gets its page after the
// wait all the same.
TEST_F(accept_coordinator_test_t, a_workers_page_follows_the_sessions_start_or_the_wait) {
    const struct {
        const char* name;
        uint32_t wait_ms;
        bool started;
    } cases[] = {{"started", 600000, true}, {"waiting for the user", 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accept_coordinator_t& coordinator = make(c.wait_ms);
        scripted_backend_session_t session(3, "3", "ann");
        scripted_backend_session_t other(4, "4", "bea");
        item_ref_t item;
        std::thread([&] { item = coordinator.new_session(session); }).join();
        ASSERT_TRUE(item);
        test::pump();
        if (c.started) {
            EXPECT_EQ(pages(), 0u);
            // Another session's start leaves this page waiting.
            coordinator.session_started(other);
            test::pump();
            EXPECT_EQ(pages(), 0u);
            coordinator.session_started(session);
            test::pump();
            EXPECT_EQ(pages(), 1u);
        } else {
            EXPECT_TRUE(test::pump_until([&] { return pages() == 1; }));
        }
        ASSERT_NE(coordinator.window(), nullptr);
        EXPECT_EQ(coordinator.window()->panel(0)->current(), item);
        // Once shown, a later start (or a repeated one) adds nothing.
        coordinator.session_started(session);
        test::pump();
        EXPECT_EQ(pages(), 1u);
        coordinator_.reset();
        test::pump();
    }
}

// Closing drops the pages still waiting: their timers never fire.
TEST_F(accept_coordinator_test_t, close_drops_the_waiting_pages) {
    accept_coordinator_t& coordinator = make(10);
    scripted_backend_session_t session(3, "3", "ann");
    std::thread([&] { EXPECT_TRUE(coordinator.new_session(session)); }).join();
    test::pump();
    coordinator.close();
    test::pump(60);
    EXPECT_EQ(coordinator.window(), nullptr);
    coordinator.session_started(session);
    test::pump();
    EXPECT_EQ(coordinator.window(), nullptr);
}

TEST_F(accept_coordinator_test_t, a_peers_next_session_takes_the_page_its_ended_one_let_go) {
    accept_coordinator_t& coordinator = make();
    scripted_backend_session_t first(8, "8", "ann");
    const item_ref_t item = coordinator.new_session(first);
    ASSERT_TRUE(item);
    // The order a backend session ends in: the record lets go first.
    item->on_session_event(service::session_event_closed, false);
    item->clear_session();
    coordinator.session_ended(first);
    scripted_backend_session_t second(8, "8", "ann");
    const item_ref_t next = coordinator.new_session(second);
    ASSERT_TRUE(next);
    EXPECT_EQ(pages(), 1u);
    EXPECT_EQ(coordinator.window()->panel(0)->current(), next);
}

// The backend's teardown runs on the GUI thread and waits for its workers,
// while a worker may be handing a new session to the window. Closing first
// lets the worker through; what it adds after gets no page.
TEST_F(accept_coordinator_test_t, teardown_while_sessions_arrive_waits_for_nobody) {
    accept_coordinator_t& coordinator = make();
    std::vector<std::unique_ptr<scripted_backend_session_t>> sessions;
    for (uint32_t i = 0; i < 200; ++i)
        sessions.push_back(std::make_unique<scripted_backend_session_t>(i + 1, "", "peer"));
    std::atomic<uint32_t> added{0};
    std::atomic<uint32_t> records{0};
    std::thread worker([&] {
        for (auto& session : sessions) {
            if (coordinator.new_session(*session))
                ++records;
            ++added;
        }
    });
    ASSERT_TRUE(test::pump_until([&] { return pages() > 0; }, test::wait_ceiling_ms));
    coordinator.close();
    EXPECT_EQ(coordinator.window(), nullptr);
    // Like the teardown: the GUI thread waits for the worker, not pumping.
    EXPECT_TRUE(test::wait_until([&] { return added.load() == sessions.size(); }));
    worker.join();
    EXPECT_EQ(records.load(), sessions.size());
    // The pages queued before the close never come.
    test::pump(30);
    EXPECT_EQ(coordinator.window(), nullptr);
    for (auto& session : sessions)
        EXPECT_TRUE(session->take().empty());
    coordinator_.reset();
    test::pump();
}

}  // namespace
}  // namespace ui::session
