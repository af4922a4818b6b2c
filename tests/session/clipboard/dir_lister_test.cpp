// The flat list of a clipboard file offer: files alone at once on the
// caller's thread, copied folders walked in pre-order on "dlist".
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/clipboard/dir_lister.h"
#include "tests/support/temp_dir.h"

namespace clipboard {
namespace {

struct seen_t {
    std::string path;  // relative
    uint32_t flags = 0;
    uint64_t size = 0;
};

// Keeps the lists it is handed, with the thread's name.
class owner_t final : public dir_lister_owner_t {
public:
    void on_list_ready(const clip_entry_list_ref_t& list) override {
        char name[16] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::vector<seen_t> entries;
        for (clip_entry_t entry : list.load()->entries) {
            entry.relativize();
            entries.push_back({std::string(entry.path().c_str(), entry.path().length()),
                               entry.flags(), entry.size()});
        }
        std::lock_guard lock(mutex_);
        thread_ = name;
        lists_.push_back(std::move(entries));
        arrived_.notify_all();
    }
    std::vector<seen_t> wait() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(
            arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return !lists_.empty(); }));
        return lists_.empty() ? std::vector<seen_t>{} : lists_.back();
    }
    size_t lists() {
        std::lock_guard lock(mutex_);
        return lists_.size();
    }
    std::string thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::vector<seen_t>> lists_;
    std::string thread_;
};

std::vector<std::string> paths_of(const std::vector<seen_t>& list) {
    std::vector<std::string> out;
    for (const seen_t& s : list)
        out.push_back(s.path);
    return out;
}

std::string own_thread() {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(dir_lister_t, files_alone_are_handed_over_at_once_in_clipboard_order) {
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("b.txt"), "bb");
    ::test::write_file(dir.file("a.txt"), "a");
    owner_t owner;
    dir_lister_t lister(owner);
    lister.add_path(base::string_t(dir.file("b.txt").c_str()));
    lister.add_path(base::string_t(dir.file("a.txt").c_str()));
    lister.add_path(base::string_t(dir.file("gone").c_str()));
    lister.start();
    // Handed over before start returned, on this thread.
    ASSERT_EQ(owner.lists(), 1u);
    EXPECT_EQ(owner.thread(), own_thread());
    EXPECT_FALSE(lister.is_running());
    const std::vector<seen_t> list = owner.wait();
    EXPECT_EQ(paths_of(list), (std::vector<std::string>{"b.txt", "a.txt", "gone"}));
    EXPECT_EQ(list[0].size, 2u);
    EXPECT_EQ(list[2].flags, 0u);  // unreadable: listed as a file
}

// Copying docs (a.txt, sub/b.txt, an empty folder, a link to a folder
// outside) and a file beside it: pre-order, every path under its copied
// item's own name; the link listed as a folder without its content.
TEST(dir_lister_t, copied_folders_are_walked_in_pre_order_on_their_own_thread) {
    ::test::temp_dir_t dir, outside;
    ::test::write_file(outside.file("never"), "x");
    const std::string docs = dir.file("docs");
    ::mkdir(docs.c_str(), 0755);
    ::test::write_file(docs + "/a.txt", "a");
    ::mkdir((docs + "/sub").c_str(), 0755);
    ::test::write_file(docs + "/sub/b.txt", "bbb");
    ::mkdir((docs + "/empty").c_str(), 0755);
    ASSERT_EQ(::symlink(outside.path().c_str(), (docs + "/link").c_str()), 0);
    ::test::write_file(dir.file("loose"), "l");
    owner_t owner;
    dir_lister_t lister(owner);
    lister.add_path(base::string_t(docs.c_str()));
    lister.add_path(base::string_t(dir.file("loose").c_str()));
    lister.start();
    const std::vector<seen_t> list = owner.wait();
    EXPECT_EQ(owner.thread(), "dlist");
    const std::vector<std::string> paths = paths_of(list);
    ASSERT_EQ(paths.size(), 7u) << ::testing::PrintToString(paths);
    EXPECT_EQ(paths.front(), "docs");
    EXPECT_EQ(paths.back(), "loose");
    std::vector<std::string> inside(paths.begin() + 1, paths.end() - 1);
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{"docs/a.txt", "docs/empty", "docs/link", "docs/sub",
                                                "docs/sub/b.txt"}));
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] == "docs/sub") {
            EXPECT_EQ(paths[i + 1], "docs/sub/b.txt");
        }
        if (paths[i] == "docs/link") {
            EXPECT_EQ(list[i].flags & clip_flag_folder, clip_flag_folder);
        }
    }
}

TEST(dir_lister_t, an_empty_folder_and_a_path_ending_in_a_separator) {
    ::test::temp_dir_t dir;
    ::mkdir(dir.file("empty").c_str(), 0755);
    ::mkdir(dir.file("slash").c_str(), 0755);
    ::test::write_file(dir.file("slash/in"), "i");
    struct case_t {
        std::string path;
        std::vector<std::string> relative;
    } cases[] = {
        {dir.file("empty"), {"empty"}},
        // Its own relative path is empty; what it holds lands directly.
        {dir.file("slash") + "/", {"", "in"}},
    };
    for (const case_t& c : cases) {
        owner_t owner;
        dir_lister_t lister(owner);
        lister.add_path(base::string_t(c.path.c_str()));
        lister.start();
        EXPECT_EQ(paths_of(owner.wait()), c.relative) << c.path;
    }
}

// Destroyed in the middle of a long walk: the destructor returns and the
// owner, on its way out, is handed nothing half-done.
TEST(dir_lister_t, destroyed_during_a_walk_returns_and_hands_nothing_half_done) {
    ::test::temp_dir_t dir;
    const std::string big = dir.file("big");
    ::mkdir(big.c_str(), 0755);
    for (int i = 0; i < 20000; ++i)
        ::test::write_file(big + "/f" + std::to_string(i), "");
    owner_t owner;
    {
        dir_lister_t lister(owner);
        lister.add_path(base::string_t(big.c_str()));
        lister.start();
    }
    // Either the walk was whole before the cancel, or nothing came.
    if (owner.lists() == 1) {
        EXPECT_EQ(owner.wait().size(), 20001u);
    } else {
        EXPECT_EQ(owner.lists(), 0u);
    }
}

}  // namespace
}  // namespace clipboard
