// A discovered peer's picture bytes through the entries' picture decoder:
// whatever arrives, the result is null or a picture within the box.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/abook/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t w = 0, h = 0;
    const bool acceptable = ui::entry_picture_acceptable(data, size, &w, &h);
    GdkPixbuf* fitted = ui::entry_picture_decode(data, size, 56, 56);
    if (fitted != nullptr) {
        int32_t fw = 0, fh = 0;
        ui::entry_picture_size(fitted, &fw, &fh);
        if (!acceptable || fw > 56 || fh > 56)
            std::abort();
        ui::entry_picture_release(fitted);
    }
    GdkPixbuf* natural = ui::entry_picture_decode(data, size, -1, -1);
    if (natural != nullptr) {
        int32_t nw = 0, nh = 0;
        ui::entry_picture_size(natural, &nw, &nh);
        if (nw != w || nh != h)
            std::abort();
        ui::entry_picture_release(natural);
    }
    return 0;
}
