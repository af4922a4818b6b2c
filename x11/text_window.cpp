#include "x11/text_window.h"

#include "x11/layer.h"
// Xlib last: its macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace x11 {

text_window_t::text_window_t(const base::string_t& text, unsigned long background,
                             unsigned long foreground, uint8_t opacity,
                             const base::string_t& font_name)
    : text_(text),
      display_(x11::display()),
      dispatcher_(x11::event_dispatcher()),
      font_name_(font_name),
      background_(background),
      foreground_(foreground),
      opacity_(opacity),
      logger_("text_window") {}

text_window_t::~text_window_t() {
    created_ = false;
    // Released on this thread: the references end with the object.
    font_.reset();
    window_.reset();
    root_.reset();
}

bool text_window_t::forwarded(const std::function<void()>& work) {
    if (dispatcher_->is_own_thread() || !dispatcher_->is_running())
        return false;
    dispatcher_->send([&work] { work(); });
    return true;
}

bool text_window_t::server_has_shape() { return display_->has_extension("SHAPE"); }

void text_window_t::create() {
    if (forwarded([this] { create(); }))
        return;
    base::mutex_guard_t lock(lock_);
    if (created_)
        return;
    if (!server_has_shape())
        return;
    screen_ = display_->default_screen();
    root_ =
        base::x11_window_ptr_t(new base::x11_window_t(display_, display_->default_root_window()));
    colormap_ = display_->default_colormap(screen_);
    create_window(int32_t(width_), int32_t(height_), window_);
    created_ = load_font_on_x_thread();
    if (!created_)
        destroy();
}

void text_window_t::create_window(int32_t width, int32_t height, base::x11_window_ptr_t& holder) {
    if (forwarded([&] { create_window(width, height, holder); }))
        return;
    base::x11_set_window_attributes_t attributes;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    attributes.override_redirect = true;
    attributes.colormap = colormap_;
    base::x11_window_ptr_t window(new base::x11_window_t(
        display_, root_->id(), 0, 0, uint32_t(width), uint32_t(height), 0,
        display_->default_depth(screen_), InputOutput, display_->default_visual(screen_),
        CWColormap | CWEventMask | CWOverrideRedirect, attributes));
    const base::x11_size_hints_t no_hints;
    window->set_normal_hints(no_hints);
    window->set_standard_properties("text_window", "text_window", 0, no_hints);
    const auto atom = [this](const char* name) { return display_->intern_atom(name, false); };
    const auto set_u32 = [&](const char* property, base::x11_atom_t type, unsigned long value) {
        // Format-32 properties travel as longs through Xlib.
        const long v = long(value);
        window->change_property(atom(property), type, 32, PropModeReplace,
                                reinterpret_cast<const uint8_t*>(&v), 1);
    };
    set_u32("_NET_WM_WINDOW_TYPE", XA_ATOM, atom("_NET_WM_WINDOW_TYPE_DESKTOP"));
    const long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; none
    window->change_property(atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                            reinterpret_cast<const uint8_t*>(motif), 5);
    set_u32("_NET_WM_BYPASS_COMPOSITOR", XA_CARDINAL, 1);
    set_u32("_NET_WM_STATE", XA_ATOM, atom("_NET_WM_STATE_ABOVE"));
    write_opacity(*window);
    display_->flush();
    holder = window;
}

unsigned long text_window_t::opacity_value() const {
    return (unsigned long)(uint32_t(double(opacity_) * 0.01 * 4294967295.0));
}

void text_window_t::write_opacity(base::x11_window_t& window) {
    const long v = long(opacity_value());
    window.change_property(display_->intern_atom("_NET_WM_WINDOW_OPACITY", false), XA_CARDINAL, 32,
                           PropModeReplace, reinterpret_cast<const uint8_t*>(&v), 1);
}

bool text_window_t::load_font_on_x_thread() {
    bool loaded = false;
    if (!forwarded([&] { load_font(loaded); }))
        load_font(loaded);
    return loaded;
}

void text_window_t::load_font(bool& loaded) {
    const base::string_t name = font_name_.length() ? font_name_ : base::string_t(default_font);
    font_ = base::ref_ptr_t<base::x11_font_t>(new base::x11_font_t(display_, name));
    loaded = font_->is_loaded();
    if (!loaded)
        logger_.warning("font \"%s\" not found", name.c_str());
    if (window_)
        window_->set_font(*font_);
}

void text_window_t::move(int32_t x, int32_t y) {
    if (forwarded([&] { move(x, y); }))
        return;
    base::mutex_guard_t lock(lock_);
    if (!created_)
        return;
    show();
    window_->move(x, y);
    display_->flush();
    draw();
}

void text_window_t::show() {
    if (forwarded([this] { show(); }))
        return;
    base::mutex_guard_t lock(lock_);
    if (!created_ || shown_)
        return;
    window_->map();
    write_opacity(*window_);
    display_->flush();
    shown_ = true;
}

void text_window_t::hide() {
    if (forwarded([this] { hide(); }))
        return;
    base::mutex_guard_t lock(lock_);
    if (!is_shown())
        return;
    window_->unmap();
    display_->flush();
    shown_ = false;
}

bool text_window_t::is_created() const {
    base::mutex_guard_t lock(lock_);
    return created_;
}

bool text_window_t::is_shown() const {
    base::mutex_guard_t lock(lock_);
    return created_ && shown_;
}

base::rect_t text_window_t::rect() const {
    base::mutex_guard_t lock(lock_);
    return base::rect_t{0, 0, int32_t(width_), int32_t(height_)};
}

void text_window_t::draw() {
    if (forwarded([this] { draw(); }))
        return;
    base::mutex_guard_t lock(lock_);
    if (!window_ || !font_)
        return;
    if (!sized_) {
        sized_ = true;
        const base::x11_char_struct_t extents = font_->text_extents16(text_);
        width_ = uint32_t(std::max(1, extents.width + 4));
        height_ = uint32_t(std::max(1, extents.ascent + 5));
        window_->resize(width_, height_);
        display_->flush();
    }
    window_->set_foreground(background_);
    window_->fill_rectangle(0, 0, width_, height_);
    window_->set_foreground(foreground_);
    window_->draw_string16(text_, 2, int32_t(height_) - 3);
    display_->flush();
}

void text_window_t::destroy() {
    base::mutex_guard_t lock(lock_);
    created_ = false;
}

base::x11_xid_t text_window_t::window_id() const {
    base::mutex_guard_t lock(lock_);
    return window_ ? window_->id() : 0;
}

}  // namespace x11
