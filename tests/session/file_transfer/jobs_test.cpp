// Receive and delete jobs of a file-transfer session against a scripted
// source: names the peer chose, pieces it sends, conflicts, cancels and
// deletes.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/io_code.h"
#include "base/time/clock.h"
#include "session/file_transfer/safe_path.h"
#include "session/file_transfer/session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace file_transfer {
namespace {

using ::test::read_file;
using ::test::temp_dir_t;
using ::test::write_file;

// Every name under `folder`, recursively, "d/" for folders.
std::set<std::string> tree_of(const std::string& folder, const std::string& prefix = "") {
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        const std::string path = folder + "/" + name;
        ::lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            names.insert(prefix + name + "/");
            for (const std::string& inner : tree_of(path, prefix + name + "/"))
                names.insert(inner);
        } else {
            names.insert(prefix + name);
        }
    }
    ::closedir(dir);
    return names;
}

file_entry_t file_of(const std::string& name, uint64_t size, uint32_t handle) {
    file_entry_t entry(base::string_t::from_bytes(name.data(), uint32_t(name.size())));
    entry.set_size(size);
    entry.set_handle(handle);
    return entry;
}

file_entry_t folder_of(const std::string& name, uint32_t handle) {
    file_entry_t entry(base::string_t(name.c_str()));
    entry.set_attributes(attr_folder);
    entry.set_handle(handle);
    return entry;
}

// A source whose expansion and pieces the test scripts. Reads are
// answered at once from `contents` unless `hold_reads`, when they wait in
// `reads` for the test.
class scripted_source_t final : public file_system_t {
public:
    struct read_t {
        uint32_t handle;
        file_transfer_callback_t* callback;
    };

    void add_listener(registry_listener_t*) override {}
    void remove_listener(registry_listener_t*) override {}
    std::vector<record_ref_t> lists() const override { return {}; }
    bool conflict_decision(int32_t, uint32_t, uint32_t, bool) override { return false; }
    bool delete_decision(int32_t, uint32_t, bool) override { return false; }
    bool cancel_job(int32_t) override { return false; }
    void stop_all() override {}
    void cancel_requests(file_browse_callback_t*) override {}
    void forget_requests(file_transfer_callback_t*) override {}
    void current_folder(file_browse_callback_t*) override {}
    void change_folder(file_browse_callback_t*, const base::string_t&) override {}
    void special_folder(file_browse_callback_t*, int32_t) override {}
    void list_folder(file_browse_callback_t*, const base::string_t&) override {}
    void make_folder(file_browse_callback_t*, const base::string_t&) override {}
    void rename(file_browse_callback_t*, const base::string_t&, const base::string_t&) override {}
    void expand(file_transfer_callback_t* callback, const name_list_t&) override {
        if (!hold_expand)
            callback->on_entries(0, entries);
    }
    void watch(folder_watch_listener_t*) override {}
    void unwatch() override {}
    void copy_from(file_system_t&, const name_list_t&) override {}
    int32_t copy_from_into(file_system_t&, const name_list_t&, const base::string_t&) override {
        return 0;
    }
    void delete_names(const name_list_t&) override {}
    void read_chunk(uint32_t handle, uint32_t maximum, uint8_t mode,
                    file_transfer_callback_t* callback) override {
        ++read_count[handle];
        if (hold_reads) {
            reads.push_back({handle, callback});
            return;
        }
        answer(handle, maximum, mode, callback);
    }
    void answer(uint32_t handle, uint32_t maximum, uint8_t mode,
                file_transfer_callback_t* callback) {
        std::string& content = contents[handle];
        uint64_t& at = offsets[handle];
        const uint64_t n = std::min<uint64_t>(maximum, content.size() - at);
        const base::shared_buffer_t data =
            base::shared_buffer_t::from_bytes(content.data() + at, uint32_t(n));
        at += n;
        callback->on_chunk(0, handle, at, mode, data);
    }
    void close_file(uint32_t handle) override { closed.push_back(handle); }
    int32_t delete_entry(uint32_t, file_transfer_callback_t*) override { return 12; }
    void trace_event(uint8_t action, const status_items_t& items) override {
        traces.push_back({action, items});
    }
    int32_t location_kind() const override { return location_peer; }
    void remember_folder(const base::string_t&, const name_list_t&) override {}

    entry_list_t entries;
    std::map<uint32_t, std::string> contents;
    std::map<uint32_t, uint64_t> offsets;
    std::map<uint32_t, int> read_count;
    bool hold_reads = false;
    bool hold_expand = false;
    std::vector<read_t> reads;
    std::vector<uint32_t> closed;
    std::vector<std::pair<uint8_t, status_items_t>> traces;
};

// The registry's events, kept for the test.
class events_t final : public registry_listener_t {
public:
    void on_event(uint8_t event, file_transfer_t& record) override {
        std::lock_guard lock(mutex);
        events.push_back(event);
        last_state = record.state();
        last_id = record.id();
        done = record.done_count;
        failed = record.failed_count;
        last_error = record.last_error;
        if (record.current_entry())
            current = record.current_entry()->name().c_str();
        if (hook)
            hook(event);
        changed.notify_all();
    }
    // Waits (with a generous ceiling) for an event.
    bool wait_for(uint8_t event) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }
    int count(uint8_t event) {
        std::lock_guard lock(mutex);
        return int(std::count(events.begin(), events.end(), event));
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Called with each event, before anything else happens.
    std::function<void(uint8_t)> hook;
    std::vector<uint8_t> events;
    uint8_t last_state = 0;
    int32_t last_id = 0;
    uint32_t done = 0, failed = 0, last_error = 0;
    std::string current;
};

// Browse answers nobody waits for.
struct ignored_browse_t final : file_browse_callback_t {
    void on_listing(int32_t, const entry_list_t&) override {}
    void on_folder(int32_t, const base::string_t&) override {}
    void on_current_folder(const base::string_t&) override {}
    void on_folder_made(int32_t) override {}
    void on_rename_result(int32_t) override {}
};

struct job_fixture_t {
    job_fixture_t()
        : destination(root.path() + "/dest"), session(base::string_t(root.path().c_str())) {
        ::mkdir(destination.c_str(), 0755);
        write_file(root.path() + "/outside", "untouched");
        session.add_listener(&events);
    }
    ~job_fixture_t() {
        session.remove_listener(&events);
        session.stop_all();
    }
    int32_t receive() {
        return session.copy_from_into(source, {base::string_t("sel")},
                                      base::string_t(destination.c_str()));
    }

    temp_dir_t root;
    std::string destination;
    scripted_source_t source;
    events_t events;
    file_transfer_session_t session;
};

// A received file grows where nobody sees it, so that even a receiver
// killed outright (a tray killed with SIGKILL) leaves nothing; commit puts
// the whole file over the old one in one step.
TEST(partial_file_t, grows_unseen_and_a_killed_writer_leaves_nothing) {
    temp_dir_t root;
    write_file(root.path() + "/target", "old content");
    destination_folder_t folder;
    ASSERT_EQ(folder.open(base::string_t(root.path().c_str())), base::io_ok);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        partial_file_t partial;
        if (partial.create(folder, base::string_t("target")) != base::io_ok ||
            partial.write("new", 3) != base::io_ok)
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(tree_of(root.path()), (std::set<std::string>{"target"}));
    EXPECT_EQ(read_file(root.path() + "/target"), "old content");

    partial_file_t partial;
    ASSERT_EQ(partial.create(folder, base::string_t("target")), base::io_ok);
    ASSERT_EQ(partial.write("new content", 11), base::io_ok);
    EXPECT_EQ(tree_of(root.path()), (std::set<std::string>{"target"}));
    EXPECT_EQ(read_file(root.path() + "/target"), "old content");
    ASSERT_EQ(partial.commit(partial_file_t::keep_time, partial_file_t::keep_time, 04640),
              base::io_ok);
    EXPECT_EQ(tree_of(root.path()), (std::set<std::string>{"target"}));
    EXPECT_EQ(read_file(root.path() + "/target"), "new content");
    struct stat st;
    ASSERT_EQ(::stat((root.path() + "/target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Discarded, it leaves nothing either.
    partial_file_t dropped;
    ASSERT_EQ(dropped.create(folder, base::string_t("other")), base::io_ok);
    ASSERT_EQ(dropped.write("x", 1), base::io_ok);
    dropped.discard();
    EXPECT_EQ(tree_of(root.path()), (std::set<std::string>{"target"}));
}

TEST(receive_job_t, refuses_names_that_leave_the_destination) {
    struct case_t {
        const char* row;
        std::string name;
    } cases[] = {
        {"parent", "../../x"},
        {"absolute", "/etc/x"},
        {"parent inside", "a/../../x"},
        {"empty component", "a//b"},
        {"dot", "."},
        {"empty", ""},
        {"NUL", std::string("a\0b", 3)},
        {"trailing slash", "a/"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.row);
        job_fixture_t f;
        f.source.entries = {file_of(c.name, 3, 1000), file_of("ok", 2, 1001)};
        f.source.contents[1000] = "bad";
        f.source.contents[1001] = "ok";
        f.receive();
        ASSERT_TRUE(f.events.wait_for(event_finished));
        EXPECT_EQ(f.events.last_state, state_failed);
        EXPECT_EQ(f.events.failed, 1u);
        EXPECT_EQ(f.events.last_error, uint32_t(base::io_invalid_path));
        EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"ok"}));
        EXPECT_EQ(tree_of(f.root.path()), (std::set<std::string>{"dest/", "dest/ok", "outside"}));
        EXPECT_EQ(f.source.read_count.count(1000), 0u);
    }
}

TEST(receive_job_t, writes_beneath_the_destination_only) {
    job_fixture_t f;
    temp_dir_t elsewhere;
    ASSERT_EQ(::mkdir((f.destination + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (f.destination + "/sub/link").c_str()), 0);
    f.source.entries = {folder_of("sub", 1000), folder_of("sub/link", 1001),
                        file_of("sub/link/x", 4, 1002), file_of("nofolder/y", 1, 1003)};
    f.source.contents[1002] = "evil";
    f.source.contents[1003] = "y";
    f.receive();
    // Both folders exist: merge them.
    ASSERT_TRUE(f.events.wait_for(event_conflict));
    ASSERT_TRUE(f.session.conflict_decision(0, 1000, decide_replace, true));
    ASSERT_TRUE(f.events.wait_for(event_finished));
    EXPECT_EQ(f.events.failed, 2u);
    EXPECT_TRUE(tree_of(elsewhere.path()).empty());
    EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"sub/", "sub/link"}));
}

TEST(receive_job_t, written_files_have_permission_bits_only_and_their_times) {
    job_fixture_t f;
    file_entry_t entry = file_of("m", 3, 1000);
    entry.set_attributes(attr_permissions_valid | 0x7ff000 | attr_set_uid | attr_set_gid |
                         attr_sticky);
    entry.set_times(5000000, 6000000, 7000000);
    f.source.entries = {entry};
    f.source.contents[1000] = "abc";
    f.receive();
    ASSERT_TRUE(f.events.wait_for(event_finished));
    struct stat st;
    ASSERT_EQ(::stat((f.destination + "/m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(st.st_mtim.tv_sec, 7);
    EXPECT_EQ(st.st_atim.tv_sec, 6);
    EXPECT_EQ(read_file(f.destination + "/m"), "abc");
}

TEST(receive_job_t, a_name_twice_fails_the_second_and_keeps_the_first) {
    job_fixture_t f;
    f.source.entries = {file_of("same", 5, 1000), file_of("same", 5, 1001)};
    f.source.contents[1000] = "first";
    f.source.contents[1001] = "other";
    f.receive();
    ASSERT_TRUE(f.events.wait_for(event_finished));
    EXPECT_EQ(f.events.failed, 1u);
    EXPECT_EQ(read_file(f.destination + "/same"), "first");
}

TEST(receive_job_t, sizes_from_empty_to_two_pieces) {
    struct case_t {
        uint64_t size;
        int reads;  // requests the file needs
    } cases[] = {{0, 1}, {1, 1}, {piece_bytes, 1}, {piece_bytes + 1, 2}, {3 * piece_bytes + 7, 4}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.size);
        job_fixture_t f;
        std::string content(c.size, '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 + i / 251);
        f.source.entries = {file_of("f", c.size, 1000)};
        f.source.contents[1000] = content;
        f.receive();
        ASSERT_TRUE(f.events.wait_for(event_finished));
        EXPECT_EQ(f.events.last_state, state_finished);
        EXPECT_EQ(f.source.read_count[1000], c.reads);
        EXPECT_EQ(read_file(f.destination + "/f"), content);
        EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"f"}));
    }
}

// Blocks of zeros are left as holes: a sparse file arrives with the same
// bytes and size but without its holes written out. Content with zeros
// that fill no whole block, data across piece and block edges, and files
// that end in a hole all arrive equal.
TEST(receive_job_t, a_sparse_file_arrives_sparse) {
    constexpr size_t block = 4096;
    struct case_t {
        const char* row;
        size_t size;
        std::vector<std::pair<size_t, std::string>> data;  // offset, bytes
    } cases[] = {
        {"two bytes in 8 MiB", 8u << 20, {{1u << 20, "a"}, {(8u << 20) - 1, "z"}}},
        {"nothing but zeros", 2u << 20, {}},
        {"ends in a hole", 3u << 20, {{0, std::string(10000, 'd')}}},
        {"across piece and block edges",
         4 * size_t(piece_bytes),
         {{piece_bytes - 2, "edge"}, {2 * block - 1, "xy"}, {3 * size_t(piece_bytes), "p"}}},
        {"zeros shorter than a block inside data",
         64 * block,
         {{0, std::string(30 * block, 'q')},
          {30 * block + 100, std::string(34 * block - 100, 'r')}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.row);
        job_fixture_t f;
        std::string content(c.size, '\0');
        for (const auto& [at, bytes] : c.data)
            content.replace(at, bytes.size(), bytes);
        size_t data_blocks = 0;
        for (size_t at = 0; at < content.size(); at += block)
            data_blocks += std::any_of(content.begin() + ptrdiff_t(at),
                                       content.begin() + ptrdiff_t(std::min(at + block, c.size)),
                                       [](char byte) { return byte != 0; });
        f.source.entries = {file_of("f", c.size, 1000)};
        f.source.contents[1000] = content;
        f.receive();
        ASSERT_TRUE(f.events.wait_for(event_finished));
        EXPECT_EQ(f.events.last_state, state_finished);
        EXPECT_TRUE(read_file(f.destination + "/f") == content);
        struct stat st;
        ASSERT_EQ(::stat((f.destination + "/f").c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), c.size);
        // The blocks holding data, and a few for the file system's own
        // bookkeeping.
        EXPECT_LE(uint64_t(st.st_blocks) * 512, (data_blocks + 4) * block)
            << data_blocks << " blocks of data";
    }
}

// The disk fills in the middle of a file: the job fails with the file
// counted, nothing of it stays, and the log names the system's reason
// (the io code alone, "unknown error", does not). Runs in a child of its
// own, on a small file system mounted in a mount namespace of its own.
TEST(receive_job_t, a_full_disk_fails_the_job_and_the_log_tells_why) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        job_fixture_t f;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", f.destination.c_str(), "tmpfs", 0, "size=256k") != 0)
            ::_exit(77);
        ::test::trace_capture_t trace;
        f.source.entries = {file_of("small", 5, 1000), file_of("large", 4u << 20, 1001)};
        f.source.contents[1000] = "small";
        f.source.contents[1001] = std::string(4u << 20, 'x');
        f.receive();
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "not so: %s\n", what);
                ++failures;
            }
        };
        check(f.events.wait_for(event_failed), "the job fails");
        check(f.events.last_state == state_failed, "state failed");
        check(f.events.failed == 1, "the file counted as failed");
        check(f.events.last_error == uint32_t(base::io_unknown_error), "error 8");
        check(trace.contains("writing large: io_unknown_error (No space left on device)"),
              "the log names the reason");
        check(tree_of(f.destination) == std::set<std::string>{"small"}, "no partial file");
        if (failures)
            std::fprintf(stderr, "%s\n", trace.contents().c_str());
        f.session.stop_all();
        ::umount(f.destination.c_str());
        ::_exit(failures ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's lines above";
}

TEST(receive_job_t, further_requests_after_the_first_piece) {
    struct case_t {
        uint64_t remaining;
        uint32_t requests;
    } cases[] = {{2 * piece_bytes - 1, 1},
                 {2 * piece_bytes, 2},
                 {10 * uint64_t(piece_bytes) - 1, 9},
                 {10 * uint64_t(piece_bytes), 10},
                 {100 * uint64_t(piece_bytes), 10}};
    for (const case_t& c : cases)
        EXPECT_EQ(first_reply_requests(c.remaining), c.requests) << c.remaining;

    job_fixture_t f;
    f.source.hold_reads = true;
    f.source.entries = {file_of("big", piece_bytes + 10 * uint64_t(piece_bytes), 1000)};
    f.source.contents[1000] = std::string(11 * piece_bytes, 'x');
    f.receive();
    ASSERT_EQ(f.source.reads.size(), 1u);
    const auto first = f.source.reads[0];
    f.source.reads.clear();
    f.source.answer(first.handle, piece_bytes, 0, first.callback);
    EXPECT_EQ(f.source.reads.size(), 10u);
}

// A piece that does not continue the file fails that file; nothing of
// it stays.
TEST(receive_job_t, pieces_out_of_order_fail_the_file) {
    struct case_t {
        const char* row;
        uint64_t end_offset;  // of the second piece, after 4 bytes
        uint32_t bytes;
    } cases[] = {
        {"end goes back", 2, 4},
        {"end jumps", 4 + 4 + (2u << 20), 4},
        {"piece over 1 MiB", 4 + (1u << 20) + 1, (1u << 20) + 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.row);
        job_fixture_t f;
        f.source.hold_reads = true;
        f.source.entries = {file_of("f", 100, 1000), file_of("g", 1, 1001)};
        f.source.contents[1001] = "g";
        f.receive();
        ASSERT_EQ(f.source.reads.size(), 2u);
        file_transfer_callback_t* job = f.source.reads[0].callback;
        job->on_chunk(0, 1000, 4, 0, base::shared_buffer_t::from_bytes("abcd", 4));
        std::string bytes(c.bytes, 'z');
        job->on_chunk(0, 1000, c.end_offset, 0,
                      base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size())));
        f.source.answer(1001, piece_bytes, 0, f.source.reads[1].callback);
        ASSERT_TRUE(f.events.wait_for(event_finished));
        EXPECT_EQ(f.events.failed, 1u);
        EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"g"}));
        EXPECT_EQ(tree_of(f.root.path()), (std::set<std::string>{"dest/", "dest/g", "outside"}));
    }
}

TEST(receive_job_t, a_piece_for_a_handle_not_in_flight_writes_nothing) {
    job_fixture_t f;
    f.source.hold_reads = true;
    f.source.entries = {file_of("f", 3, 1000)};
    f.source.contents[1000] = "abc";
    f.receive();
    ASSERT_EQ(f.source.reads.size(), 1u);
    f.source.reads[0].callback->on_chunk(0, 4242, 3, 0,
                                         base::shared_buffer_t::from_bytes("xyz", 3));
    EXPECT_TRUE(tree_of(f.destination).empty());
    f.source.answer(1000, piece_bytes, 0, f.source.reads[0].callback);
    ASSERT_TRUE(f.events.wait_for(event_finished));
    EXPECT_EQ(read_file(f.destination + "/f"), "abc");
}

TEST(receive_job_t, cancel_with_ten_files_in_flight_leaves_no_partial_file) {
    job_fixture_t f;
    f.source.hold_reads = true;
    for (uint32_t i = 0; i < 12; ++i) {
        f.source.entries.push_back(file_of("f" + std::to_string(i), 2 * piece_bytes, 1000 + i));
        f.source.contents[1000 + i] = std::string(2 * piece_bytes, 'a');
    }
    write_file(f.destination + "/f3", "old content");
    f.source.entries[3] = file_of("f3", 2 * piece_bytes, 1003);
    const int32_t job = f.receive();
    ASSERT_TRUE(f.events.wait_for(event_conflict));
    ASSERT_TRUE(f.session.conflict_decision(job, 1003, decide_replace, false));
    ASSERT_EQ(f.source.reads.size(), 10u);
    // One piece of each file arrives, then the cancel.
    for (const auto& read : std::vector(f.source.reads))
        f.source.answer(read.handle, piece_bytes, 0, read.callback);
    ASSERT_TRUE(f.session.cancel_job(job));
    EXPECT_EQ(f.events.last_state, state_cancelled);
    ASSERT_FALSE(f.source.traces.empty());
    const auto& [action, items] = f.source.traces.back();
    EXPECT_EQ(action, 1);
    ASSERT_EQ(items.size(), 10u);
    for (const transfer_status_item_t& item : items)
        EXPECT_EQ(item.transferred, piece_bytes);
    EXPECT_EQ(f.source.closed.size(), 10u);
    EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"f3"}));
    EXPECT_EQ(read_file(f.destination + "/f3"), "old content");
}

// The session stops under a running job (its peer or session went away):
// the job ends failed, visibly, and takes its partial file along; a file
// it was replacing keeps its content. A finished job stays finished.
TEST(receive_job_t, a_job_torn_down_while_running_ends_failed_without_partial_files) {
    job_fixture_t f;
    f.source.hold_reads = true;
    f.source.entries.push_back(file_of("done", 3, 1000));
    f.source.contents[1000] = "abc";
    f.source.entries.push_back(file_of("f", 2 * piece_bytes, 1001));
    f.source.contents[1001] = std::string(2 * piece_bytes, 'a');
    write_file(f.destination + "/f", "old content");
    const int32_t job = f.receive();
    ASSERT_TRUE(f.events.wait_for(event_conflict));
    ASSERT_TRUE(f.session.conflict_decision(job, 1001, decide_replace, false));
    ASSERT_EQ(f.source.reads.size(), 2u);
    for (const auto& read : std::vector(f.source.reads))
        f.source.answer(read.handle, read.handle == 1000 ? 3 : piece_bytes, 0, read.callback);
    f.session.stop_all();
    EXPECT_EQ(f.events.count(event_failed), 1);
    EXPECT_EQ(f.events.last_state, state_failed);
    EXPECT_NE(f.events.last_error, 0u);
    EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"done", "f"}));
    EXPECT_EQ(read_file(f.destination + "/f"), "old content");
}

// A source that stops answering (the peer's tray died, its session
// lives on) fails the job once the stall time-out has passed since its
// last answer, never before, and never while the job only waits for the
// user; the partial file goes and a file being replaced keeps its content.
TEST(receive_job_t, a_silent_source_fails_the_job_after_the_stall_time_out) {
    constexpr uint64_t timeout = 5000;
    enum stage_t { silent_expansion, silent_pieces, asking_the_user };
    struct case_t {
        const char* row;
        stage_t stage;
        bool fails;
    } cases[] = {
        {"expansion never answered", silent_expansion, true},
        {"pieces stop after the first", silent_pieces, true},
        {"conflict waits for the user", asking_the_user, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.row);
        job_fixture_t f;
        f.session.set_stall_timeout(timeout);
        f.source.hold_expand = c.stage == silent_expansion;
        f.source.hold_reads = true;
        f.source.entries.push_back(file_of("f", 3 * piece_bytes, 1000));
        f.source.contents[1000] = std::string(3 * piece_bytes, 'a');
        write_file(f.destination + "/f", "old content");
        const int32_t job = f.receive();
        if (c.stage != silent_expansion) {
            ASSERT_TRUE(f.events.wait_for(event_conflict));
        }
        if (c.stage == silent_pieces) {
            ASSERT_TRUE(f.session.conflict_decision(job, 1000, decide_replace, false));
            ASSERT_EQ(f.source.reads.size(), 1u);
            f.source.answer(1000, piece_bytes, 0, f.source.reads[0].callback);
            // The partial file grows unseen beside the old one.
            ASSERT_EQ(tree_of(f.destination), (std::set<std::string>{"f"}));
        }
        // What the user could see on disk the moment the failure shows.
        std::set<std::string> at_failure;
        f.events.hook = [&](uint8_t event) {
            if (event == event_failed)
                at_failure = tree_of(f.destination);
        };
        const uint64_t answered = base::monotonic_ms();
        EXPECT_TRUE(f.session.check_stalls(answered + timeout / 2));
        EXPECT_EQ(f.events.count(event_failed), 0);
        EXPECT_EQ(f.session.check_stalls(answered + timeout + 1000), !c.fails);
        EXPECT_EQ(f.events.count(event_failed), c.fails ? 1 : 0);
        if (!c.fails)
            continue;
        EXPECT_EQ(f.events.last_state, state_failed);
        EXPECT_EQ(f.events.last_error, uint32_t(base::io_timed_out));
        EXPECT_EQ(at_failure, (std::set<std::string>{"f"}));
        EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"f"}));
        EXPECT_EQ(read_file(f.destination + "/f"), "old content");
        if (c.stage == silent_pieces) {
            EXPECT_EQ(f.events.failed, 1u);
            EXPECT_EQ(f.source.closed, std::vector<uint32_t>{1000});
        }
        // A late answer of the source changes nothing.
        if (!f.source.reads.empty())
            f.source.answer(1000, piece_bytes, 0, f.source.reads.back().callback);
        EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"f"}));
        EXPECT_FALSE(f.session.check_stalls(answered + 2 * timeout));
    }
}

// The session's own file server runs the checks while a job runs.
TEST(receive_job_t, the_file_server_checks_running_jobs_for_stalls) {
    job_fixture_t f;
    f.session.set_stall_timeout(100);
    f.source.hold_reads = true;
    f.source.entries.push_back(file_of("f", 3 * piece_bytes, 1000));
    (void)f.receive();
    ASSERT_TRUE(f.events.wait_for(event_failed));
    EXPECT_EQ(f.events.last_error, uint32_t(base::io_timed_out));
    EXPECT_EQ(tree_of(f.destination), std::set<std::string>{});
}

TEST(receive_job_t, conflicts_answered_for_all_later_files) {
    struct case_t {
        uint32_t decision;
        const char* kept;
        int conflicts;
    } cases[] = {{decide_skip, "old", 1}, {decide_replace, "new", 1}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.decision);
        job_fixture_t f;
        for (uint32_t i = 0; i < 3; ++i) {
            const std::string name = "e" + std::to_string(i);
            write_file(f.destination + "/" + name, "old");
            f.source.entries.push_back(file_of(name, 3, 1000 + i));
            f.source.contents[1000 + i] = "new";
        }
        const int32_t job = f.receive();
        ASSERT_TRUE(f.events.wait_for(event_conflict));
        EXPECT_EQ(f.events.current, "e0");
        ASSERT_TRUE(f.session.conflict_decision(job, 1000, c.decision, true));
        ASSERT_TRUE(f.events.wait_for(event_finished));
        EXPECT_EQ(f.events.count(event_conflict), c.conflicts);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(read_file(f.destination + "/e" + std::to_string(i)), c.kept);
        EXPECT_EQ(f.events.done, 3u);
    }
}

TEST(receive_job_t, an_existing_folder_skipped_takes_its_contents_along) {
    job_fixture_t f;
    ASSERT_EQ(::mkdir((f.destination + "/d").c_str(), 0755), 0);
    f.source.entries = {folder_of("d", 1000), file_of("d/a", 1, 1001), file_of("d/b", 2, 1002),
                        file_of("e", 1, 1003)};
    f.source.contents[1003] = "e";
    const int32_t job = f.receive();
    ASSERT_TRUE(f.events.wait_for(event_conflict));
    ASSERT_TRUE(f.session.conflict_decision(job, 1000, decide_skip, false));
    ASSERT_TRUE(f.events.wait_for(event_finished));
    EXPECT_EQ(f.events.done, 4u);
    EXPECT_EQ(f.source.read_count.count(1001), 0u);
    EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"d/", "e"}));
}

TEST(receive_job_t, folders_alone_finish) {
    job_fixture_t f;
    f.source.entries = {folder_of("x", 1000), folder_of("x/y", 1001)};
    f.receive();
    ASSERT_TRUE(f.events.wait_for(event_finished));
    EXPECT_EQ(f.events.last_state, state_finished);
    EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"x/", "x/y/"}));
}

TEST(receive_job_t, nothing_to_receive_fails_at_once) {
    job_fixture_t f;
    f.receive();
    ASSERT_TRUE(f.events.wait_for(event_failed));
    EXPECT_EQ(f.events.last_state, state_failed);
}

TEST(delete_job_t, contents_before_their_folder_with_a_confirmation_each) {
    job_fixture_t f;
    ASSERT_EQ(::mkdir((f.destination + "/d").c_str(), 0755), 0);
    write_file(f.destination + "/d/a", "a");
    write_file(f.destination + "/d/b", "b");
    temp_dir_t target;
    write_file(target.path() + "/kept", "k");
    ASSERT_EQ(::symlink(target.path().c_str(), (f.destination + "/d/link").c_str()), 0);
    ignored_browse_t browse;
    f.session.change_folder(&browse, base::string_t(f.destination.c_str()));
    f.session.delete_names({base::string_t("d")});
    std::vector<std::string> asked;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(f.events.wait_for(event_delete_confirm));
        {
            std::lock_guard lock(f.events.mutex);
            asked.push_back(f.events.current);
            f.events.events.clear();
        }
        ASSERT_TRUE(f.session.delete_decision(f.events.last_id, decide_replace, false));
    }
    ASSERT_TRUE(f.events.wait_for(event_delete_ended));
    EXPECT_EQ(asked.back(), "d");
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end() - 1),
              (std::set<std::string>{"d/a", "d/b", "d/link"}));
    EXPECT_TRUE(tree_of(f.destination).empty());
    // The link went, never what it points to.
    EXPECT_EQ(read_file(target.path() + "/kept"), "k");
    EXPECT_EQ(f.events.last_state, state_finished);
}

TEST(delete_job_t, skip_for_all_ends_at_once) {
    job_fixture_t f;
    write_file(f.destination + "/a", "a");
    write_file(f.destination + "/b", "b");
    ignored_browse_t browse;
    f.session.change_folder(&browse, base::string_t(f.destination.c_str()));
    f.session.delete_names({base::string_t("a"), base::string_t("b")});
    ASSERT_TRUE(f.events.wait_for(event_delete_confirm));
    ASSERT_TRUE(f.session.delete_decision(f.events.last_id, decide_skip, true));
    ASSERT_TRUE(f.events.wait_for(event_delete_ended));
    EXPECT_EQ(f.events.last_state, state_finished);
    EXPECT_EQ(tree_of(f.destination), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace file_transfer
