#include "ui/list_store.h"

#include <gtk/gtk.h>

#include <cstdarg>

namespace ui {

void list_store_append(GtkListStore* store, GtkTreeIter* row, int leave_empty, ...) {
    GtkTreeIter local;
    GtkTreeIter* it = row != nullptr ? row : &local;
    gtk_list_store_append(store, it);
    if (leave_empty)
        return;
    va_list values;
    va_start(values, leave_empty);
    gtk_list_store_set_valist(store, it, values);
    va_end(values);
}

}  // namespace ui
