// The pane's plain rules: typed names that may reach a file system, and
// the row order for every column in both directions.
#include "ui/file_manager/file_names.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace file_manager {
namespace {

TEST(typed_name_acceptable, refuses_paths_and_special_names) {
    struct row_t {
        std::string name;
        bool ok;
    };
    const row_t rows[] = {
        {"report.txt", true}, {"with blank", true},
        {".hidden", true},    {"...", true},
        {"", false},          {".", false},
        {"..", false},        {"a/b", false},
        {"a\\b", false},      {std::string("x\0y", 3), false},
        {"/", false},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(typed_name_acceptable(r.name), r.ok) << r.name;
}

sort_key_t key(const char* name, bool folder, uint64_t size, uint64_t modified,
               bool has_entry = true) {
    sort_key_t k;
    k.has_entry = has_entry;
    k.folder = folder;
    k.size = size;
    k.modified = modified;
    k.name = name;
    make_collation_key(k);
    return k;
}

// The names in the order GTK shows them (it reverses our answers when
// descending).
std::string shown(std::vector<sort_key_t> rows, int column, bool ascending) {
    std::stable_sort(rows.begin(), rows.end(), [&](const sort_key_t& a, const sort_key_t& b) {
        const int c = compare_rows(a, b, column, ascending);
        return ascending ? c < 0 : c > 0;
    });
    std::string out;
    for (const sort_key_t& k : rows)
        out += (out.empty() ? "" : " ") + k.name;
    return out;
}

TEST(compare_rows, parent_row_and_folders_stay_on_top) {
    const std::vector<sort_key_t> rows = {
        key("b.txt", false, 10, 300),  key("docs", true, 0, 100),    key("a.txt", false, 99, 200),
        key("..", false, 0, 0, false), key("c.txt", false, 10, 100), key("art", true, 0, 200),
    };
    struct row_t {
        int column;
        bool ascending;
        const char* order;
    };
    const row_t cases[] = {
        {sort_by_name, true, ".. art docs a.txt b.txt c.txt"},
        {sort_by_name, false, ".. docs art c.txt b.txt a.txt"},
        {sort_by_size, true, ".. art docs a.txt b.txt c.txt"},  // largest first, ties by name
        {sort_by_size, false, ".. docs art c.txt b.txt a.txt"},
        {sort_by_date, true, ".. art docs b.txt a.txt c.txt"},  // latest first
        {sort_by_date, false, ".. docs art c.txt a.txt b.txt"},
    };
    for (const row_t& c : cases)
        EXPECT_EQ(shown(rows, c.column, c.ascending), c.order)
            << "column " << c.column << (c.ascending ? " ascending" : " descending");
}

TEST(compare_rows, rows_without_entries_compare_equal_and_bad_utf8_sorts) {
    const sort_key_t up = key("..", false, 0, 0, false);
    const sort_key_t placeholder = key("New folder", true, 0, 0, false);
    EXPECT_EQ(compare_rows(up, placeholder, sort_by_name, true), 0);
    EXPECT_EQ(compare_rows(placeholder, up, sort_by_name, false), 0);
    const sort_key_t bad = key("caf\xe9", false, 1, 1);
    const sort_key_t good = key("cafe", false, 1, 1);
    const int ab = compare_rows(bad, good, sort_by_name, true);
    EXPECT_NE(ab, 0);
    EXPECT_EQ(compare_rows(good, bad, sort_by_name, true), -ab);
}

}  // namespace
}  // namespace file_manager
