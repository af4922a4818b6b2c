#include "ui/abook/picture.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "base/math/color.h"
#include "service/platform/platform.h"
#include "ui/image.h"
#include "ui/images.h"
#include "vexnet/address.h"

namespace ui {

bool entry_thumbnail_find(const abook::abook_item_t& item, base::string_t& path) {
    const vexnet::address_t address = vexnet::address_t::from_text(item.address());
    return service::thumbnail_path_find(path, true, address, item.client_id);
}

GdkPixbuf* entry_default_picture(int32_t width, int32_t height, bool exact) {
    // Rows and tiles ask for the same few sizes over and over; nothing
    // draws on a picture, so one scaled copy per size is shared.
    struct scaled_t {
        int32_t width, height;
        bool exact;
        GdkPixbuf* picture;
    };
    static std::vector<scaled_t>* scaled = new std::vector<scaled_t>;  // never destroyed
    for (const scaled_t& s : *scaled)
        if (s.width == width && s.height == height && s.exact == exact)
            return GDK_PIXBUF(g_object_ref(s.picture));
    pixbuf_holder_t natural;
    if (!pixbuf_from_data(natural, images::abook_default, -1, -1))
        return nullptr;
    GdkPixbuf* source = pixbuf_gdk(natural);
    GdkPixbuf* picture = nullptr;
    if (width <= 0 || height <= 0) {
        picture = GDK_PIXBUF(g_object_ref(source));
    } else {
        int32_t w = width, h = height;
        if (!exact)
            entry_picture_fit(gdk_pixbuf_get_width(source), gdk_pixbuf_get_height(source), width,
                              height, w, h);
        picture = gdk_pixbuf_scale_simple(source, w, h, GDK_INTERP_BILINEAR);
    }
    if (picture != nullptr)
        scaled->push_back(scaled_t{width, height, exact, GDK_PIXBUF(g_object_ref(picture))});
    return picture;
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
