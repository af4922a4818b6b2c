#include "ui/settings/file_chooser.h"

#include <gtk/gtk.h>

namespace settings {

file_chooser_t::~file_chooser_t() = default;

bool file_chooser_t::choose(kind_t kind, const char* title, GtkWidget* near,
                            base::string_t& chosen) {
    GtkWidget* top = near ? gtk_widget_get_toplevel(near) : nullptr;
    GtkWindow* parent = top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title, parent,
        kind == kind_t::folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                               : GTK_FILE_CHOOSER_ACTION_OPEN,
        "Cancel", GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (kind == kind_t::picture) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_add_pixbuf_formats(filter);
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    bool accepted = false;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name) {
            chosen = base::string_t(name);
            accepted = true;
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    return accepted;
}

file_chooser_t& file_chooser_t::standard() {
    static file_chooser_t chooser;
    return chooser;
}

}  // namespace settings
