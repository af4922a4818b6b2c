#include "ui/abook/picture.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/errors/exception.h"
#include "codec/image.h"

// The decoder of entry pictures alone: it needs only the image codec, so
// the fuzz target builds it without the rest of the layer.

namespace ui {

namespace {

uint32_t big_endian_u32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

void entry_picture_fit(int32_t w, int32_t h, int32_t box_w, int32_t box_h, int32_t& out_w,
                       int32_t& out_h) {
    if (box_w <= 0 || box_h <= 0) {
        out_w = w;
        out_h = h;
        return;
    }
    const double scale = std::min(double(box_w) / w, double(box_h) / h);
    out_w = std::max(1, int32_t(w * scale + 0.5));
    out_h = std::max(1, int32_t(h * scale + 0.5));
}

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
        entry_picture_fit(declared_w, declared_h, width, height, w, h);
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

void entry_picture_size(GdkPixbuf* picture, int32_t* width, int32_t* height) {
    *width = picture != nullptr ? gdk_pixbuf_get_width(picture) : 0;
    *height = picture != nullptr ? gdk_pixbuf_get_height(picture) : 0;
}

void entry_picture_release(GdkPixbuf* picture) {
    if (picture != nullptr)
        g_object_unref(picture);
}

}  // namespace ui
