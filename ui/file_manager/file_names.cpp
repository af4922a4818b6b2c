// ui/file_manager/file_names.cpp
#include "ui/file_manager/file_names.h"

#include <glib.h>

namespace file_manager {

bool typed_name_acceptable(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void make_collation_key(sort_key_t& key) {
    gchar* valid = g_utf8_make_valid(key.name.data(), gssize(key.name.size()));
    gchar* collation = g_utf8_collate_key(valid, -1);
    key.collation = collation;
    g_free(collation);
    g_free(valid);
}

int compare_rows(const sort_key_t& a, const sort_key_t& b, int column, bool ascending) {
    // Kept on top in both directions: GTK reverses what we return when
    // descending, so the fixed part is reversed here first.
    const int first = ascending ? -1 : 1;
    if (a.has_entry != b.has_entry)
        return a.has_entry ? -first : first;
    if (!a.has_entry)
        return 0;
    if (a.folder != b.folder)
        return a.folder ? first : -first;
    if (column == sort_by_size || column == sort_by_date) {
        const uint64_t va = column == sort_by_size ? a.size : a.modified;
        const uint64_t vb = column == sort_by_size ? b.size : b.modified;
        if (va != vb)
            return va > vb ? -1 : 1;
    }
    const int c = a.collation.compare(b.collation);
    if (c != 0)
        return c < 0 ? -1 : 1;
    // Different bytes that collate alike keep one order.
    const int raw = a.name.compare(b.name);
    return raw < 0 ? -1 : raw > 0 ? 1 : 0;
}

}  // namespace file_manager
