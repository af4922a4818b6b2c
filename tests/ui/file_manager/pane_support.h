// tests/ui/file_manager/pane_support.h: what the file manager's tests
// share: entries as a file system hands them, and choosing rows of a pane
// as the user does.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "session/file_transfer/file_entry.h"
#include "ui/file_manager/browser_view.h"

namespace test {

inline file_transfer::file_entry_t fm_entry(const std::string& name, bool folder,
                                            uint64_t size = 0) {
    file_transfer::file_entry_t e{base::string_t(name.c_str())};
    e.set_attributes(folder ? uint32_t(file_transfer::attr_folder) : 0u);
    e.set_size(size);
    e.set_times(1700000000000ull, 1700000000000ull, 1700000000000ull);
    return e;
}

// Selects exactly the rows shown under `names` (none for an empty list).
inline void select_rows(file_manager::file_browser_view_t& pane,
                        const std::vector<std::string>& names) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(pane.tree()));
    gtk_tree_selection_unselect_all(selection);
    const std::vector<std::string> shown = pane.shown_names();
    for (const std::string& name : names) {
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i] != name)
                continue;
            GtkTreePath* path = gtk_tree_path_new_from_indices(int(i), -1);
            gtk_tree_selection_select_path(selection, path);
            gtk_tree_path_free(path);
            break;
        }
    }
}

}  // namespace test
