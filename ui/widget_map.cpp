#include "ui/widget_map.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ui {
namespace {

struct hook_t {
    std::string path;
    guint idle = 0;
};

// A name that the program gave (GTK's default name is the type name).
bool named(GtkWidget* w) {
    const char* name = gtk_widget_get_name(w);
    return name && *name && strcmp(name, G_OBJECT_TYPE_NAME(w)) != 0;
}

std::string text_of(GtkWidget* w) {
    const char* text = nullptr;
    // A choice tells what it shows now.
    gchar* chosen = nullptr;
    if (GTK_IS_BUTTON(w))
        text = gtk_button_get_label(GTK_BUTTON(w));
    else if (GTK_IS_LABEL(w))
        text = gtk_label_get_text(GTK_LABEL(w));
    else if (GTK_IS_ENTRY(w))
        text = gtk_entry_get_text(GTK_ENTRY(w));
    else if (GTK_IS_COMBO_BOX_TEXT(w))
        text = chosen = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w));
    std::string out = text ? text : "";
    g_free(chosen);
    for (char& c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

void walk(GtkWidget* w, GtkWidget* window, int ox, int oy, FILE* out) {
    if (!gtk_widget_get_mapped(w))
        return;
    if (named(w)) {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(w, window, 0, 0, &x, &y);
        fprintf(out, "%s %d %d %d %d %d %s\n", gtk_widget_get_name(w), ox + x, oy + y,
                gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w),
                gtk_widget_is_sensitive(w) ? 1 : 0, text_of(w).c_str());
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = children; l; l = l->next)
            walk(GTK_WIDGET(l->data), window, ox, oy, out);
        g_list_free(children);
    }
}

gboolean write_now(gpointer data) {
    auto* window = static_cast<GtkWidget*>(data);
    auto* hook = static_cast<hook_t*>(g_object_get_data(G_OBJECT(window), "qx-widget-map"));
    hook->idle = 0;
    widget_map_write(window, hook->path.c_str());
    return G_SOURCE_REMOVE;
}

void on_layout(GtkWidget* window, GdkRectangle*, gpointer) {
    auto* hook = static_cast<hook_t*>(g_object_get_data(G_OBJECT(window), "qx-widget-map"));
    if (hook && hook->idle == 0)
        hook->idle = g_timeout_add(50, &write_now, window);
}

void drop_hook(gpointer data) {
    auto* hook = static_cast<hook_t*>(data);
    if (hook->idle)
        g_source_remove(hook->idle);
    delete hook;
}

}  // namespace

void widget_map_write(GtkWidget* window, const char* path) {
    // Written aside and renamed, so a reader never sees half a map.
    const std::string temp = std::string(path) + ".tmp";
    FILE* out = fopen(temp.c_str(), "w");
    if (!out)
        return;
    int ox = 0, oy = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(window))
        gdk_window_get_origin(gdk, &ox, &oy);
    walk(window, window, ox, oy, out);
    fclose(out);
    rename(temp.c_str(), path);
}

void widget_map_install(GtkWidget* window) {
    const char* path = getenv("QX_UI_WIDGET_MAP");
    if (!path || !*path || !window)
        return;
    auto* hook = new hook_t{path};
    g_object_set_data_full(G_OBJECT(window), "qx-widget-map", hook, &drop_hook);
    // Every allocation anywhere below ends in a draw of the window; a
    // short timer folds a burst of them into one write.
    g_signal_connect_after(window, "size-allocate", G_CALLBACK(&on_layout), nullptr);
    g_signal_connect_after(window, "draw",
                           G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer) -> gboolean {
                               on_layout(w, nullptr, nullptr);
                               return FALSE;
                           }),
                           nullptr);
}

}  // namespace ui
