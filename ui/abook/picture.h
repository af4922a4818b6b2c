// ui/abook/picture.h: the pictures of address-book entries: thumbnail files
// and discovered peers' picture bytes decoded as small PNGs only, the
// gradient in a client's colours, and the built-in pictures at the sizes
// the widgets use. GUI thread for the cairo and GTK parts; the decoder runs
// anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abook/records.h"
#include "base/text/string.h"
#include "ui/gtk_types.h"

namespace ui {

// A picture from a peer or a file is decoded only when it is a PNG of at
// most these many bytes and pixels per side.
inline constexpr uint32_t entry_picture_max_bytes = 256 * 1024;
inline constexpr int32_t entry_picture_max_side = 1024;

// Whether `bytes` are a PNG within the limits above, judged from the
// signature and the header chunk before anything is decoded; the
// declared size in `width` and `height` when true.
bool entry_picture_acceptable(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height);

// The size that fits `width` x `height` into the box keeping the aspect
// ratio (a box side of 0 or less: the size unchanged).
void entry_picture_fit(int32_t width, int32_t height, int32_t box_width, int32_t box_height,
                       int32_t& out_width, int32_t& out_height);

// Decodes acceptable PNG bytes, scaled to fit `width` x `height` keeping
// the aspect ratio (-1 in both: the natural size). A new reference, or
// null for anything else.
GdkPixbuf* entry_picture_decode(const uint8_t* bytes, size_t length, int32_t width, int32_t height);

// A decoded picture's size, and its release (for code that does not
// include the image library).
void entry_picture_size(GdkPixbuf* picture, int32_t* width, int32_t* height);
void entry_picture_release(GdkPixbuf* picture);

// The file read (at most one byte past the limit) and decoded as above;
// null when it cannot be read or is refused.
GdkPixbuf* entry_picture_load(const base::string_t& path, int32_t width, int32_t height);

// The item's thumbnail file: its connect address parsed and looked up
// with its client ID. False (empty path) when there is none.
bool entry_thumbnail_find(const abook::abook_item_t& item, base::string_t& path);

// The built-in default picture, fitted into `width` x `height` (-1 x -1:
// natural, 96 x 96), or scaled to exactly that size with `exact`. A new
// reference.
GdkPixbuf* entry_default_picture(int32_t width, int32_t height, bool exact);

// Fills width x height with the client's gradient: from its bright colour
// at (0, 0) to its dim colour at (m, m), m the larger side.
void paint_client_gradient(cairo_t* cr, uint32_t client_id, int32_t width, int32_t height);

// A pixbuf scaled to exactly width x height (bilinear); a new reference.
GdkPixbuf* pixbuf_scaled_exactly(GdkPixbuf* source, int32_t width, int32_t height);

}  // namespace ui
