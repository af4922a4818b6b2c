// Copies through the window's buttons between this machine's file system
// and a peer's, joined by an in-memory pair of file channels over two
// temporary folders: a tree goes down and comes back up onto itself, the
// folder merge and the file replacement answered "for all" in the
// window's questions.
#include <dirent.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "tests/session/file_transfer/channel_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_contents.h"
#include "tests/ui/file_manager/paired_session.h"
#include "tests/ui/file_manager/pane_support.h"
#include "tests/ui/ui_fixture.h"
#include "ui/file_manager/file_manager_window.h"
#include "ui/gui_app.h"

namespace file_manager {
namespace {

using test::paired_session_t;

using names_t = std::vector<std::string>;

// Name -> size of the entries directly in `folder`, without reading them.
std::map<std::string, uint64_t> sizes_in(const std::string& folder) {
    std::map<std::string, uint64_t> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st;
        if (name != "." && name != ".." && ::stat((folder + "/" + name).c_str(), &st) == 0)
            out[name] = uint64_t(st.st_size);
    }
    ::closedir(dir);
    return out;
}

class window_copy_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string tree = b_.file("tree");
        ::mkdir(tree.c_str(), 0755);
        ::mkdir((tree + "/empty").c_str(), 0755);
        ::mkdir((tree + "/deep").c_str(), 0755);
        test::write_file(tree + "/deep/big", std::string(1 << 20, 'x') + "end");
        test::write_file(tree + "/with blanks \"and quotes\"", "q");
        test::write_file(tree + "/zero", "");
        pair_ = std::make_unique<test::pair_t>(a_.path(), b_.path());
        session_ = std::make_unique<paired_session_t>(*pair_, a_.path(), b_.path());
    }
    void TearDown() override {
        if (window_)
            window_->detach_session();
        window_.reset();
        if (top_)
            gtk_widget_destroy(top_);
        test::pump(20);
        session_.reset();
        pair_.reset();
        test::gui_app_test_t::TearDown();
    }
    void select(file_browser_view_t& pane, const std::string& name) {
        ASSERT_TRUE(test::pump_until(
            [&] {
                const names_t shown = pane.shown_names();
                return std::find(shown.begin(), shown.end(), name) != shown.end();
            },
            20000))
            << name << " not in " << pane.current_path() << " listings " << pane.listings()
            << " notice " << pane.notice_shown() << " a " << a_.path() << " b " << b_.path()
            << " shown " << pane.shown_names().size();
        test::select_rows(pane, {name});
    }

    test::temp_dir_t a_, b_;
    std::unique_ptr<test::pair_t> pair_;
    std::unique_ptr<paired_session_t> session_;
    std::unique_ptr<file_manager_window_t> window_;
    GtkWidget* top_ = nullptr;
};

TEST_F(window_copy_test_t, a_tree_goes_down_and_back_up_with_merge_and_replace_for_all) {
    window_ = std::make_unique<file_manager_window_t>(*app_, session_.get());
    file_manager_window_t& w = *window_;
    top_ = test::show_in_window(ui::widget_gtk(w), 1200, 600);

    // Download: the peer's tree arrives here whole.
    select(w.remote_pane(), "tree");
    gtk_button_clicked(GTK_BUTTON(w.download_button()));
    const auto original = test::tree_contents(b_.file("tree"));
    ASSERT_EQ(original.size(), 5u);
    ASSERT_TRUE(
        test::pump_until([&] { return test::tree_contents(a_.file("tree")) == original; }, 60000));
    EXPECT_TRUE(test::pump_until([&] { return w.items().size() == 1; }, 20000));

    // Changed here, then uploaded onto the peer's tree: the folder merges
    // and every file is replaced, each question answered once for all.
    test::write_file(a_.file("tree/zero"), "now");
    test::write_file(a_.file("tree/deep/big"), "smaller");
    select(w.local_pane(), "tree");
    gtk_button_clicked(GTK_BUTTON(w.upload_button()));
    ASSERT_TRUE(test::pump_until(
        [&] { return dynamic_cast<folder_conflict_dialog_t*>(w.question()) != nullptr; }, 60000));
    test::pump(20);
    test::write_screenshot(top_, "fm_window_folder_conflict");
    auto* merge = dynamic_cast<folder_conflict_dialog_t*>(w.question());
    test::xtest_click(ui::widget_gtk(merge->repeat()), 1);
    test::xtest_click(ui::widget_gtk(merge->yes_button()), 1);
    ASSERT_TRUE(test::pump_until(
        [&] { return dynamic_cast<file_conflict_dialog_t*>(w.question()) != nullptr; }, 60000));
    auto* replace = dynamic_cast<file_conflict_dialog_t*>(w.question());
    test::xtest_click(ui::widget_gtk(replace->repeat()), 1);
    test::xtest_click(ui::widget_gtk(replace->replace_row()), 1);
    ASSERT_TRUE(test::pump_until(
        [&] {
            return test::tree_contents(b_.file("tree")) == test::tree_contents(a_.file("tree"));
        },
        60000));
    EXPECT_EQ(test::read_file(b_.file("tree/deep/big")), "smaller");
    // One question per kind: "for all" held for the rest of the job.
    test::pump(50);
    EXPECT_EQ(w.question(), nullptr);
    EXPECT_TRUE(test::pump_until([&] { return w.items().size() == 2; }, 20000));
}

// A pair whose peer falls silent once `limit` bytes went its way: what it
// sends after that waits until released, so a copy stops mid-file.
class stalling_pair_t final : public test::pair_t {
public:
    stalling_pair_t(const std::string& a, const std::string& b, size_t limit)
        : pair_t(a, b), limit_(limit) {}
    using pair_t::send;
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) override {
        const auto& frame = static_cast<const prot::session_frame_pkt_t&>(packet);
        {
            std::lock_guard lock(mutex_);
            sent_ += frame.payload.size();
            if (!released_ && sent_ > limit_) {
                parked_.push_back(frame);
                return;
            }
        }
        pair_t::send(packet, send_class, channel);
    }
    bool stalled() {
        std::lock_guard lock(mutex_);
        return !parked_.empty();
    }
    // What waited goes on, and nothing waits any more.
    void release() {
        std::vector<prot::session_frame_pkt_t> parked;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            parked.swap(parked_);
        }
        for (const prot::session_frame_pkt_t& frame : parked)
            pair_t::send(frame, 0, int32_t(frame.channel));
    }

private:
    std::mutex mutex_;
    const size_t limit_;
    size_t sent_ = 0;
    bool released_ = false;
    std::vector<prot::session_frame_pkt_t> parked_;
};

// A download cancelled from its row's cross while the file travels: the
// peer falls silent after a few MiB, so the cancel always comes mid-file.
// The row goes at once, no partial file stays once the peer's late pieces
// came, and the same session then copies a tree whole.
TEST_F(window_copy_test_t, a_cancel_mid_file_leaves_no_partial_file_and_the_session_usable) {
    const uint64_t huge = uint64_t(24) << 20;
    test::write_file(b_.file("huge"), std::string(huge, 'h'));
    session_.reset();
    pair_.reset();
    auto* stalling = new stalling_pair_t(a_.path(), b_.path(), size_t(4) << 20);
    pair_.reset(stalling);
    session_ = std::make_unique<paired_session_t>(*pair_, a_.path(), b_.path());
    window_ = std::make_unique<file_manager_window_t>(*app_, session_.get());
    file_manager_window_t& w = *window_;
    top_ = test::show_in_window(ui::widget_gtk(w), 1200, 600);

    select(w.remote_pane(), "huge");
    gtk_button_clicked(GTK_BUTTON(w.download_button()));
    ASSERT_TRUE(test::pump_until([&] { return stalling->stalled(); }, 60000));
    ASSERT_TRUE(test::pump_until([&] { return w.items().size() == 1; }, 20000));
    ui::file_op_item_t& row = *w.items().front();
    // The peer fell silent after 4 MiB, which only the file's pieces
    // amount to: the copy stands mid-file.
    EXPECT_LT(row.shown().done_bytes, huge);
    // The partial copy has no name in the folder yet (or one of its own).
    EXPECT_EQ(sizes_in(a_.path()).count("huge"), 0u);
    w.on_close_clicked(row);
    EXPECT_TRUE(w.items().empty());
    stalling->release();
    EXPECT_TRUE(test::pump_until([&] { return sizes_in(a_.path()).empty(); }, 20000))
        << sizes_in(a_.path()).size() << " entries left";
    // The cancelled job's later events bring no row back.
    test::pump(50);
    EXPECT_TRUE(w.items().empty());

    select(w.remote_pane(), "tree");
    gtk_button_clicked(GTK_BUTTON(w.download_button()));
    const auto original = test::tree_contents(b_.file("tree"));
    ASSERT_TRUE(
        test::pump_until([&] { return test::tree_contents(a_.file("tree")) == original; }, 60000));
    EXPECT_EQ(sizes_in(a_.path()).count("huge"), 0u);
}

}  // namespace
}  // namespace file_manager
