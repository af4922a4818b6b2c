// The two-pane window over two fake file systems raising job events from
// their own threads: one question at a time, each answer to the source
// that asked and the next waiting question at once; one row per job, a
// removed row cancelling its job for good; the header actions reaching
// the right side; the notice while the peer does not allow file transfer;
// the parties' names; and a window that outlives its session.
#include "ui/file_manager/file_manager_window.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/file_transfer/transfer_record.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/file_manager/fake_file_system.h"
#include "tests/ui/file_manager/fake_session.h"
#include "tests/ui/file_manager/pane_support.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace file_manager {
namespace {

using file_transfer::file_entry_t;
using file_transfer::file_transfer_t;
using file_transfer::record_ref_t;
using names_t = std::vector<std::string>;

using test::fm_entry;

using session_t = test::fake_fm_session_t;

class file_manager_window_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        session_ = std::make_unique<session_t>();
        for (test::fake_file_system_t* fs : {&session_->local, &session_->remote}) {
            fs->set_folder("/home", {fm_entry("docs", true), fm_entry("a.txt", false, 10)});
            fs->set_home("/home");
        }
        session_->me.display_name = "Ann";
        session_->me.alias = "ann-laptop";
        session_->peer.display_name = "Bob";
        session_->peer.client_id = 123456789;
        test::write_file(dir_.file("a.txt"), "old");
        ::mkdir(dir_.file("docs").c_str(), 0755);
    }
    void TearDown() override {
        close_window();
        session_.reset();
        test::gui_app_test_t::TearDown();
    }
    file_manager_window_t& open() {
        window_ = std::make_unique<file_manager_window_t>(*app_, session_.get());
        top_ = test::show_in_window(ui::widget_gtk(*window_), 1200, 600);
        const bool peer_shown = (session_->state & 1) != 0;
        EXPECT_TRUE(test::pump_until(
            [&] {
                return window_->local_pane().listings() >= 1 &&
                       (!peer_shown || window_->remote_pane().listings() >= 1);
            },
            20000));
        return *window_;
    }
    void close_window() {
        if (window_)
            window_->detach_session();
        window_.reset();
        if (top_)
            gtk_widget_destroy(top_);
        top_ = nullptr;
        test::pump(20);
    }
    // Lets both fakes' events reach the window.
    void settle() {
        EXPECT_TRUE(test::pump_until(
            [&] { return session_->local.idle() && session_->remote.idle(); }, 20000));
        test::pump(20);
    }
    record_ref_t job(int32_t id, int32_t kind, uint8_t state) {
        record_ref_t j(new file_transfer_t(kind));
        j->set_id(id);
        j->set_state(state);
        return j;
    }
    // A copy that waits: `existing` names what is already there.
    record_ref_t conflict(int32_t id, const char* existing) {
        record_ref_t j = job(id, file_transfer::job_upload, file_transfer::state_running);
        const bool folder = std::string(existing) == "docs";
        j->set_current(fm_entry(existing, folder, 3), base::string_t(dir_.file(existing).c_str()));
        return j;
    }
    record_ref_t delete_waiting(int32_t id) {
        record_ref_t j = job(id, file_transfer::job_delete, file_transfer::state_running);
        j->set_current_only(fm_entry("a.txt", false, 10));
        return j;
    }
    std::vector<test::fake_file_system_t::call_t> answers(const test::fake_file_system_t& fs) {
        std::vector<test::fake_file_system_t::call_t> out;
        for (const auto& c : fs.calls())
            if (c.op == "conflict_decision" || c.op == "delete_decision" || c.op == "cancel_job")
                out.push_back(c);
        return out;
    }
    void select(file_browser_view_t& pane, const std::string& name) {
        test::select_rows(pane, {name});
    }

    test::temp_dir_t dir_;
    std::unique_ptr<session_t> session_;
    std::unique_ptr<file_manager_window_t> window_;
    GtkWidget* top_ = nullptr;
};

TEST_F(file_manager_window_test_t, one_question_at_a_time_each_answered_to_its_source) {
    file_manager_window_t& w = open();
    record_ref_t local_job = conflict(1, "a.txt");
    // A peer's job whose id looks local: the answer still goes to the peer.
    record_ref_t remote_job = delete_waiting(5);
    session_->local.add_job(local_job);

    session_->local.raise(6);  // a delete event opens no conflict
    settle();
    EXPECT_EQ(w.question(), nullptr);
    EXPECT_EQ(w.items().size(), 1u);  // shown, not asked

    // A conflict event opens the conflict, not the deletion waiting too.
    session_->remote.add_job(remote_job);
    session_->local.raise(5);
    settle();
    ASSERT_NE(dynamic_cast<file_conflict_dialog_t*>(w.question()), nullptr);
    test::write_screenshot(top_, "fm_window_file_conflict");
    EXPECT_FALSE(gtk_widget_get_mapped(ui::widget_gtk(w.local_pane())));

    // Answered: the deletion waiting in the peer opens at once, with no
    // further event.
    w.resolve_file(1, 7, 1, true);
    local_job->set_state(file_transfer::state_running);
    ASSERT_EQ(answers(session_->local).size(), 1u);
    EXPECT_EQ(answers(session_->local)[0].op, "conflict_decision");
    EXPECT_EQ(answers(session_->local)[0].b, "7 1 all");
    ASSERT_NE(dynamic_cast<delete_confirm_dialog_t*>(w.question()), nullptr);
    test::pump(20);
    test::expect_golden_screenshot(top_, QX_UI_FILE_MANAGER_GOLDEN_DIR, "fm_window_delete_confirm");

    w.confirm(5, 2, false);
    remote_job->set_state(file_transfer::state_running);
    EXPECT_EQ(w.question(), nullptr);
    test::pump(20);
    EXPECT_TRUE(gtk_widget_get_mapped(ui::widget_gtk(w.local_pane())));
    ASSERT_EQ(answers(session_->remote).size(), 1u);
    EXPECT_EQ(answers(session_->remote)[0].op, "delete_decision");
    EXPECT_EQ(answers(session_->remote)[0].a, "5");
    EXPECT_EQ(answers(session_->local).size(), 1u);

    // An answer with nothing pending reaches no source.
    w.cancel_conflict(1);
    EXPECT_EQ(answers(session_->local).size(), 1u);
    EXPECT_EQ(answers(session_->remote).size(), 1u);
}

TEST_F(file_manager_window_test_t, conflict_dialog_follows_the_existing_entry) {
    enum existing_t { a_file, a_folder, none };
    struct row_t {
        const char* name;
        existing_t existing;
        bool folder_dialog;
    };
    const row_t rows[] = {
        {"file onto file", a_file, false},
        {"folder onto folder", a_folder, true},
        {"record without the existing entry", none, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        close_window();
        session_ = std::make_unique<session_t>();
        session_->local.set_folder("/home", {});
        session_->remote.set_folder("/home", {});
        file_manager_window_t& w = open();
        record_ref_t waiting = r.existing == a_file     ? conflict(1, "a.txt")
                               : r.existing == a_folder ? conflict(1, "docs")
                                                        : job(1, file_transfer::job_upload,
                                                              file_transfer::state_running);
        if (r.existing == none)
            waiting->set_current_only(fm_entry("a.txt", false, 3));
        session_->local.add_job(waiting);
        session_->local.raise(5);
        settle();
        ASSERT_NE(w.question(), nullptr);
        EXPECT_EQ(dynamic_cast<folder_conflict_dialog_t*>(w.question()) != nullptr,
                  r.folder_dialog);
    }
}

TEST_F(file_manager_window_test_t, a_window_going_while_asking_answers_nothing) {
    file_manager_window_t& w = open();
    session_->remote.add_job(conflict(1000001, "a.txt"));
    session_->remote.raise(5);
    settle();
    ASSERT_NE(w.question(), nullptr);
    close_window();
    EXPECT_TRUE(answers(session_->remote).empty());
    EXPECT_TRUE(answers(session_->local).empty());
    // Both registries were left.
    EXPECT_EQ(session_->local.listener_count(), 0u);
    EXPECT_EQ(session_->remote.listener_count(), 0u);
}

TEST_F(file_manager_window_test_t, one_row_per_job_and_a_removed_row_cancels_for_good) {
    file_manager_window_t& w = open();
    record_ref_t mine = job(3, file_transfer::job_upload, file_transfer::state_running);
    record_ref_t theirs = job(1000007, file_transfer::job_download, file_transfer::state_finished);
    session_->local.add_job(mine);
    session_->remote.add_job(theirs);
    for (int i = 0; i < 2; ++i) {
        session_->local.raise(2);
        settle();
    }
    ASSERT_EQ(w.items().size(), 2u);
    EXPECT_EQ(w.items()[0]->transfer_id(), 3);
    EXPECT_EQ(w.items()[1]->transfer_id(), 1000007);
    test::write_screenshot(top_, "fm_window_rows");

    w.on_close_clicked(*w.items()[1]);  // a finished job: cancelled too
    w.on_close_clicked(*w.items()[0]);
    session_->remote.raise(2);
    settle();
    EXPECT_TRUE(w.items().empty());  // never shown again
    ASSERT_EQ(answers(session_->remote).size(), 1u);
    EXPECT_EQ(answers(session_->remote)[0].a, "1000007");
    ASSERT_EQ(answers(session_->local).size(), 1u);
    EXPECT_EQ(answers(session_->local)[0].a, "3");
}

// Progress events are gathered; the row still ends on the last progress
// even though no event follows it.
TEST_F(file_manager_window_test_t, a_burst_of_progress_ends_on_its_last_value) {
    file_manager_window_t& w = open();
    settle();
    record_ref_t mine = job(4, file_transfer::job_upload, file_transfer::state_running);
    mine->total_bytes = 1000;
    session_->local.add_job(mine);
    session_->local.raise(file_transfer::event_started);
    settle();
    ASSERT_EQ(w.items().size(), 1u);
    // The window reads records on this thread only: changing them here
    // between events is safe.
    for (uint64_t done = 50; done <= 1000; done += 50) {
        mine->done_bytes = done;
        session_->local.raise(file_transfer::event_changed);
    }
    EXPECT_TRUE(test::pump_until([&] { return w.items()[0]->shown().done_bytes == 1000; }, 20000));
}

TEST_F(file_manager_window_test_t, header_actions_reach_their_side) {
    file_manager_window_t& w = open();
    settle();
    struct row_t {
        const char* name;
        bool local_pane;
        const char* selected;  // nullptr: nothing
        void (file_manager_window_t::*action)(bool);
        bool side;
        test::fake_file_system_t session_t::*target;
        const char* call;
    };
    const row_t rows[] = {
        {"upload", true, "a.txt", &file_manager_window_t::transfer_selection, true,
         &session_t::remote, "copy_from"},
        {"download", false, "docs", &file_manager_window_t::transfer_selection, false,
         &session_t::local, "copy_from"},
        {"delete here", true, "a.txt", &file_manager_window_t::delete_selection, true,
         &session_t::local, "delete_names"},
        {"delete there", false, "docs", &file_manager_window_t::delete_selection, false,
         &session_t::remote, "delete_names"},
        {"upload nothing", true, nullptr, &file_manager_window_t::transfer_selection, true, nullptr,
         nullptr},
        {"download nothing", false, nullptr, &file_manager_window_t::transfer_selection, false,
         nullptr, nullptr},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        file_browser_view_t& pane = r.local_pane ? w.local_pane() : w.remote_pane();
        select(pane, r.selected ? r.selected : "");
        const size_t copies =
            session_->local.count("copy_from") + session_->remote.count("copy_from") +
            session_->local.count("delete_names") + session_->remote.count("delete_names");
        (w.*r.action)(r.side);
        if (!r.call) {
            EXPECT_EQ(session_->local.count("copy_from") + session_->remote.count("copy_from") +
                          session_->local.count("delete_names") +
                          session_->remote.count("delete_names"),
                      copies);
            continue;
        }
        const test::fake_file_system_t& target = (*session_).*(r.target);
        const auto calls = target.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().op, r.call);
        EXPECT_EQ(calls.back().a, r.selected);
    }
    // New folder starts in that side's pane only.
    w.new_folder(false);
    EXPECT_TRUE(w.remote_pane().naming_new_folder());
    EXPECT_FALSE(w.local_pane().naming_new_folder());
    // Each pane's folder is stored for its side.
    EXPECT_NE(std::find(session_->stored.begin(), session_->stored.end(), "local /home"),
              session_->stored.end());
    EXPECT_NE(std::find(session_->stored.begin(), session_->stored.end(), "remote /home"),
              session_->stored.end());
}

TEST_F(file_manager_window_test_t, the_notice_replaces_the_peer_while_transfer_is_not_allowed) {
    session_->state = 0x1;  // allowed, not supported: at the start only "allowed" counts
    file_manager_window_t& w = open();
    EXPECT_FALSE(w.side_notice_shown());
    EXPECT_EQ(session_->remote.count("add_listener"), 1u);
    ASSERT_EQ(session_->listeners.size(), 1u);
    struct row_t {
        uint32_t state;
        bool notice;
    };
    const row_t rows[] = {{0x1, true}, {0x9, false}, {0x0, true}, {0x8, true}, {0x9, false}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.state);
        // From the session's thread.
        std::thread([&] { session_->listeners[0]->on_feature_changed(5, r.state); }).join();
        session_->listeners[0]->on_feature_changed(4, 0);  // another feature
        EXPECT_TRUE(test::pump_until([&] { return w.side_notice_shown() == r.notice; }, 20000));
        EXPECT_EQ(gtk_widget_get_sensitive(w.upload_button()), !r.notice);
        // The local menu's Upload follows the button.
        EXPECT_EQ(gtk_widget_get_sensitive(ui::widget_gtk(
                      w.local_pane().menu().item(file_browser_menu_t::transfer_item))),
                  !r.notice);
        if (r.state == 0x0) {
            test::pump(20);
            test::expect_golden_screenshot(top_, QX_UI_FILE_MANAGER_GOLDEN_DIR, "fm_window_notice");
        }
    }
    // The peer's side was attached once.
    EXPECT_EQ(session_->remote.count("add_listener"), 1u);
    EXPECT_EQ(session_->remote.count("special_folder"), 1u);
}

TEST_F(file_manager_window_test_t, a_refused_peer_is_attached_only_when_allowed) {
    session_->state = 0x0;
    file_manager_window_t& w = open();
    EXPECT_TRUE(w.side_notice_shown());
    EXPECT_FALSE(gtk_widget_get_sensitive(w.upload_button()));
    EXPECT_EQ(session_->remote.count("add_listener"), 0u);
    EXPECT_EQ(session_->remote.count("special_folder"), 0u);
    session_->listeners[0]->on_feature_changed(5, 0x9);
    EXPECT_TRUE(test::pump_until([&] { return !w.side_notice_shown(); }, 20000));
    EXPECT_EQ(session_->remote.count("add_listener"), 1u);
}

TEST_F(file_manager_window_test_t, party_names_show_alias_or_id) {
    session_->peer.display_name = "<i>Bob</i> & co";
    file_manager_window_t& w = open();
    EXPECT_EQ(w.party_text(true), "Ann (ann-laptop)");
    // Markup in a peer's name stays text.
    EXPECT_EQ(w.party_text(false), "<i>Bob</i> & co (123456789)");
    close_window();
    session_->peer = party_t{};
    session_->peer.display_name = "Eve";
    file_manager_window_t& again = open();
    EXPECT_EQ(again.party_text(false), "Eve (-)");
}

TEST_F(file_manager_window_test_t, after_the_session_ends_nothing_reaches_it) {
    file_manager_window_t& w = open();
    settle();
    w.detach_session();
    EXPECT_EQ(session_->local.listener_count(), 0u);
    EXPECT_EQ(session_->remote.listener_count(), 0u);
    EXPECT_TRUE(session_->listeners.empty());
    select(w.local_pane(), "a.txt");
    w.transfer_selection(true);
    w.delete_selection(true);
    EXPECT_EQ(session_->remote.count("copy_from"), 0u);
    EXPECT_EQ(session_->local.count("delete_names"), 0u);
}

}  // namespace
}  // namespace file_manager
