// ui/image.cpp: decoding embedded pictures with GdkPixbuf.
#include "ui/image.h"

#include <gtk/gtk.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace ui {
namespace {

// Pictures at their natural size, decoded once per process: windows build
// the same icons over and over (every notebook tab decodes two), and PNG
// decoding through GdkPixbuf's loader costs more than building the widgets.
// Nothing changes a pixbuf after decoding, so one is shared by all users.
// The entries live as long as the process, like the bytes they come from.
class pixbuf_cache_t {
public:
    // A new reference, or null when the picture is not cached yet.
    GdkPixbuf* find(const uint8_t* key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : GDK_PIXBUF(g_object_ref(it->second));
    }
    // Keeps a reference of its own to `pixbuf` (the first one stored wins).
    void store(const uint8_t* key, GdkPixbuf* pixbuf) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.emplace(key, pixbuf).second)
            g_object_ref(pixbuf);
    }

private:
    std::mutex mutex_;
    std::unordered_map<const uint8_t*, GdkPixbuf*> entries_;
};

pixbuf_cache_t& natural_pixbufs() {
    static pixbuf_cache_t* cache = new pixbuf_cache_t;  // never destroyed: outlives every user
    return *cache;
}

// A new pixbuf (owned by the caller) or null.
GdkPixbuf* decode(const embedded_image_t& image, int32_t width, int32_t height) {
    if (!image.is_given() || image.data[0] == nullptr)
        return nullptr;
    const bool natural = width == -1 && height == -1;
    if (natural) {
        if (GdkPixbuf* cached = natural_pixbufs().find(image.data[0]))
            return cached;
    }
    // The bytes are static: no release function.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(image.data[0], gssize(image.sizes[0]), nullptr);
    GdkPixbuf* pixbuf =
        width == -1 && height == -1
            ? gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)
            : gdk_pixbuf_new_from_stream_at_scale(stream, width, height, TRUE, nullptr, nullptr);
    g_object_unref(stream);
    if (natural && pixbuf != nullptr)
        natural_pixbufs().store(image.data[0], pixbuf);
    return pixbuf;
}

}  // namespace

pixbuf_holder_t::~pixbuf_holder_t() = default;

bool pixbuf_from_data(pixbuf_holder_t& holder, const embedded_image_t& image, int32_t width,
                      int32_t height) {
    holder.adopt(decode(image, width, height));
    return holder.object() != nullptr;
}

GdkPixbuf* pixbuf_gdk(const pixbuf_holder_t& holder) {
    GObject* o = holder.object();
    return o != nullptr && GDK_IS_PIXBUF(o) ? GDK_PIXBUF(o) : nullptr;
}

GtkImage* image_gtk(const widget_t& image) {
    GtkWidget* w = widget_gtk(image);
    return w != nullptr && GTK_IS_IMAGE(w) ? GTK_IMAGE(w) : nullptr;
}

void image_set_from_data(widget_t& image, const embedded_image_t& data, int32_t width,
                         int32_t height, uint32_t rotation) {
    GdkPixbuf* pixbuf = decode(data, width, height);
    if (pixbuf != nullptr && rotation != 0) {
        GdkPixbuf* rotated = gdk_pixbuf_rotate_simple(pixbuf, GdkPixbufRotation(rotation));
        g_object_unref(pixbuf);
        pixbuf = rotated;
    }
    if (GtkImage* gtk = image_gtk(image))
        gtk_image_set_from_pixbuf(gtk, pixbuf);
    if (pixbuf != nullptr)
        g_object_unref(pixbuf);
}

void window_set_icon_from_data(widget_t& window, const embedded_image_t& data) {
    GtkWidget* w = widget_gtk(window);
    if (w == nullptr || !GTK_IS_WINDOW(w))
        return;
    GdkPixbuf* pixbuf = decode(data, -1, -1);
    gtk_window_set_icon(GTK_WINDOW(w), pixbuf);
    if (pixbuf != nullptr)
        g_object_unref(pixbuf);
}

void button_set_image_from_data(widget_t& button, const embedded_image_t& data) {
    GtkWidget* w = widget_gtk(button);
    if (w == nullptr || !GTK_IS_BUTTON(w))
        return;
    GdkPixbuf* pixbuf = decode(data, -1, -1);
    gtk_button_set_image(GTK_BUTTON(w), pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : nullptr);
    if (pixbuf != nullptr)
        g_object_unref(pixbuf);
}

struct drawn_pictures_t::slot_t {
    std::vector<uint8_t> png;
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    embedded_image_t image{};
};

drawn_pictures_t::drawn_pictures_t(size_t count)
    : count_(count == 0 ? 1 : count), slots_(new slot_t[count_]) {}

drawn_pictures_t::~drawn_pictures_t() = default;

const embedded_image_t& drawn_pictures_t::get(size_t index, int side,
                                              const std::function<void(cairo_t*)>& draw) {
    return get(index, side, side, draw);
}

const embedded_image_t& drawn_pictures_t::get(size_t index, int width, int height,
                                              const std::function<void(cairo_t*)>& draw) {
    slot_t& slot = slots_[index < count_ ? index : 0];
    if (!slot.image.is_given()) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        draw(cr);
        cairo_destroy(cr);
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* bytes, unsigned int length) {
                auto* png = static_cast<std::vector<uint8_t>*>(closure);
                png->insert(png->end(), bytes, bytes + length);
                return CAIRO_STATUS_SUCCESS;
            },
            &slot.png);
        cairo_surface_destroy(surface);
        slot.size = uint32_t(slot.png.size());
        slot.data = slot.png.data();
        slot.image = embedded_image_t{1, &slot.size, &slot.data};
    }
    return slot.image;
}

}  // namespace ui
