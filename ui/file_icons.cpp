#include "ui/file_icons.h"

#include <gtk/gtk.h>

namespace ui {

GdkPixbuf* content_type_icon(const char* content_type, bool dimmed, int size) {
    GIcon* icon = g_content_type_get_icon(content_type);
    if (!G_IS_OBJECT(icon)) {
        if (icon != nullptr)
            g_object_unref(icon);
        icon = g_content_type_get_icon("text/plain");
        if (!G_IS_OBJECT(icon))
            return nullptr;
    }
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, size,
                                                       GTK_ICON_LOOKUP_USE_BUILTIN);
    if (info == nullptr) {
        g_object_unref(icon);
        return nullptr;
    }
    GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
    if (pixbuf != nullptr && dimmed) {
        GdkPixbuf* copy = gdk_pixbuf_get_has_alpha(pixbuf)
                              ? gdk_pixbuf_copy(pixbuf)
                              : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        g_object_unref(pixbuf);
        pixbuf = copy;
        if (pixbuf != nullptr && gdk_pixbuf_get_n_channels(pixbuf) == 4 &&
            gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
            const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixels[y * stride + x * 4 + 3] >>= 1;
        }
    }
    g_object_unref(info);
    g_object_unref(icon);
    return pixbuf;
}

GdkPixbuf* folder_icon(bool dimmed, int size) {
    return content_type_icon("inode/directory", dimmed, size);
}

GdkPixbuf* generic_file_icon(bool dimmed, int size) {
    return content_type_icon("text/plain", dimmed, size);
}

std::string entry_base_name(const base::string_t& name) {
    const std::string text = name.c_str();
    const size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

std::string entry_icon_type(const base::string_t& name, bool folder) {
    if (folder)
        return "inode/directory";
    const std::string base_name = entry_base_name(name);
    gchar* guessed = g_content_type_guess(base_name.c_str(), nullptr, 0, nullptr);
    std::string type = guessed != nullptr ? guessed : "";
    g_free(guessed);
    if (type.empty() || type == "application/octet-stream")
        type = "text/plain";
    if (type == "application/x-trash")
        type = "user-trash";
    return type;
}

GdkPixbuf* file_entry_icon(const base::string_t& name, bool folder, int size) {
    const bool hidden = entry_base_name(name).starts_with('.');
    return content_type_icon(entry_icon_type(name, folder).c_str(), hidden, size);
}

}  // namespace ui
