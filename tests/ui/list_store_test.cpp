// Appending list-store rows: with values, and empty for a handler that
// edits the new row as it is inserted.
#include "ui/list_store.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class list_store_test_t : public test::gui_test_t {};

std::vector<std::string> column_texts(GtkListStore* store, int column) {
    std::vector<std::string> out;
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &it); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &it)) {
        gchar* text = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), &it, column, &text, -1);
        out.push_back(text != nullptr ? text : "<null>");
        g_free(text);
    }
    return out;
}

TEST_F(list_store_test_t, values_fill_the_new_row_in_order) {
    GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_INT);
    GtkTreeIter row;
    list_store_append(store, &row, 0, 0, "Work", 1, 7, -1);
    list_store_append(store, nullptr, 0, 1, 9, -1);  // only the second column
    list_store_append(store, nullptr, 0, 0, "Team", -1);
    EXPECT_EQ(column_texts(store, 0), (std::vector<std::string>{"Work", "<null>", "Team"}));
    gint number = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(store), &row, 1, &number, -1);
    EXPECT_EQ(number, 7);
    g_object_unref(store);
}

TEST_F(list_store_test_t, an_empty_row_is_not_set_after_it_is_inserted) {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    // As an editor starting on a new row would: the handler writes the
    // row, and nothing after the flag may overwrite it.
    auto inserted = +[](GtkTreeModel* model, GtkTreePath*, GtkTreeIter* it, gpointer) {
        gtk_list_store_set(GTK_LIST_STORE(model), it, 0, "edited", -1);
    };
    g_signal_connect(store, "row-inserted", G_CALLBACK(inserted), nullptr);
    GtkTreeIter row;
    list_store_append(store, &row, 1, 0, "ignored", -1);
    list_store_append(store, nullptr, 1);
    EXPECT_EQ(column_texts(store, 0), (std::vector<std::string>{"edited", "edited"}));
    EXPECT_TRUE(gtk_list_store_iter_is_valid(store, &row));
    g_object_unref(store);
}

}  // namespace
}  // namespace ui
