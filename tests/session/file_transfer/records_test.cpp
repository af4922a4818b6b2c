// File entries from the file system, their small operations and order,
// job records, path records and the file manager's error texts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/io_code.h"
#include "base/text/translation.h"
#include "session/file_transfer/error_text.h"
#include "session/file_transfer/file_path.h"
#include "session/file_transfer/transfer_record.h"
#include "tests/support/temp_dir.h"

namespace file_transfer {
namespace {

struct manual_clock_t : base::clock_source_t {
    int64_t now_us() const override { return now; }
    int64_t now = 1000000;
};

TEST(file_entry_t, from_directory_and_refresh_differ_on_sizes_and_links) {
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("empty"), "");
    ::test::write_file(dir.file(".hidden"), "abc");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("missing", dir.file("dangling").c_str()), 0);
    const base::string_t folder(dir.path().c_str());

    const file_entry_t empty = file_entry_t::from_directory(folder, "empty");
    EXPECT_EQ(empty.present(), 0x77u | present_size);
    EXPECT_EQ(empty.size(), 0u);
    file_entry_t refreshed(base::string_t("empty"));
    EXPECT_EQ(refreshed.refresh(dir.file("empty").c_str()), 0);
    EXPECT_EQ(refreshed.present() & present_size, 0u);

    file_entry_t sub(base::string_t("sub"));
    ASSERT_EQ(sub.refresh(dir.file("sub").c_str()), 0);
    EXPECT_TRUE(sub.is_folder());
    EXPECT_NE(sub.present() & present_size, 0u);
    EXPECT_EQ(file_entry_t::from_directory(folder, "sub").present() & present_size, 0u);

    const file_entry_t hidden = file_entry_t::from_directory(folder, ".hidden");
    EXPECT_TRUE(hidden.is_hidden());
    EXPECT_EQ(hidden.size(), 3u);

    const file_entry_t dangling = file_entry_t::from_directory(folder, "dangling");
    EXPECT_EQ(dangling.present(), 0u);
    EXPECT_EQ(dangling.attributes(), 0u);
    file_entry_t unchanged(base::string_t("dangling"));
    EXPECT_EQ(unchanged.refresh(dir.file("dangling").c_str()), base::io_file_not_found);
    EXPECT_EQ(unchanged.present(), 0u);
}

TEST(file_entry_t, mode_maps_permission_attributes_without_set_user_id) {
    struct case_t {
        uint32_t attributes;
        int32_t mode;
    } cases[] = {
        {0x800000 | 0x800 | 0x4000 | 0x8000, 0600},  // set-user-ID dropped
        {0x800000 | 0x1000 | 0x2000, 03000},         // set-group-ID and sticky kept
        {0x800000 | 0x400000, 01},                   // others execute
        {0x4000, -1},                                // permissions not valid
    };
    for (const case_t& c : cases) {
        file_entry_t entry(base::string_t("x"));
        entry.set_attributes(c.attributes);
        EXPECT_EQ(entry.mode(), c.mode) << std::hex << c.attributes;
    }
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("m"), "");
    ASSERT_EQ(::chmod(dir.file("m").c_str(), 0754), 0);
    EXPECT_EQ(file_entry_t::from_directory(dir.path().c_str(), "m").mode(), 0754);
}

TEST(file_entry_t, name_parts_and_extension) {
    struct case_t {
        const char* name;
        const char* display;
        const char* folder;
        const char* extension;
    } cases[] = {
        {"a/b/c.tar.gz", "c.tar.gz", "a/b", ".gz"},
        {"plain", "plain", "plain", ""},
        {".profile", ".profile", ".profile", ""},
        {"dir/", "dir/", "dir", ""},
        {"x.", "x.", "x.", "."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        file_entry_t entry{base::string_t(c.name)};
        EXPECT_STREQ(entry.display_name().c_str(), c.display);
        EXPECT_STREQ(entry.folder_part().c_str(), c.folder);
        EXPECT_STREQ(entry.extension().c_str(), c.extension);
    }
    EXPECT_STREQ(file_entry_t::join_relative("n", "/f/").c_str(), "/f/n");
    EXPECT_STREQ(file_entry_t::join_relative("n", "f").c_str(), "f/n");
}

file_entry_t sort_entry(const char* name, bool folder, uint64_t size, uint64_t modified) {
    file_entry_t entry{base::string_t(name)};
    entry.set_attributes(folder ? uint32_t(attr_folder) : 0u);
    entry.set_size(size);
    entry.set_times(0, 0, modified);
    return entry;
}

TEST(entry_order_t, sorts_each_column_both_ways) {
    const std::vector<file_entry_t> entries = {
        sort_entry("b.txt", false, 30, 1), sort_entry("A.log", false, 10, 3),
        sort_entry("c", false, 20, 2),     sort_entry("zdir", true, 0, 1),
        sort_entry("Ydir", true, 0, 9),    sort_entry("..", true, 0, 0),
    };
    struct case_t {
        int32_t column;
        bool ascending;
        std::vector<std::string> order;
    } cases[] = {
        {0, true, {"..", "Ydir", "zdir", "A.log", "b.txt", "c"}},
        {0, false, {"..", "zdir", "Ydir", "c", "b.txt", "A.log"}},
        {1, true, {"..", "Ydir", "zdir", "A.log", "c", "b.txt"}},
        {1, false, {"..", "zdir", "Ydir", "b.txt", "c", "A.log"}},
        // Files without an extension fall back to names; with one, the
        // smaller extension first in both directions.
        {2, true, {"..", "Ydir", "zdir", "A.log", "b.txt", "c"}},
        {3, true, {"..", "zdir", "Ydir", "b.txt", "c", "A.log"}},
        {3, false, {"..", "Ydir", "zdir", "A.log", "c", "b.txt"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " up " << c.ascending);
        std::vector<file_entry_t> sorted = entries;
        std::sort(sorted.begin(), sorted.end(), entry_order_t{c.column, c.ascending});
        std::vector<std::string> names;
        for (const file_entry_t& e : sorted)
            names.push_back(e.name().c_str());
        EXPECT_EQ(names, c.order);
    }
    const file_entry_t up = sort_entry("..", true, 0, 0);
    EXPECT_FALSE(entry_order_t{}(up, up));
}

TEST(file_transfer_t, progress_by_kind) {
    struct case_t {
        int32_t kind;
        uint64_t total, done;
        uint32_t files, folders, done_count;
        double progress;
    } cases[] = {
        {job_download, 0, 0, 0, 0, 0, 1.0}, {job_upload, 200, 50, 1, 0, 0, 0.25},
        {job_delete, 0, 0, 3, 1, 2, 0.5},   {job_delete, 0, 0, 0, 0, 0, 1.0},
        {job_none, 10, 10, 1, 0, 1, 0.0},   {7, 10, 10, 1, 0, 1, 0.0},
    };
    for (const case_t& c : cases) {
        file_transfer_t record(c.kind);
        record.total_bytes = c.total;
        record.done_bytes = c.done;
        record.files = c.files;
        record.folders = c.folders;
        record.done_count = c.done_count;
        EXPECT_DOUBLE_EQ(record.progress(), c.progress) << c.kind;
    }
}

TEST(file_transfer_t, progress_is_due_every_100_ms_of_running_clock) {
    manual_clock_t clock;
    file_transfer_t record(job_download, &clock);
    clock.now += 500000;  // paused at construction: nothing counts
    EXPECT_FALSE(record.progress_due());
    record.resume_clock();
    clock.now += 99000;
    EXPECT_FALSE(record.progress_due());
    clock.now += 1000;
    EXPECT_TRUE(record.progress_due());
    EXPECT_EQ(record.elapsed_ms(), 100u);
    clock.now += 99000;
    EXPECT_FALSE(record.progress_due());
    record.done_bytes = 1000;
    record.mark_elapsed();
    EXPECT_DOUBLE_EQ(record.rate(), 1000 / 0.199);
}

TEST(file_transfer_t, state_folder_and_update_rules) {
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("there"), "12345");
    file_transfer_t record(job_download);
    record.set_current(file_entry_t(base::string_t("there")), dir.file("there").c_str());
    EXPECT_EQ(record.state(), state_on_entry);
    ASSERT_NE(record.existing_entry(), nullptr);
    EXPECT_EQ(record.existing_entry()->size(), 5u);
    record.set_state(state_on_entry);
    EXPECT_NE(record.current_entry(), nullptr);
    record.set_state(state_finished);
    EXPECT_EQ(record.current_entry(), nullptr);
    EXPECT_EQ(record.existing_entry(), nullptr);

    struct folder_case_t {
        const char* given;
        const char* stored;
    } folders[] = {
        {"  \"/home/u/dl/\" \r\n", "/home/u/dl"},
        {"/", ""},
        {"c:\\data\\", "c:/data"},
    };
    for (const folder_case_t& c : folders) {
        record.set_folder(c.given);
        EXPECT_STREQ(record.folder().c_str(), c.stored) << c.given;
    }

    file_transfer_t other(job_delete);
    other.set_id(4);
    other.done_count = 2;
    other.set_folder("/other");
    other.set_first(file_entry_t(base::string_t("f")));
    file_transfer_t mine(job_upload);
    mine.set_folder("/mine");
    mine.set_last(file_entry_t(base::string_t("gone")));
    mine.update_from(other);
    EXPECT_EQ(mine.id(), 4);
    EXPECT_EQ(mine.kind(), job_upload);
    EXPECT_STREQ(mine.folder().c_str(), "/mine");
    EXPECT_EQ(mine.last_entry(), nullptr);
    EXPECT_STREQ(mine.first_entry()->name().c_str(), "f");
    mine.add_peer_offset();
    EXPECT_EQ(mine.id(), 1000004);
}

// The peer chooses the number: near the ends of the range the shift
// wraps and still maps back.
TEST(file_transfer_t, peer_numbers_round_trip_at_the_ends) {
    for (const int32_t number : {0, -1, INT32_MAX, INT32_MAX - peer_job_offset + 1, INT32_MIN}) {
        file_transfer_t record;
        record.set_id(number);
        record.add_peer_offset();
        EXPECT_EQ(peer_job_number(record.id()), number);
        record.remove_peer_offset();
        EXPECT_EQ(record.id(), number);
    }
}

TEST(file_path_t, splits_and_joins) {
    struct case_t {
        const char* path;
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/home/u/file.txt", "/home/u", "file.txt", "/home/u/file.txt"},
        {"C:\\data\\x.bin", "C:\\data", "x.bin", "C:/data/x.bin"},
        {"/file", "", "file", "file"},
        {"/home/u/", "/home/u", "", ""},
        {"plain", "", "plain", "plain"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.path);
        file_path_t path;
        path.set_from_path(c.path);
        EXPECT_STREQ(path.folder().c_str(), c.folder);
        EXPECT_STREQ(path.name().c_str(), c.name);
        EXPECT_STREQ(path.full_path().c_str(), c.joined);
        EXPECT_EQ(path.index(), -1);
    }
    file_path_t a, b;
    a.set_from_path("/x/a");
    b.set_from_path("/x/b");
    EXPECT_TRUE(a.less(b));
    EXPECT_FALSE(b.less(a));
    EXPECT_FALSE(a.less(a));
}

TEST(file_manager_error_text, keys_texts_and_translations) {
    struct case_t {
        int32_t code;
        const char* key;
        const char* english;
    } cases[] = {
        {0, "qx.file_manager.error.ok", "No Error."},
        {7, "qx.file_manager.error.file_busy", "File is opened by another application."},
        {8, "qx.file_manager.error.unknown", "Unspecified error."},
        {12, "qx.file_manager.error.unknown", "Unspecified error."},
        {14, "qx.file_manager.error.unknown", "Unspecified error."},
        {15, "qx.file_manager.error.filename_too_long", "The file name is too long."},
        {-1, "qx.file_manager.error.unknown", "Unspecified error."},
        {16, "qx.file_manager.error.timed_out", "The remote computer stopped answering."},
        {17, "qx.file_manager.error.unknown", "Unspecified error."},
    };
    for (const case_t& c : cases) {
        EXPECT_STREQ(file_manager_error_key(c.code), c.key) << c.code;
        EXPECT_STREQ(file_manager_error_text(nullptr, c.code).c_str(), c.english) << c.code;
    }
    base::translation_table_t table("qx.file_manager.error.access_denied=Zugriff verweigert.", "",
                                    "");
    EXPECT_STREQ(file_manager_error_text(&table, 4).c_str(), "Zugriff verweigert.");
    EXPECT_STREQ(file_manager_error_text(&table, 3).c_str(), "File not found.");
}

}  // namespace
}  // namespace file_transfer
