#include "x11/drawable.h"

#include "base/text/char2b_text.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace base {

static_assert(sizeof(x11_point_t) == sizeof(XPoint), "laid out as XPoint");
static_assert(sizeof(char2b_t) == sizeof(XChar2b), "laid out as XChar2b");

namespace {

XSizeHints to_xlib(const x11_size_hints_t& hints) {
    XSizeHints out{};
    out.flags = hints.flags;
    out.x = hints.x;
    out.y = hints.y;
    out.width = hints.width;
    out.height = hints.height;
    out.min_width = hints.min_width;
    out.min_height = hints.min_height;
    out.max_width = hints.max_width;
    out.max_height = hints.max_height;
    return out;
}

const XChar2b* xlib_chars(const char2b_text_t& text) {
    return reinterpret_cast<const XChar2b*>(text.data());
}

}  // namespace

// ---- drawable ----

x11_drawable_t::x11_drawable_t(const x11_display_ptr_t& display) : display_(display) {}

x11_drawable_t::~x11_drawable_t() { free_gc(); }

void x11_drawable_t::make_gc(x11_xid_t target) {
    free_gc();
    if (target == 0)
        return;
    gc_ = XCreateGC(display_->native(), target, 0, nullptr);
    target_ = target;
}

void x11_drawable_t::free_gc() {
    if (gc_)
        XFreeGC(display_->native(), gc_);
    gc_ = nullptr;
    target_ = 0;
}

void x11_drawable_t::set_foreground(unsigned long pixel) {
    XSetForeground(display_->native(), gc_, pixel);
}

void x11_drawable_t::set_line_attributes(uint32_t width, int32_t line_style, int32_t cap_style,
                                         int32_t join_style) {
    XSetLineAttributes(display_->native(), gc_, width, line_style, cap_style, join_style);
}

void x11_drawable_t::set_font(const x11_font_t& font) {
    if (font.is_loaded())
        XSetFont(display_->native(), gc_, font.font_id());
}

void x11_drawable_t::fill_rectangle(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    XFillRectangle(display_->native(), target_, gc_, x, y, width, height);
}

void x11_drawable_t::fill_polygon(const x11_point_t* points, int32_t count, int32_t shape,
                                  int32_t mode) {
    XFillPolygon(display_->native(), target_, gc_,
                 const_cast<XPoint*>(reinterpret_cast<const XPoint*>(points)), count, shape, mode);
}

void x11_drawable_t::fill_arc(int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t start,
                              int32_t extent) {
    XFillArc(display_->native(), target_, gc_, x, y, width, height, start, extent);
}

void x11_drawable_t::draw_arc(int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t start,
                              int32_t extent) {
    XDrawArc(display_->native(), target_, gc_, x, y, width, height, start, extent);
}

void x11_drawable_t::draw_lines(const x11_point_t* points, int32_t count, int32_t mode) {
    XDrawLines(display_->native(), target_, gc_,
               const_cast<XPoint*>(reinterpret_cast<const XPoint*>(points)), count, mode);
}

void x11_drawable_t::draw_string16(const string_t& text, int32_t x, int32_t y) {
    const char2b_text_t chars = char2b_text_t::from_utf8(text);
    XDrawString16(display_->native(), target_, gc_, x, y, xlib_chars(chars), int(chars.count()));
}

// ---- pixmap ----

x11_pixmap_t::x11_pixmap_t(const x11_display_ptr_t& display, const x11_drawable_t& on,
                           uint32_t width, uint32_t height, uint32_t depth)
    : x11_drawable_t(display) {
    pixmap_ = XCreatePixmap(display->native(), on.id(), width, height, depth);
    if (pixmap_ != 0)
        make_gc(pixmap_);
}

x11_pixmap_t::~x11_pixmap_t() {
    free_gc();
    if (pixmap_ != 0)
        XFreePixmap(display()->native(), pixmap_);
}

// ---- window ----

x11_window_t::x11_window_t(const x11_display_ptr_t& display) : x11_drawable_t(display) {}

x11_window_t::x11_window_t(const x11_display_ptr_t& display, x11_window_id_t existing)
    : x11_drawable_t(display), window_(existing), owned_(false) {}

x11_window_t::x11_window_t(const x11_display_ptr_t& display, x11_window_id_t parent, int32_t x,
                           int32_t y, uint32_t width, uint32_t height, uint32_t border_width,
                           int32_t depth, uint32_t window_class, void* visual,
                           unsigned long value_mask, const x11_set_window_attributes_t& attributes)
    : x11_drawable_t(display) {
    create(parent, x, y, width, height, border_width, depth, window_class, visual, value_mask,
           attributes);
}

x11_window_t::~x11_window_t() {
    free_gc();
    if (owned_ && window_ != 0)
        XDestroyWindow(display()->native(), window_);
}

void x11_window_t::create(x11_window_id_t parent, int32_t x, int32_t y, uint32_t width,
                          uint32_t height, uint32_t border_width, int32_t depth,
                          uint32_t window_class, void* visual, unsigned long value_mask,
                          const x11_set_window_attributes_t& attributes) {
    if (!owned_)
        return;
    Display* d = display()->native();
    if (window_ != 0) {
        XDestroyWindow(d, window_);
        window_ = 0;
    }
    XSetWindowAttributes a{};
    a.background_pixel = attributes.background_pixel;
    a.border_pixel = attributes.border_pixel;
    a.override_redirect = attributes.override_redirect ? True : False;
    a.save_under = attributes.save_under ? True : False;
    a.event_mask = attributes.event_mask;
    a.do_not_propagate_mask = attributes.do_not_propagate_mask;
    a.colormap = attributes.colormap;
    a.cursor = attributes.cursor;
    window_ = XCreateWindow(d, parent, x, y, width, height, border_width, depth, window_class,
                            static_cast<Visual*>(visual), value_mask, &a);
    if (window_class == InputOnly)
        return;  // no graphics context on an input-only window
    make_gc(window_);
}

void x11_window_t::map() { XMapWindow(display()->native(), window_); }

void x11_window_t::unmap() {
    if (window_ != 0)
        XUnmapWindow(display()->native(), window_);
}

void x11_window_t::move(int32_t x, int32_t y) { XMoveWindow(display()->native(), window_, x, y); }

void x11_window_t::resize(uint32_t width, uint32_t height) {
    XResizeWindow(display()->native(), window_, width, height);
}

void x11_window_t::set_normal_hints(const x11_size_hints_t& hints) {
    if (window_ == 0)
        return;
    XSizeHints h = to_xlib(hints);
    XSetNormalHints(display()->native(), window_, &h);
}

void x11_window_t::set_standard_properties(const string_t& window_name, const string_t& icon_name,
                                           x11_xid_t icon_pixmap, const x11_size_hints_t& hints) {
    if (window_ == 0)
        return;
    XSizeHints h = to_xlib(hints);
    XSetStandardProperties(display()->native(), window_, window_name.c_str(), icon_name.c_str(),
                           icon_pixmap, nullptr, 0, &h);
}

void x11_window_t::change_property(x11_atom_t property, x11_atom_t type, int32_t format,
                                   int32_t mode, const uint8_t* data, int32_t element_count) {
    if (window_ == 0)
        return;
    XChangeProperty(display()->native(), window_, property, type, format, mode, data,
                    element_count);
}

void x11_window_t::shape_combine_mask(const x11_pixmap_t& mask) {
    XShapeCombineMask(display()->native(), window_, ShapeBounding, 0, 0, mask.id(), ShapeSet);
}

void x11_window_t::clear_input_shape() {
    Display* d = display()->native();
    XserverRegion empty = XFixesCreateRegion(d, nullptr, 0);
    XFixesSetWindowShapeRegion(d, window_, ShapeBounding, 0, 0, 0);
    XFixesSetWindowShapeRegion(d, window_, ShapeInput, 0, 0, empty);
    XFixesDestroyRegion(d, empty);
}

void x11_window_t::get_geometry(uint32_t& width, uint32_t& height) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(display()->native(), window_, &root, &x, &y, &w, &h, &border, &depth);
    width = w;
    height = h;
}

// ---- font ----

x11_font_t::x11_font_t(const x11_display_ptr_t& display, const string_t& name)
    : display_(display), font_(XLoadQueryFont(display->native(), name.c_str())) {}

x11_font_t::~x11_font_t() {
    if (font_)
        XFreeFont(display_->native(), static_cast<XFontStruct*>(font_));
}

x11_xid_t x11_font_t::font_id() const { return font_ ? static_cast<XFontStruct*>(font_)->fid : 0; }

x11_char_struct_t x11_font_t::text_extents16(const string_t& text) const {
    x11_char_struct_t out;
    if (!font_)
        return out;
    const char2b_text_t chars = char2b_text_t::from_utf8(text);
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct overall{};
    XTextExtents16(static_cast<XFontStruct*>(font_), xlib_chars(chars), int(chars.count()),
                   &direction, &ascent, &descent, &overall);
    out.lbearing = overall.lbearing;
    out.rbearing = overall.rbearing;
    out.width = overall.width;
    out.ascent = overall.ascent;
    out.descent = overall.descent;
    out.attributes = overall.attributes;
    return out;
}

}  // namespace base
