// ui/file_manager/file_names.h: the plain rules of a browser pane: which
// typed names (rename, new folder) may reach a file system, and the row
// order of the list: rows without an entry (".." and the new-folder row)
// first, then folders, then files, whatever the column and direction.
#pragma once

#include <cstdint>
#include <string>

namespace file_manager {

// Empty, ".", "..", or holding '/', '\' or NUL: refused (a name, never a
// path, may leave the pane).
bool typed_name_acceptable(const std::string& name);

// What a row is sorted by.
struct sort_key_t {
    bool has_entry = false;  // false: ".." or the new-folder row
    bool folder = false;
    uint64_t size = 0;
    uint64_t modified = 0;
    std::string name;  // display name, any bytes
    // The name's collation key (made once per row: collation is slow).
    std::string collation;
};

// Fills `collation` from `name`; bytes that are not UTF-8 are replaced
// for the collation only.
void make_collation_key(sort_key_t& key);

enum sort_column_t : int { sort_by_name = 1, sort_by_size = 2, sort_by_date = 3 };

// What the list's sort function returns for rows a and b, as GTK wants it
// (GTK reverses it for a descending order): negative when a goes first.
// The rows without an entry and the folders stay on top in both
// directions; sizes and dates put the larger first when ascending; equal
// values fall back to the name. Consistent (a strict weak order), also for
// two rows without an entry, which compare equal.
int compare_rows(const sort_key_t& a, const sort_key_t& b, int column, bool ascending);

}  // namespace file_manager
