// x11/drawable.h: pixmaps, windows and core fonts of the process's display,
// each freed with its object, for the overlay windows and the event window.
// Xlib records without a tag are passed as the small records below.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "x11/display.h"

struct _XGC;

namespace base {

// Laid out as Xlib's XPoint.
struct x11_point_t {
    int16_t x = 0;
    int16_t y = 0;
};

// The fields of XSizeHints the system sets; `flags` says which count.
struct x11_size_hints_t {
    long flags = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};

// The fields of XSetWindowAttributes the system sets; the value mask of
// create says which count.
struct x11_set_window_attributes_t {
    unsigned long background_pixel = 0;
    unsigned long border_pixel = 0;
    bool override_redirect = false;
    bool save_under = false;
    long event_mask = 0;
    long do_not_propagate_mask = 0;
    unsigned long colormap = 0;
    unsigned long cursor = 0;
};

// XCharStruct: the overall extents of a text.
struct x11_char_struct_t {
    int16_t lbearing = 0, rbearing = 0, width = 0, ascent = 0, descent = 0;
    uint16_t attributes = 0;
};

class x11_font_t;

// A pixmap or window with an optional graphics context. Drawing goes to
// the drawable the context was made for; callers draw only through objects
// that have one.
class x11_drawable_t {
public:
    x11_drawable_t(const x11_drawable_t&) = delete;
    x11_drawable_t& operator=(const x11_drawable_t&) = delete;
    virtual ~x11_drawable_t();  // frees the graphics context

    virtual x11_xid_t id() const = 0;
    // The drawable the context was made for; 0 without one.
    x11_xid_t drawable() const { return target_; }
    bool has_gc() const { return gc_ != nullptr; }
    const x11_display_ptr_t& display() const { return display_; }

    void set_foreground(unsigned long pixel);
    void set_line_attributes(uint32_t width, int32_t line_style, int32_t cap_style,
                             int32_t join_style);
    // Nothing when the font did not load.
    void set_font(const x11_font_t& font);
    void fill_rectangle(int32_t x, int32_t y, uint32_t width, uint32_t height);
    void fill_polygon(const x11_point_t* points, int32_t count, int32_t shape, int32_t mode);
    void fill_arc(int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t start,
                  int32_t extent);
    void draw_arc(int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t start,
                  int32_t extent);
    void draw_lines(const x11_point_t* points, int32_t count, int32_t mode);
    // UTF-8 text in two-byte characters; characters beyond U+FFFF are left
    // out.
    void draw_string16(const string_t& text, int32_t x, int32_t y);

protected:
    explicit x11_drawable_t(const x11_display_ptr_t& display);
    // Replaces the graphics context by a new one with default values on
    // `target` (none for 0).
    void make_gc(x11_xid_t target);
    void free_gc();

private:
    x11_display_ptr_t display_;
    _XGC* gc_ = nullptr;
    x11_xid_t target_ = 0;
};

// A pixmap with its own graphics context; one owner.
class x11_pixmap_t : public x11_drawable_t {
public:
    // On the screen of `on`; no context when the server refused the pixmap.
    x11_pixmap_t(const x11_display_ptr_t& display, const x11_drawable_t& on, uint32_t width,
                 uint32_t height, uint32_t depth);
    ~x11_pixmap_t() override;  // XFreePixmap

    x11_xid_t id() const override { return pixmap_; }

private:
    x11_xid_t pixmap_ = 0;
};

// A window: owned (made by this object, destroyed with its last reference)
// or wrapping a window of somebody else (never destroyed here).
class x11_window_t : public x11_drawable_t, public ref_counted_t {
public:
    // Owned, no window yet: create makes it.
    explicit x11_window_t(const x11_display_ptr_t& display);
    // Wraps `existing` (the root window, say).
    x11_window_t(const x11_display_ptr_t& display, x11_window_id_t existing);
    // Owned and created at once, as create does. `visual` is Xlib's Visual
    // pointer, null to copy the parent's.
    x11_window_t(const x11_display_ptr_t& display, x11_window_id_t parent, int32_t x, int32_t y,
                 uint32_t width, uint32_t height, uint32_t border_width, int32_t depth,
                 uint32_t window_class, void* visual, unsigned long value_mask,
                 const x11_set_window_attributes_t& attributes);
    ~x11_window_t() override;  // XDestroyWindow when owned

    x11_xid_t id() const override { return window_; }
    bool owned() const { return owned_; }

    // Makes the window, destroying one made before; nothing on a wrapping
    // object. An InputOnly (2) window gets no graphics context.
    void create(x11_window_id_t parent, int32_t x, int32_t y, uint32_t width, uint32_t height,
                uint32_t border_width, int32_t depth, uint32_t window_class, void* visual,
                unsigned long value_mask, const x11_set_window_attributes_t& attributes);
    void map();
    void unmap();
    void move(int32_t x, int32_t y);
    void resize(uint32_t width, uint32_t height);
    void set_normal_hints(const x11_size_hints_t& hints);
    void set_standard_properties(const string_t& window_name, const string_t& icon_name,
                                 x11_xid_t icon_pixmap, const x11_size_hints_t& hints);
    void change_property(x11_atom_t property, x11_atom_t type, int32_t format, int32_t mode,
                         const uint8_t* data, int32_t element_count);
    // The bounding shape becomes the set bits of `mask` (a depth-1 pixmap).
    void shape_combine_mask(const x11_pixmap_t& mask);
    // Makes the window transparent to input: an empty input shape (events
    // go to the windows below) and the default bounding shape.
    void clear_input_shape();
    void get_geometry(uint32_t& width, uint32_t& height);

private:
    x11_xid_t window_ = 0;
    bool owned_ = true;
};

using x11_window_ptr_t = ref_ptr_t<x11_window_t>;

// A core font loaded by name; shared by reference.
class x11_font_t : public ref_counted_t {
public:
    // XLoadQueryFont; a name that matches no font leaves it unloaded.
    x11_font_t(const x11_display_ptr_t& display, const string_t& name);
    x11_font_t(const x11_font_t&) = delete;
    x11_font_t& operator=(const x11_font_t&) = delete;
    ~x11_font_t() override;  // XFreeFont

    bool is_loaded() const { return font_ != nullptr; }
    // The font's XID; 0 when not loaded.
    x11_xid_t font_id() const;
    // The overall extents of the text in two-byte characters; all 0 when
    // the font did not load.
    x11_char_struct_t text_extents16(const string_t& text) const;

private:
    x11_display_ptr_t display_;
    void* font_ = nullptr;  // XFontStruct, an untagged Xlib record
};

using x11_font_ptr_t = ref_ptr_t<x11_font_t>;

}  // namespace base
