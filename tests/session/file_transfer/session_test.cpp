// The local file system: listings and expansions on the file-server
// thread, folder watching with its pace, handles and pieces, folder
// changes and renames.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/digest.h"
#include "base/errors/io_code.h"
#include "base/time/clock.h"
#include "session/file_transfer/file_server.h"
#include "session/file_transfer/session.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace file_transfer {
namespace {

using ::test::temp_dir_t;
using ::test::write_file;

// Every answer, kept until the test takes it.
class answers_t final : public file_browse_callback_t,
                        public file_transfer_callback_t,
                        public folder_watch_listener_t {
public:
    // `clock`: where `at_ms` is read; the system's monotonic clock when
    // null.
    explicit answers_t(const base::clock_source_t* clock = nullptr) : clock_(clock) {}

    struct answer_t {
        std::string what;
        int32_t code = 0;
        std::string path;
        entry_list_t entries;
        uint64_t end_offset = 0;
        std::string data;
        uint64_t at_ms = 0;
        entry_list_t added, removed, changed;
    };

    static answer_t make(const char* what, int32_t code = 0, const std::string& path = "",
                         const entry_list_t& entries = {}) {
        answer_t a;
        a.what = what;
        a.code = code;
        a.path = path;
        a.entries = entries;
        return a;
    }

    void on_listing(int32_t code, const entry_list_t& entries) override {
        put(make("listing", code, "", entries));
    }
    void on_folder(int32_t code, const base::string_t& path) override {
        put(make("folder", code, path.c_str()));
    }
    void on_current_folder(const base::string_t& path) override {
        put(make("current", 0, path.c_str()));
    }
    void on_folder_made(int32_t code) override { put(make("made", code)); }
    void on_rename_result(int32_t code) override { put(make("renamed", code)); }
    void on_entries(int32_t code, const entry_list_t& entries) override {
        put(make("entries", code, "", entries));
    }
    void on_chunk(int32_t code, uint32_t, uint64_t end_offset, uint8_t,
                  const base::shared_buffer_t& data) override {
        answer_t a = make("chunk", code);
        a.end_offset = end_offset;
        a.data.assign(reinterpret_cast<const char*>(data.data()), data.size());
        put(a);
    }
    void on_result(int32_t code, uint32_t) override { put(make("result", code)); }
    bool on_changes(const entry_list_t& added, const entry_list_t& removed,
                    const entry_list_t& changed) override {
        answer_t a = make("changes");
        a.added = added;
        a.removed = removed;
        a.changed = changed;
        put(a);
        return true;
    }

    // The next answer, waited for with a generous ceiling.
    answer_t take() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
            return !queue_.empty();
        })) << "no answer";
        if (queue_.empty())
            return {};
        answer_t a = queue_.front();
        queue_.erase(queue_.begin());
        return a;
    }
    size_t waiting() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    void put(answer_t a) {
        a.at_ms = clock_ ? uint64_t(clock_->now_us() / 1000) : base::monotonic_ms();
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(a));
        arrived_.notify_all();
    }
    const base::clock_source_t* clock_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<answer_t> queue_;
};

std::set<std::string> names_of(const entry_list_t& entries) {
    std::set<std::string> names;
    for (const file_entry_t& e : entries)
        names.insert(std::string(e.name().c_str(), e.name().length()) + (e.is_folder() ? "/" : ""));
    return names;
}

struct session_fixture_t {
    session_fixture_t() : session(base::string_t(dir.path().c_str())) {}
    ~session_fixture_t() { session.stop_all(); }
    void cd(const std::string& path) {
        session.change_folder(&answers, base::string_t(path.c_str()));
        EXPECT_EQ(answers.take().code, 0);
    }
    temp_dir_t dir;
    answers_t answers;
    file_transfer_session_t session;
};

TEST(directory_reader_t, listing_codes_and_patterns) {
    session_fixture_t f;
    ::mkdir(f.dir.file("empty").c_str(), 0755);
    ::mkdir(f.dir.file("files").c_str(), 0755);
    ::mkdir(f.dir.file("files/Folder").c_str(), 0755);
    write_file(f.dir.file("files/NOTES.TXT"), "");
    write_file(f.dir.file("files/a.log"), "");
    write_file(f.dir.file("files/b.bin"), "");
    write_file(f.dir.file("plain"), "");
    struct case_t {
        const char* folder;
        const char* pattern;
        int32_t code;
        std::set<std::string> names;
    } cases[] = {
        {"empty", "", 0, {}},
        {"files", "", 0, {"Folder/", "NOTES.TXT", "a.log", "b.bin"}},
        {"files", "*.txt;*.log", 0, {"Folder/", "NOTES.TXT", "a.log"}},
        {"plain", "", base::io_no_such_directory, {}},
        {"missing", "", base::io_file_not_found, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.folder);
        f.session.server().post(make_listing_request(base::string_t(f.dir.file(c.folder).c_str()),
                                                     base::string_t(c.pattern), &f.answers, false));
        const answers_t::answer_t a = f.answers.take();
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(names_of(a.entries), c.names);
    }
}

TEST(tree_walker_t, a_link_loop_ends_with_the_loop_listed_once) {
    session_fixture_t f;
    ::mkdir(f.dir.file("top").c_str(), 0755);
    ::mkdir(f.dir.file("top/d").c_str(), 0755);
    write_file(f.dir.file("top/d/x"), "x");
    ASSERT_EQ(::symlink("..", f.dir.file("top/d/loop").c_str()), 0);
    ASSERT_EQ(::symlink(".", f.dir.file("top/self").c_str()), 0);
    f.cd(f.dir.path());
    f.session.expand(&f.answers, {base::string_t("top")});
    const answers_t::answer_t a = f.answers.take();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(names_of(a.entries),
              (std::set<std::string>{"top/", "top/d/", "top/d/x", "top/d/loop/", "top/self/"}));
    EXPECT_EQ(a.entries.size(), 5u);
    // Handles count from 1000 across expansions of the session.
    std::set<uint32_t> handles;
    for (const file_entry_t& e : a.entries)
        handles.insert(e.handle_or_none());
    EXPECT_EQ(*handles.begin(), 1000u);
    EXPECT_EQ(*handles.rbegin(), 1004u);
    f.session.expand(&f.answers, {base::string_t("top/d/x")});
    EXPECT_EQ(f.answers.take().entries.at(0).handle_or_none(), 1005u);
}

// Thirty links to one folder of thirty files: 931 entries from sixty
// names. The walk stops at the cap with code 14 instead of growing its
// list for as long as links lead on; a walk under the cap lists all.
TEST(tree_walker_t, a_walk_stops_at_its_entry_cap) {
    temp_dir_t dir;
    ::mkdir(dir.file("leaf").c_str(), 0755);
    ::mkdir(dir.file("top").c_str(), 0755);
    for (int i = 0; i < 30; ++i) {
        write_file(dir.file("leaf/" + std::to_string(i)), "");
        ASSERT_EQ(::symlink("../leaf", dir.file("top/" + std::to_string(i)).c_str()), 0);
    }
    const struct case_t {
        uint32_t cap;
        int32_t result;
        size_t entries;
    } cases[] = {{500, base::io_internal_error, 500}, {932, 0, 931}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.cap);
        const name_list_t selection{base::string_t("top")};
        tree_walker_t walker(base::string_t(dir.path().c_str()), base::string_t(), &selection,
                             true);
        walker.set_max_entries(c.cap);
        while (!walker.step()) {}
        EXPECT_EQ(walker.result(), c.result);
        EXPECT_EQ(walker.entries().size(), c.entries);
    }
}

TEST(file_transfer_session_t, remembered_folders_serve_one_expansion) {
    session_fixture_t f;
    ::mkdir(f.dir.file("a").c_str(), 0755);
    ::mkdir(f.dir.file("b").c_str(), 0755);
    write_file(f.dir.file("a/n"), "in a");
    write_file(f.dir.file("b/n"), "in b");
    f.cd(f.dir.path());
    f.session.remember_folder(base::string_t(f.dir.file("a").c_str()), {base::string_t("n")});
    f.session.remember_folder(base::string_t(f.dir.file("b").c_str()), {base::string_t("n")});
    f.session.expand(&f.answers, {base::string_t("n")});
    answers_t::answer_t first = f.answers.take();
    ASSERT_EQ(first.entries.size(), 1u);
    f.session.read_chunk(first.entries[0].handle_or_none(), piece_bytes, 0, &f.answers);
    EXPECT_EQ(f.answers.take().data, "in a");
    // Used once: the next expansion is of the current folder, where "n" is
    // missing.
    f.session.expand(&f.answers, {base::string_t("n")});
    EXPECT_TRUE(f.answers.take().entries.empty());
}

// Answers request_properties on the file server's thread.
struct properties_answer_t final : properties_sink_t {
    std::mutex mutex;
    std::condition_variable told;
    bool done = false;
    int32_t code = -1;
    std::vector<std::string> names;
    void on_properties(int32_t c, const entry_list_t& entries) override {
        std::lock_guard lock(mutex);
        code = c;
        for (const file_entry_t& e : entries)
            names.push_back(std::string(e.name().c_str()) + (e.is_folder() ? "/" : ""));
        done = true;
        told.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return told.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }
};

TEST(file_transfer_session_t, properties_walk_the_selection_without_opening_files) {
    session_fixture_t f;
    ::mkdir(f.dir.file("tree").c_str(), 0755);
    ::mkdir(f.dir.file("tree/sub").c_str(), 0755);
    write_file(f.dir.file("tree/sub/x"), "12345");
    write_file(f.dir.file("top.txt"), "abc");
    write_file(f.dir.file("other"), "not selected");
    f.cd(f.dir.path());
    base::ref_ptr_t<properties_answer_t> answer(new properties_answer_t);
    f.session.request_properties(answer, {base::string_t("tree"), base::string_t("top.txt")});
    ASSERT_TRUE(answer->wait());
    EXPECT_EQ(answer->code, 0);
    const std::set<std::string> got(answer->names.begin(), answer->names.end());
    EXPECT_EQ(got, (std::set<std::string>{"tree/", "tree/sub/", "tree/sub/x", "top.txt"}));
    // A selection of nothing that exists answers too.
    base::ref_ptr_t<properties_answer_t> none(new properties_answer_t);
    f.session.request_properties(none, {base::string_t("missing")});
    ASSERT_TRUE(none->wait());
    EXPECT_TRUE(none->names.empty());
}

TEST(file_transfer_session_t, pieces_reopen_after_the_end_and_digests_cover_what_was_read) {
    session_fixture_t f;
    write_file(f.dir.file("small"), std::string(100, 's'));
    ::mkfifo(f.dir.file("fifo").c_str(), 0600);
    f.cd(f.dir.path());
    f.session.expand(&f.answers, {base::string_t("small"), base::string_t("fifo")});
    const entry_list_t entries = f.answers.take().entries;
    ASSERT_EQ(entries.size(), 2u);
    const uint32_t small = entries[0].handle_or_none();
    for (int round = 0; round < 2; ++round) {
        f.session.read_chunk(small, piece_bytes, 0, &f.answers);
        const answers_t::answer_t a = f.answers.take();
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data.size(), 100u);
        EXPECT_EQ(a.end_offset, 100u);
    }
    f.session.read_chunk(small, piece_bytes, 2, &f.answers);
    const std::string digest = f.answers.take().data;
    base::hash_t md5(2);
    const std::string content(100, 's');
    md5.update(content.data(), 100);
    const base::shared_buffer_t expected = md5.finish();
    EXPECT_EQ(digest, std::string(reinterpret_cast<const char*>(expected.data()), 16));

    struct case_t {
        const char* row;
        uint32_t handle;
        uint32_t maximum;
        int32_t code;
    } cases[] = {
        {"unknown handle", 4242, piece_bytes, base::io_invalid_handle},
        {"not a regular file", entries[1].handle_or_none(), piece_bytes,
         base::io_invalid_parameter},
        {"maximum over 1 MiB", small, (1u << 20) + 1, base::io_invalid_parameter},
    };
    for (const case_t& c : cases) {
        f.session.read_chunk(c.handle, c.maximum, 0, &f.answers);
        const answers_t::answer_t a = f.answers.take();
        EXPECT_EQ(a.code, c.code) << c.row;
        EXPECT_TRUE(a.data.empty()) << c.row;
    }
    EXPECT_EQ(f.session.delete_entry(4242, &f.answers), base::io_invalid_handle);
    f.session.close_file(small);
    EXPECT_EQ(f.session.delete_entry(small, &f.answers), base::io_invalid_handle);
}

// The largest piece a peer may ask for is read whole; one byte more is
// refused before anything is read.
TEST(file_transfer_session_t, pieces_are_clamped_at_one_mib) {
    session_fixture_t f;
    write_file(f.dir.file("big"), std::string((1u << 20) + 5, 'b'));
    f.cd(f.dir.path());
    f.session.expand(&f.answers, {base::string_t("big")});
    const entry_list_t entries = f.answers.take().entries;
    ASSERT_EQ(entries.size(), 1u);
    const uint32_t big = entries[0].handle_or_none();
    f.session.read_chunk(big, (1u << 20) + 1, 0, &f.answers);
    answers_t::answer_t a = f.answers.take();
    EXPECT_EQ(a.code, base::io_invalid_parameter);
    EXPECT_TRUE(a.data.empty());
    f.session.read_chunk(big, 1u << 20, 0, &f.answers);
    a = f.answers.take();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data.size(), 1u << 20);
    EXPECT_EQ(a.end_offset, 1u << 20);
}

TEST(file_transfer_session_t, folder_changes_makes_and_renames) {
    session_fixture_t f;
    ::mkdir(f.dir.file("sub").c_str(), 0755);
    write_file(f.dir.file("taken"), "t");
    write_file(f.dir.file("name"), "n");
    f.cd(f.dir.path());
    struct case_t {
        std::string path;
        int32_t code;
        std::string folder;
    } cases[] = {
        {"sub", 0, f.dir.file("sub")},
        {"nowhere", base::io_no_such_directory, f.dir.file("sub")},
        {"", 0, "/"},
        {" \"" + f.dir.path() + "/\" ", 0, f.dir.path()},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.path);
        f.session.change_folder(&f.answers, base::string_t(c.path.c_str()));
        const answers_t::answer_t a = f.answers.take();
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.path, c.folder);
    }
    f.session.special_folder(&f.answers, 6);
    f.session.make_folder(&f.answers, "new");
    EXPECT_EQ(f.answers.take().what, "made");  // location 6 answered nothing
    struct rename_t {
        const char* from;
        const char* to;
        int32_t code;
    } renames[] = {
        {"name", "a/b", base::io_invalid_parameter},
        {"name", "a\\b", base::io_invalid_parameter},
        {"name", "taken", base::io_already_exists},
        {"name", "renamed", 0},
    };
    for (const rename_t& r : renames) {
        f.session.rename(&f.answers, r.from, r.to);
        EXPECT_EQ(f.answers.take().code, r.code) << r.to;
    }
    EXPECT_EQ(::test::read_file(f.dir.file("taken")), "t");
    EXPECT_EQ(::test::read_file(f.dir.file("renamed")), "n");
}

// The pace runs on a clock the test moves: a re-listing is due 500 ms
// after the previous one, and the test's refresh (a command the file
// server has carried out when it returns) makes the server look at once.
TEST(directory_watcher_t, reports_changes_paced_to_one_relisting_per_500_ms) {
    ::test::manual_clock_t clock;
    temp_dir_t dir;
    answers_t answers(&clock);
    file_transfer_session_t session(base::string_t(dir.path().c_str()), &clock);
    ::mkdir(dir.file("w").c_str(), 0755);
    write_file(dir.file("w/kept"), "1");
    write_file(dir.file("w/gone"), "1");
    session.change_folder(&answers, base::string_t(dir.file("w").c_str()));
    ASSERT_EQ(answers.take().code, 0);
    session.watch(&answers);
    // Listings take turns entry by entry: once this one is answered, the
    // watch's first listing (posted before it) is done too.
    session.list_folder(&answers, base::string_t());
    EXPECT_EQ(answers.take().what, "listing");
    // A change of size, a new file and a removed one: the first event is
    // listed at once, later ones wait for the pace.
    write_file(dir.file("w/kept"), "12");
    write_file(dir.file("w/new"), "");
    ::unlink(dir.file("w/gone").c_str());
    answers_t::answer_t first = answers.take();
    std::set<std::string> added = names_of(first.added), removed = names_of(first.removed),
                          changed = names_of(first.changed);
    uint64_t last_at = first.at_ms;
    while (added.size() + removed.size() + changed.size() < 3) {
        clock.advance_ms(500);
        session.refresh();
        answers_t::answer_t more = answers.take();
        EXPECT_GE(more.at_ms - last_at, 500u);
        last_at = more.at_ms;
        for (auto& n : names_of(more.added))
            added.insert(n);
        for (auto& n : names_of(more.removed))
            removed.insert(n);
        for (auto& n : names_of(more.changed))
            changed.insert(n);
    }
    EXPECT_EQ(added, (std::set<std::string>{"new"}));
    EXPECT_EQ(removed, (std::set<std::string>{"gone"}));
    EXPECT_EQ(changed, (std::set<std::string>{"kept"}));

    // A re-listing now starts the pace afresh.
    write_file(dir.file("w/one"), "");
    clock.advance_ms(500);
    session.refresh();
    const answers_t::answer_t one = answers.take();
    EXPECT_EQ(names_of(one.added).count("one"), 1u);
    // Two events 100 ms apart right after it: nothing until 500 ms after
    // it, then one report of both.
    write_file(dir.file("w/two"), "");
    clock.advance_ms(100);
    write_file(dir.file("w/three"), "");
    session.refresh();
    EXPECT_EQ(answers.waiting(), 0u);
    clock.advance_ms(399);
    session.refresh();
    EXPECT_EQ(answers.waiting(), 0u);
    clock.advance_ms(1);
    session.refresh();
    const answers_t::answer_t two = answers.take();
    EXPECT_EQ(two.at_ms - one.at_ms, 500u);
    EXPECT_EQ(names_of(two.added), (std::set<std::string>{"two", "three"}));
    EXPECT_EQ(answers.waiting(), 0u);

    session.unwatch();
    session.stop_all();
}

TEST(file_transfer_session_t_death, destroyed_while_its_thread_runs_ends_the_process) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir_t dir;
    EXPECT_DEATH({ file_transfer_session_t session(base::string_t(dir.path().c_str())); },
                 "without stop_all");
}

}  // namespace
}  // namespace file_transfer
