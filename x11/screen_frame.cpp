#include "x11/screen_frame.h"

#include "base/text/string.h"
#include "x11/layer.h"
// Xlib last: its macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace x11 {

screen_frame_t::screen_frame_t(int32_t width, int32_t height, int32_t x, int32_t y, uint8_t red,
                               uint8_t green, uint8_t blue, uint8_t alpha)
    : base::x11_window_t(x11::display()),
      red_(red),
      green_(green),
      blue_(blue),
      opacity_(uint32_t(uint64_t(alpha) * 4294967295u / 255u)),
      width_(width),
      height_(height),
      x_(x),
      y_(y),
      display_(x11::display()),
      dispatcher_(x11::event_dispatcher()) {
    opacity_supported_ = display_->intern_atom("_NET_WM_WINDOW_OPACITY", true) != 0 && alpha < 255;
    run_on_x_thread([this] { set_up(); });
}

screen_frame_t::~screen_frame_t() {
    run_on_x_thread([this] {
        dispatcher_->remove_handler(MapNotify, this, 0);
        dispatcher_->remove_handler(Expose, this, 0);
        dispatcher_->remove_handler(PropertyNotify, this, 0);
        unmap();
        display_->flush();
    });
    root_.reset();
}

void screen_frame_t::run_on_x_thread(const base::closure_t& work) {
    if (dispatcher_->is_own_thread() || !dispatcher_->is_running())
        work();
    else
        dispatcher_->send(work);
}

void screen_frame_t::set_up() {
    const int32_t screen = display_->default_screen();
    base::x11_set_window_attributes_t attributes;
    attributes.event_mask = ExposureMask | StructureNotifyMask | PropertyChangeMask;
    attributes.override_redirect = true;
    attributes.colormap = display_->default_colormap(screen);
    root_ =
        base::x11_window_ptr_t(new base::x11_window_t(display_, display_->default_root_window()));
    const auto* visual = static_cast<const Visual*>(display_->default_visual(screen));
    pixel_ = ((visual->red_mask & 0xFF0000) & (unsigned long)(red_) << 16) |
             ((visual->green_mask & 0xFF00) & (unsigned long)(green_) << 8) |
             ((visual->blue_mask & 0xFF) & blue_);
    create(root_->id(), x_, y_, uint32_t(width_), uint32_t(height_), 0,
           display_->default_depth(screen), InputOutput, display_->default_visual(screen),
           CWBackPixel | CWBorderPixel | CWOverrideRedirect | CWEventMask | CWColormap, attributes);
    const auto atom = [this](const char* name) { return display_->intern_atom(name, false); };
    const auto set_long = [&](const char* property, base::x11_atom_t type, long value) {
        change_property(atom(property), type, 32, PropModeReplace,
                        reinterpret_cast<const uint8_t*>(&value), 1);
    };
    set_long("_NET_WM_BYPASS_COMPOSITOR", XA_CARDINAL, 1);
    set_normal_hints(base::x11_size_hints_t{});
    set_standard_properties(base::string_t::format("%s_%d_%d", "screenframe", x_, y_),
                            base::string_t::format("%s_%d_%d", "screenframe_icon", x_, y_), 0,
                            base::x11_size_hints_t{});
    set_long("_NET_WM_WINDOW_TYPE", XA_ATOM, long(atom("_NET_WM_WINDOW_TYPE_DESKTOP")));
    const long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; none
    change_property(atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                    reinterpret_cast<const uint8_t*>(motif), 5);
    set_long("_NET_WM_STATE", XA_ATOM, long(atom("_NET_WM_STATE_ABOVE")));
    // Clicks go to the windows below.
    clear_input_shape();
    display_->flush();
    using event_callback_t = base::callback_t<void(const base::x11_event_t&)>;
    dispatcher_->add_handler(
        MapNotify, event_callback_t([this](const base::x11_event_t&) { repaint(); }), this, 2, 0);
    dispatcher_->add_handler(
        Expose, event_callback_t([this](const base::x11_event_t&) { write_opacity(); }), this, 2,
        0);
    dispatcher_->add_handler(
        PropertyNotify,
        event_callback_t([this](const base::x11_event_t& event) { on_property(event); }), this, 2,
        0);
    map();
    display_->flush();
}

void screen_frame_t::write_opacity() {
    if (!opacity_supported_)
        return;
    const long value = long(opacity_);
    change_property(display_->intern_atom("_NET_WM_WINDOW_OPACITY", false), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const uint8_t*>(&value), 1);
    display_->flush();
}

void screen_frame_t::on_property(const base::x11_event_t& event) {
    const base::x11_atom_t opacity = display_->intern_atom("_NET_WM_WINDOW_OPACITY", true);
    if (!opacity_supported_ || (event.event && event.event->xproperty.atom == opacity))
        repaint();
}

void screen_frame_t::repaint() {
    const base::x11_atom_t opacity = display_->intern_atom("_NET_WM_WINDOW_OPACITY", true);
    if (opacity_supported_ && opacity != 0) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display_->native(), id(), opacity, 0, 1, False,
                                              XA_CARDINAL, &type, &format, &count, &after, &data);
        if (status == Success) {
            const bool valid = type == XA_CARDINAL && format == 32 && count >= 1 && data;
            const bool matches =
                valid && (reinterpret_cast<unsigned long*>(data)[0] & 0xFFFFFFFFu) == opacity_;
            if (data)
                XFree(data);
            if (!matches) {
                // Painted once the property is back; its PropertyNotify
                // brings us here again.
                write_opacity();
                return;
            }
        }
    }
    set_foreground(pixel_);
    fill_rectangle(0, 0, uint32_t(width_), uint32_t(height_));
    display_->flush();
    ++paints_;
}

}  // namespace x11
