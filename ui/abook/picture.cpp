#include "ui/abook/picture.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors/exception.h"
#include "base/math/color.h"
#include "codec/image.h"
#include "service/platform/platform.h"
#include "ui/image.h"
#include "ui/images.h"
#include "vexnet/address.h"

namespace ui {

namespace {

uint32_t big_endian_u32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The size that fits `w` x `h` into the box keeping the aspect ratio.
void fit(int32_t w, int32_t h, int32_t box_w, int32_t box_h, int32_t& out_w, int32_t& out_h) {
    if (box_w <= 0 || box_h <= 0) {
        out_w = w;
        out_h = h;
        return;
    }
    const double scale = std::min(double(box_w) / w, double(box_h) / h);
    out_w = std::max(1, int32_t(w * scale + 0.5));
    out_h = std::max(1, int32_t(h * scale + 0.5));
}

}  // namespace

bool entry_picture_acceptable(const uint8_t* bytes, size_t length, int32_t* width,
                              int32_t* height) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature, then the header chunk: length 13, "IHDR", width, height.
    if (bytes == nullptr || length < 33 || length > entry_picture_max_bytes)
        return false;
    if (std::memcmp(bytes, signature, 8) != 0 || big_endian_u32(bytes + 8) != 13 ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return false;
    const uint32_t w = big_endian_u32(bytes + 16), h = big_endian_u32(bytes + 20);
    if (w == 0 || h == 0 || w > uint32_t(entry_picture_max_side) ||
        h > uint32_t(entry_picture_max_side))
        return false;
    if (width != nullptr)
        *width = int32_t(w);
    if (height != nullptr)
        *height = int32_t(h);
    return true;
}

GdkPixbuf* entry_picture_decode(const uint8_t* bytes, size_t length, int32_t width,
                                int32_t height) {
    int32_t declared_w = 0, declared_h = 0;
    if (!entry_picture_acceptable(bytes, length, &declared_w, &declared_h))
        return nullptr;
    try {
        const codec::image_t decoded(bytes, uint32_t(length));
        GdkPixbuf* pixbuf = decoded.pixbuf();
        // The decoder must have read what the header declared.
        if (pixbuf == nullptr || decoded.width() != declared_w || decoded.height() != declared_h)
            return nullptr;
        int32_t w = 0, h = 0;
        fit(declared_w, declared_h, width, height, w, h);
        if (w == declared_w && h == declared_h)
            return GDK_PIXBUF(g_object_ref(pixbuf));
        const base::ref_ptr_t<codec::image_t> scaled = decoded.scaled(w, h);
        if (!scaled || scaled->pixbuf() == nullptr)
            return nullptr;
        return GDK_PIXBUF(g_object_ref(scaled->pixbuf()));
    } catch (const base::exception_t&) {
        return nullptr;
    }
}

GdkPixbuf* entry_picture_load(const base::string_t& path, int32_t width, int32_t height) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    std::vector<uint8_t> bytes(entry_picture_max_bytes + 1);
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += size_t(n);
    }
    ::close(fd);
    return entry_picture_decode(bytes.data(), filled, width, height);
}

bool entry_thumbnail_find(const abook::abook_item_t& item, base::string_t& path) {
    const vexnet::address_t address = vexnet::address_t::from_text(item.address());
    return service::thumbnail_path_find(path, true, address, item.client_id);
}

GdkPixbuf* entry_default_picture(int32_t width, int32_t height, bool exact) {
    pixbuf_holder_t natural;
    if (!pixbuf_from_data(natural, images::abook_default, -1, -1))
        return nullptr;
    GdkPixbuf* source = pixbuf_gdk(natural);
    if (width <= 0 || height <= 0)
        return GDK_PIXBUF(g_object_ref(source));
    int32_t w = width, h = height;
    if (!exact)
        fit(gdk_pixbuf_get_width(source), gdk_pixbuf_get_height(source), width, height, w, h);
    return gdk_pixbuf_scale_simple(source, w, h, GDK_INTERP_BILINEAR);
}

void paint_client_gradient(cairo_t* cr, uint32_t client_id, int32_t width, int32_t height) {
    const double m = std::max(width, height);
    const base::color_t bright = base::client_id_colour(client_id, true, 0.0f);
    const base::color_t dim = base::client_id_colour(client_id, false, 0.0f);
    cairo_pattern_t* pattern = cairo_pattern_create_linear(0, 0, m, m);
    cairo_pattern_add_color_stop_rgb(pattern, 0, bright.r / 255.0, bright.g / 255.0,
                                     bright.b / 255.0);
    cairo_pattern_add_color_stop_rgb(pattern, 1, dim.r / 255.0, dim.g / 255.0, dim.b / 255.0);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}

GdkPixbuf* pixbuf_scaled_exactly(GdkPixbuf* source, int32_t width, int32_t height) {
    if (source == nullptr)
        return nullptr;
    return gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR);
}

}  // namespace ui
