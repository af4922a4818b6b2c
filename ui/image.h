// ui/image.h: pictures compiled into the program (ui/images/*.png, declared
// in the generated ui/images.h) and the operations that decode them into
// GtkImages, window icons, buttons and pixbufs. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {

// One picture in one or more encoded variants (PNG); the second, when
// present, is the same picture at twice the size. Decoding takes variant 0.
struct embedded_image_t {
    uint64_t count;
    const uint32_t* sizes;
    const uint8_t* const* data;

    // Has at least one variant and both tables.
    bool is_given() const { return count != 0 && sizes != nullptr && data != nullptr; }
};

// A table of pictures drawn in code: each drawn on its first use and kept
// as PNG bytes for the life of the table (the toolkit's shared decodes
// point into them, as into compiled-in pictures: make the table once per
// process and never free it). GUI thread only.
class drawn_pictures_t {
public:
    explicit drawn_pictures_t(size_t count);
    ~drawn_pictures_t();
    drawn_pictures_t(const drawn_pictures_t&) = delete;
    drawn_pictures_t& operator=(const drawn_pictures_t&) = delete;

    // Picture `index` (0 when out of range), drawn by `draw` on a
    // transparent side x side ARGB32 surface the first time it is asked.
    const embedded_image_t& get(size_t index, int side, const std::function<void(cairo_t*)>& draw);
    // The same on a width x height surface.
    const embedded_image_t& get(size_t index, int width, int height,
                                const std::function<void(cairo_t*)>& draw);

private:
    struct slot_t;
    size_t count_;
    std::unique_ptr<slot_t[]> slots_;
};

// Holds one GdkPixbuf reference.
class pixbuf_holder_t : public gobject_holder_t {
public:
    ~pixbuf_holder_t() override;
};

// Decodes variant 0 into `holder` (the previous pixbuf released): at its
// natural size for -1 x -1, else scaled into width x height keeping the
// aspect ratio (-1 in one of them follows the other). True when the holder
// now holds a pixbuf. A natural-size picture is decoded once per process
// and shared: never change a pixbuf got from here.
bool pixbuf_from_data(pixbuf_holder_t& holder, const embedded_image_t& image, int32_t width,
                      int32_t height);
GdkPixbuf* pixbuf_gdk(const pixbuf_holder_t& holder);
GtkImage* image_gtk(const widget_t& image);

// Sets the GtkImage wrapped by `image` to the picture, scaled as
// pixbuf_from_data does and rotated by 0, 90 (counter-clockwise), 180 or
// 270 degrees. A picture that does not decode clears the image.
void image_set_from_data(widget_t& image, const embedded_image_t& data, int32_t width,
                         int32_t height, uint32_t rotation);
// The window's icon; the caller keeps no reference to the pixbuf.
void window_set_icon_from_data(widget_t& window, const embedded_image_t& data);
// A new GtkImage of the picture as the GtkButton's image.
void button_set_image_from_data(widget_t& button, const embedded_image_t& data);

}  // namespace ui
