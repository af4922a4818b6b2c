// ui/list_store.h: appending rows to a GtkListStore in one call. GUI thread
// only.
#pragma once

#include "ui/gtk_types.h"

namespace ui {

// Appends a row to `store` and points `row` (may be null) at it. Unless
// `leave_empty` is set, the (column, value) pairs that follow, ended by -1,
// fill the new row as gtk_list_store_set would; with it set, nothing after
// the flag is read, so a "row-inserted" handler that starts editing the new
// row is not undone by a value set afterwards. `leave_empty` is an int:
// a bool may not be the last named argument before "...".
void list_store_append(GtkListStore* store, GtkTreeIter* row, int leave_empty, ...);

}  // namespace ui
