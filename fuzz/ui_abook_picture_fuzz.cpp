// A discovered peer's picture bytes through the entries' picture decoder:
// whatever arrives, the result is null or a picture within the box.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/abook/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t w = 0, h = 0;
    const bool acceptable = ui::entry_picture_acceptable(data, size, &w, &h);
    GdkPixbuf* fitted = ui::entry_picture_decode(data, size, 56, 56);
    if (fitted != nullptr) {
        if (!acceptable || gdk_pixbuf_get_width(fitted) > 56 || gdk_pixbuf_get_height(fitted) > 56)
            std::abort();
        g_object_unref(fitted);
    }
    GdkPixbuf* natural = ui::entry_picture_decode(data, size, -1, -1);
    if (natural != nullptr) {
        if (gdk_pixbuf_get_width(natural) != w || gdk_pixbuf_get_height(natural) != h)
            std::abort();
        g_object_unref(natural);
    }
    return 0;
}
